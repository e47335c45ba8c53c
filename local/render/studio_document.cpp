/*
 * Checks the text of a studio document and rebuilds it in one canonical form. When `individual` is
 * false, validateSpec first asks CoreHost and takes its answer if there is one; otherwise it
 * decodes the text and passes each block to its own checker. A checker returns a newly built value
 * or throws, so the first failed check ends the validation. Checkers call exactKeys before they
 * index an object, because reading an absent key of a const Json is undefined. encodeJson then
 * writes the result as compact text in which equal numbers look the same.
 */
#include "local/render/studio_document.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "local/channel/quota_exception.h"
#include "local/render/studio_design.h"
#include "local/text/real_text.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

using Choices = std::span<const std::string_view>;

constexpr std::string_view kFonts[] = {
    "inter",      "roboto",   "montserrat", "oswald",        "playfair_display",
    "bebas_neue", "pacifico", "russo_one",  "ibm_plex_sans", "literata"};
constexpr std::string_view kPlates[] = {
    "none",        "solid_bar",        "rounded_pill", "soft_card",    "left_accent",
    "outline_box", "highlight_marker", "lower_third",  "caption_band", "blurred_plate"};
// The document names no "none" logo: a document without a logo has null there.
const Choices kDocumentLogoKinds = Choices(kLogoKinds).subspan(1);

// Below this magnitude every integral double is exact, so it is held and written as an integer.
constexpr double kIntegerLimit = 1e15;

// Marked noreturn so that functions returning a value, such as oneOf and component, can end in
// this call without a return statement.
[[noreturn]] void invalid() { throw QuotaException("invalid_spec"); }

// Every object of the document has an exact key set; a key whose value is null still counts.
const Json& exactKeys(const Json& object, std::initializer_list<const char*> keys) {
  // Keys are unique within an object, so an equal count plus the presence of every listed key
  // rules out extras. {"r", "g", "x"} has the right count for a colour but fails on the missing
  // "b".
  if (!object.is_object() || object.size() != keys.size()) invalid();
  for (const char* key : keys) {
    if (!object.contains(key)) invalid();
  }
  return object;
}

// The reference points into `value` and is valid only as long as that value lives unchanged; oneOf
// passes the same reference on.
const std::string& text(const Json& value) {
  if (!value.is_string()) invalid();
  return value.get_ref<const std::string&>();
}

const std::string& oneOf(const Json& value, Choices allowed) {
  const std::string& chosen = text(value);
  for (std::string_view candidate : allowed) {
    if (chosen == candidate) return chosen;
  }
  invalid();
}

bool flag(const Json& value) {
  if (!value.is_boolean()) invalid();
  return value.get<bool>();
}

// Which ends of a range belong to it: [a, b], (a, b] or [a, b).
enum class Ends { closed, openLow, openHigh };

// Takes integers and reals alike. With low 0 and high 1, openHigh accepts 0 and refuses 1, while
// openLow does the reverse.
double number(const Json& value, double low, double high, Ends ends = Ends::closed) {
  if (!value.is_number()) invalid();
  const double real = value.get<double>();
  const bool lowOk = ends == Ends::openLow ? real > low : real >= low;
  const bool highOk = ends == Ends::openHigh ? real < high : real <= high;
  if (!lowOk || !highOk) invalid();
  return real;
}

// Gives equal numbers one representation: 1.0 becomes the integer 1, -0.0 becomes 0, and 0.5 stays
// a real.
Json canonicalNumber(double real) {
  // The magnitude test also guards the cast, which would be undefined for a double outside the
  // 64-bit range; infinity passes the trunc test but fails this one.
  if (std::trunc(real) == real && std::fabs(real) < kIntegerLimit) {
    return Json(static_cast<std::int64_t>(real));
  }
  return Json(real);
}

// An integer is a number written without fraction and exponent: 255 passes, 255.0 fails.
Json component(const Json& value) {
  // Unsigned is tested first because is_number_integer is true for unsigned values as well. A
  // negative number such as -1 reaches the second test and is refused there.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > 255) invalid();
    return Json(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    const auto whole = value.get<std::int64_t>();
    if (whole < 0 || whole > 255) invalid();
    return Json(whole);
  }
  invalid();
}

Json colour(const Json& value) {
  exactKeys(value, {"r", "g", "b"});
  Json out = Json::object();
  // Writing in this fixed order makes the input's key order irrelevant: {"b":3,"r":1,"g":2} comes
  // out as r, g, b.
  for (const char* key : {"r", "g", "b"}) out[key] = component(value[key]);
  return out;
}

Json placement(const Json& value) {
  exactKeys(value, {"x", "y", "width", "height"});
  Json out = Json::object();
  out["x"] = canonicalNumber(number(value["x"], 0, 1, Ends::openHigh));
  out["y"] = canonicalNumber(number(value["y"], 0, 1, Ends::openHigh));
  out["width"] = canonicalNumber(number(value["width"], 0, 1, Ends::openLow));
  out["height"] = canonicalNumber(number(value["height"], 0, 1, Ends::openLow));
  return out;
}

// The values are checked even when "enabled" is false, so a switched-off merge still needs a known
// transition and a duration from 0.2 to 2. The two trims are not compared with each other.
Json mergeBlock(const Json& value) {
  exactKeys(value,
            {"enabled", "trimStartSec", "trimEndSec", "transition", "transitionDurationSec"});
  Json out = Json::object();
  out["enabled"] = flag(value["enabled"]);
  out["trimStartSec"] = canonicalNumber(number(value["trimStartSec"], 0, kMaxTrimSeconds));
  out["trimEndSec"] = canonicalNumber(number(value["trimEndSec"], 0, kMaxTrimSeconds));
  out["transition"] = oneOf(value["transition"], kTransitions);
  out["transitionDurationSec"] = canonicalNumber(
      number(value["transitionDurationSec"], kMinTransitionSeconds, kMaxTransitionSeconds));
  return out;
}

// A repeated id takes its later kind, as in the marks text the core tool reads.
void requireMark(const Json& assetId, const std::string& logoKind, const MarkKinds& marks) {
  const std::string& id = text(assetId);
  // Searching from the back makes the last entry for an id decide alone: with a/png followed by
  // a/video, a png_transparent logo naming "a" is judged as a video, and the earlier entry is not
  // tried.
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
    if (mark->first == id) {
      if (!markFitsLogoKind(mark->second, logoKind)) invalid();
      return;
    }
  }
  // An id that is not among the marks is refused just like one of the wrong kind.
  invalid();
}

Json logoBlock(const Json& value, const MarkKinds& marks) {
  if (value.is_null()) return value;
  exactKeys(value,
            {"kind", "assetId", "buttonPreset", "buttonLabel", "removeBackground", "placement"});
  const std::string& kind = oneOf(value["kind"], kDocumentLogoKinds);
  const bool removeBackground = flag(value["removeBackground"]);
  // Tested before the kinds part ways, so it covers button presets as well as image marks.
  if (removeBackground && kind != "video_overlay") invalid();
  Json out = Json::object();
  out["kind"] = kind;
  if (kind == "button_preset") {
    // Fields that belong to the other sort of logo must be null; a leftover value is refused, not
    // dropped.
    if (!value["assetId"].is_null()) invalid();
    const std::string& label = text(value["buttonLabel"]);
    // Counted in code points, so 24 Cyrillic letters fit although they take 48 bytes. Unlike a
    // caption, the label is neither trimmed before the count nor changed in the result.
    const std::size_t length = codePointCount(label);
    if (length < 1 || length > kMaxButtonLabelCodePoints) invalid();
    out["assetId"] = nullptr;
    out["buttonPreset"] = oneOf(value["buttonPreset"], kButtonPresets);
    out["buttonLabel"] = label;
  } else {
    if (!value["buttonPreset"].is_null() || !value["buttonLabel"].is_null()) invalid();
    requireMark(value["assetId"], kind, marks);
    out["assetId"] = value["assetId"];
    out["buttonPreset"] = nullptr;
    out["buttonLabel"] = nullptr;
  }
  out["removeBackground"] = removeBackground;
  out["placement"] = placement(value["placement"]);
  return out;
}

Json stroke(const Json& value) {
  exactKeys(value, {"enabled", "color", "widthRatio"});
  Json out = Json::object();
  const bool enabled = flag(value["enabled"]);
  out["enabled"] = enabled;
  out["color"] = colour(value["color"]);
  const double width = number(value["widthRatio"], 0, 0.05);
  // A width of 0 is accepted only for a disabled stroke.
  if (enabled && width == 0) invalid();
  out["widthRatio"] = canonicalNumber(width);
  return out;
}

// The style "none" still needs a valid colour and opacity, since the key set is the same for each
// style.
Json plate(const Json& value) {
  exactKeys(value, {"style", "color", "opacity"});
  Json out = Json::object();
  out["style"] = oneOf(value["style"], kPlates);
  out["color"] = colour(value["color"]);
  out["opacity"] = canonicalNumber(number(value["opacity"], 0, 1));
  return out;
}

Json captionEntry(const Json& value) {
  exactKeys(value, {"value", "font", "sizeRatio", "color", "opacity", "shadow", "stroke",
                    "background", "placement"});
  // Length is judged after trimming and the trimmed text is what the document keeps: "  Hi "
  // becomes "Hi" with length 2, and text of white space alone has length 0 and is refused.
  const std::string trimmed = trimUnicodeWhiteSpace(text(value["value"]));
  const std::size_t length = codePointCount(trimmed);
  if (length < 1 || length > kMaxCaptionCodePoints) invalid();
  Json out = Json::object();
  out["value"] = trimmed;
  out["font"] = oneOf(value["font"], kFonts);
  out["sizeRatio"] = canonicalNumber(number(value["sizeRatio"], 0, 0.2, Ends::openLow));
  out["color"] = colour(value["color"]);
  out["opacity"] = canonicalNumber(number(value["opacity"], 0, 1));
  out["shadow"] = flag(value["shadow"]);
  out["stroke"] = stroke(value["stroke"]);
  out["background"] = plate(value["background"]);
  out["placement"] = placement(value["placement"]);
  return out;
}

// An empty array is valid here; whether a document may show nothing at all is decided at the end
// of validateSpec. Caption order is kept.
Json textsBlock(const Json& value) {
  if (!value.is_array() || value.size() > kMaxCaptions) invalid();
  Json out = Json::array();
  for (const Json& entry : value) out.push_back(captionEntry(entry));
  return out;
}

// The design block keeps the key order of the input; only its values are replaced by the
// validated ones. Its numbers are held as reals.
Json designBlock(const Json& value) {
  exactKeys(value, {"background", "blur", "border", "borderWidth", "borderColor", "logoOpacity",
                    "logoBackground", "logoBackgroundOpacity", "logoBackgroundColor"});
  // The copy carries the key order, and each assignment below replaces a value in place. Since
  // exactKeys has admitted just these nine keys, no unchecked value stays in the copy.
  Json out = value;
  out["background"] = oneOf(value["background"], kBackgrounds);
  // A blur of 20 is held as 20.0, yet writeNumber still writes it as 20, so the text does not
  // depend on how it is held.
  out["blur"] = number(value["blur"], kMinBlur, kMaxBlur);
  out["border"] = oneOf(value["border"], kBorders);
  // Wider than the range the control offers (0.003 to 0.05): 0 and 0.06 both pass.
  out["borderWidth"] = number(value["borderWidth"], 0, 0.08);
  out["borderColor"] = colour(value["borderColor"]);
  out["logoOpacity"] = number(value["logoOpacity"], 0, 1);
  out["logoBackground"] = oneOf(value["logoBackground"], kBackdrops);
  out["logoBackgroundOpacity"] = number(value["logoBackgroundOpacity"], 0, 1);
  out["logoBackgroundColor"] = colour(value["logoBackgroundColor"]);
  return out;
}

// Only a blurred background or a border with some width counts as visible. A "solid" border of
// width 0 does not, nor do the logo's opacity and backdrop values.
bool hasVisibleDesign(const Json& design) {
  // Null stands for a document without a design block and must be caught before the lookups below.
  if (design.is_null()) return false;
  if (design["background"] == "blur") return true;
  return design["border"] != "none" && design["borderWidth"].get<double>() > 0;
}

Json decode(const std::string& text) {
  // The decoder would skip a leading byte-order mark, which is not JSON; the core tool refuses it
  // too, so both validators give the same answer.
  if (text.starts_with("\xEF\xBB\xBF")) invalid();
  try {
    return readJsonOrThrow(text);
  } catch (const Json::exception&) {
    // Turns a parse error into the same invalid_spec that a failed check gives, so callers handle
    // one exception type.
    invalid();
  }
}

// Reads a document that came from CoreHost, of which only the outer object has been checked. A
// missing or wrongly typed key therefore means false instead of an error.
bool mergeOn(const Json& document) {
  const auto merge = document.find("merge");
  if (merge == document.end() || !merge->is_object()) return false;
  const auto enabled = merge->find("enabled");
  return enabled != merge->end() && enabled->is_boolean() && enabled->get<bool>();
}

// --- writer ---

void writeText(std::string& out, const std::string& value) {
  // Checked for the whole string before a byte is written, because the loop copies bytes above
  // 0x7F without looking at whether they form valid sequences.
  if (!isValidUtf8(value)) invalid();
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative and would pass the control
    // character test below; the unsigned cast prevents that.
    const auto byte = static_cast<unsigned char>(value[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        // This continues the for loop, not the switch, so an escaped character skips the tests
        // after the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else if (byte == 0xE2 && i + 2 < value.size() && value[i + 1] == '\x80' &&
               (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
      // Line and paragraph separators are legal in JSON but end lines in many readers.
      out += value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two trailing bytes of the separator; the loop's own increment passes the first.
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

// Applies the same rule as canonicalNumber, so a value held as a real and one held as an integer
// give the same text. Infinity and NaN have no JSON form and are refused.
void writeNumber(std::string& out, double real) {
  if (!std::isfinite(real)) invalid();
  if (std::trunc(real) == real && std::fabs(real) < kIntegerLimit) {
    out += std::to_string(static_cast<std::int64_t>(real));
  } else {
    out += writeReal(real);
  }
}

// Recurses through arrays and objects and puts no spaces between tokens. Object keys are written
// in the order the value iterates them, so the order in which the checkers assign keys shapes the
// text.
void write(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      writeNumber(out, value.get<double>());
      return;
    case Json::value_t::string:
      writeText(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        writeText(out, it.key());
        out += ':';
        write(out, it.value());
      }
      out += '}';
      return;
    }
    // These two types have no JSON text, so they fall out of the switch to the refusal below.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  invalid();
}

}  // namespace

// Inside the parentheses the names mean the parameters, not the members they share a name with, so
// each member is moved from its argument.
WatermarkSpec::WatermarkSpec(Json document, std::string json, bool mergeEnabled)
    : document(std::move(document)), json(std::move(json)), mergeEnabled(mergeEnabled) {}

WatermarkSpec validateSpec(const std::string& text, bool individual, const MarkKinds& marks) {
  if (!individual) {
    // An empty answer falls through to the checks below. Any status but "OK" becomes the
    // exception's code as it stands.
    if (auto answer = CoreHost::validate(marks, text)) {
      auto& [status, payload] = *answer;
      if (status != "OK") throw QuotaException(status);
      Json document;
      try {
        document = readJsonOrThrow(payload);
      } catch (const Json::exception&) {
        invalid();
      }
      if (!document.is_object()) invalid();
      // Read before the document is moved into the result. The payload is kept as the JSON text
      // unchanged, not encoded again from the parsed document.
      const bool merge = mergeOn(document);
      return WatermarkSpec(std::move(document), std::move(payload), merge);
    }
  }

  const Json input = decode(text);
  // "design" may be left out but may not be null: a present key goes to designBlock, whose
  // exactKeys refuses anything but an object.
  const bool withDesign = input.is_object() && input.contains("design");
  if (withDesign) {
    exactKeys(input, {"aspect", "quality", "locale", "merge", "logo", "texts", "design"});
  } else {
    exactKeys(input, {"aspect", "quality", "locale", "merge", "logo", "texts"});
  }
  // Keys are added in this fixed order whatever the input's order, so two inputs that differ only
  // in the order of these keys give the same text.
  Json document = Json::object();
  document["aspect"] = oneOf(input["aspect"], kAspects);
  document["quality"] = oneOf(input["quality"], kQualities);
  document["locale"] = oneOf(input["locale"], kLocales);
  document["merge"] = mergeBlock(input["merge"]);
  document["logo"] = logoBlock(input["logo"], marks);
  document["texts"] = textsBlock(input["texts"]);
  const Json design = withDesign ? designBlock(input["design"]) : Json();
  if (withDesign) document["design"] = design;

  // Refuses a document that would show nothing, such as a null logo, no texts and a border of
  // width 0. With `individual` true such a document passes.
  if (!individual && document["logo"].is_null() && document["texts"].empty() &&
      !hasVisibleDesign(design)) {
    throw QuotaException("empty_mark");
  }
  // The text and the merge flag are both taken before the document is moved away on the return
  // line.
  std::string json = encodeJson(document);
  const bool merge = document["merge"]["enabled"].get<bool>();
  return WatermarkSpec(std::move(document), std::move(json), merge);
}

// Throws invalid_spec for a value that cannot be written, such as a string with broken UTF-8; the
// partial text is then lost with `out`.
std::string encodeJson(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace vantle
