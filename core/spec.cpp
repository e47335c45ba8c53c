/*
 * Checks a JSON document block by block and turns it into its canonical text or an error code.
 * Control starts in validate, which reads the document, tests the top-level keys and hands each
 * block to its own function. A block function tests the key set first, then fetches members with
 * at and passes them through small checkers that give a canonical value or nullopt. A nullopt
 * travels up and ends as "invalid_spec". Accepted blocks are rebuilt with obj in a fixed key
 * order, apart from design, which keeps its incoming order.
 */
#include "core/spec.h"

#include <algorithm>
#include <cmath>

#include "core/canonical_json.h"
#include "core/text.h"

namespace core::spec {
namespace {

constexpr std::string_view kTransitions[] = {"fade",     "wipeleft",  "wiperight",  "wipeup",
                                             "wipedown", "slideleft", "slideright", "circlecrop",
                                             "radial",   "smoothleft"};
constexpr std::string_view kLogoKinds[] = {"png_transparent", "raster_opaque", "button_preset",
                                           "video_overlay"};
constexpr std::string_view kButtonPresets[] = {
    "pill",          "rounded_rect", "sharp_rect", "circle_badge",   "tag",
    "underline_bar", "outline_chip", "ribbon",     "corner_bracket", "soft_card"};
constexpr std::string_view kFonts[] = {
    "inter",      "roboto",   "montserrat", "oswald",        "playfair_display",
    "bebas_neue", "pacifico", "russo_one",  "ibm_plex_sans", "literata"};
constexpr std::string_view kPlates[] = {
    "none",        "solid_bar",        "rounded_pill", "soft_card",    "left_accent",
    "outline_box", "highlight_marker", "lower_third",  "caption_band", "blurred_plate"};

// An interval whose ends belong to it unless marked open: {0, 0.2, true} takes 0.2 but not 0, and
// {0, 1, false, true} takes 0 but not 1.
struct Range {
  double low;
  double high;
  bool low_open = false;
  bool high_open = false;

  // Both tests ask whether the value is inside, so a NaN fails them and lies in no range.
  bool holds(double v) const {
    const bool above = low_open ? v > low : v >= low;
    const bool below = high_open ? v < high : v <= high;
    return above && below;
  }
};

// Each object of the document must hold exactly its listed keys. The reader keeps keys unique, so
// equal counts plus every listed key present means no extra key.
bool exact_keys(const Value& v, std::initializer_list<std::string_view> keys) {
  // The count argument holds only while the keys listed by the caller are distinct. Key order in
  // the input does not matter.
  if (v.kind != Value::Kind::Object || v.members.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return v.find(k); });
}

// Dereferences the result of find without a test, so call it only once exact_keys has accepted the
// object.
const Value& at(const Value& object, std::string_view key) { return *object.find(key); }

// Integral reals below 10^15 are held as integers in the canonical document.
Value canonical_number(const Value& v) {
  // The 10^15 bound keeps the cast within int64_t and the whole number exact in a double. 1.0
  // becomes the integer 1, while 0.25 and 1e15 stay as they are.
  if (v.kind == Value::Kind::Real && std::isfinite(v.real) && std::floor(v.real) == v.real &&
      std::fabs(v.real) < 1e15) {
    return Value::of_signed(static_cast<std::int64_t>(v.real));
  }
  return v;
}

// The range is tested on the value as read, before conversion. With {0.2, 2}, 2.0 sits on the
// closed end and comes back as the integer 2.
std::optional<Value> number_in(const Value& v, Range range) {
  if (!v.is_number() || !range.holds(v.number())) return std::nullopt;
  return canonical_number(v);
}

// Nothing is coerced: the numbers 0 and 1 and the text "true" are rejected.
std::optional<Value> boolean(const Value& v) {
  if (v.kind != Value::Kind::Bool) return std::nullopt;
  return v;
}

// The comparison is exact, so "Fade" does not match "fade". N is deduced from the argument, which
// lets callers pass either a named table or a braced list.
template <std::size_t N>
std::optional<Value> one_of(const Value& v, const std::string_view (&allowed)[N]) {
  if (v.kind != Value::Kind::Text) return std::nullopt;
  if (std::find(std::begin(allowed), std::end(allowed), v.text) == std::end(allowed)) {
    return std::nullopt;
  }
  return v;
}

// Callers run their checks first and test the results here together; dereferencing any of those
// optionals is valid only after this returns true.
template <typename... T>
bool all(const std::optional<T>&... parts) {
  return (parts.has_value() && ...);
}

std::optional<Value> stroke(const Value& s) {
  if (!exact_keys(s, {"enabled", "color", "widthRatio"})) return std::nullopt;
  auto enabled = boolean(at(s, "enabled"));
  auto color = rgb(at(s, "color"));
  // Width 0 passes the range because a disabled stroke may carry it; the enabled case is tested
  // separately below.
  auto width = number_in(at(s, "widthRatio"), {0, 0.05});
  if (!all(enabled, color, width)) return std::nullopt;
  // An enabled stroke of width 0 would draw nothing while claiming a stroke.
  if (enabled->boolean && width->number() == 0) return std::nullopt;
  return obj({{"enabled", *enabled}, {"color", *color}, {"widthRatio", *width}});
}

// Colour and opacity must be valid even when the style is "none".
std::optional<Value> plate(const Value& p) {
  if (!exact_keys(p, {"style", "color", "opacity"})) return std::nullopt;
  auto style = one_of(at(p, "style"), kPlates);
  auto color = rgb(at(p, "color"));
  auto opacity = number_in(at(p, "opacity"), {0, 1});
  if (!all(style, color, opacity)) return std::nullopt;
  return obj({{"style", *style}, {"color", *color}, {"opacity", *opacity}});
}

std::optional<Value> caption_value(const Value& v) {
  if (v.kind != Value::Kind::Text) return std::nullopt;
  // The length is taken after trimming and in code points, not bytes: a text of blanks counts 0
  // and is rejected, while 120 two-byte letters pass.
  const auto trimmed = text::trim(v.text);
  const auto length = text::code_points(trimmed);
  if (length < 1 || length > 120) return std::nullopt;
  // The trimmed text is what gets stored. It is a view into v.text, hence the copy into a string.
  return Value::of_text(std::string(trimmed));
}

std::optional<Value> caption(const Value& c) {
  if (!exact_keys(c, {"value", "font", "sizeRatio", "color", "opacity", "shadow", "stroke",
                      "background", "placement"})) {
    return std::nullopt;
  }
  auto value = caption_value(at(c, "value"));
  auto font = one_of(at(c, "font"), kFonts);
  // The open low end rejects size 0, while 0.2 itself passes.
  auto size = number_in(at(c, "sizeRatio"), {0, 0.2, true});
  auto color = rgb(at(c, "color"));
  auto opacity = number_in(at(c, "opacity"), {0, 1});
  auto shadow = boolean(at(c, "shadow"));
  auto outline = stroke(at(c, "stroke"));
  auto background = plate(at(c, "background"));
  auto box = placement(at(c, "placement"));
  if (!all(value, font, size, color, opacity, shadow, outline, background, box)) {
    return std::nullopt;
  }
  return obj({{"value", *value},
              {"font", *font},
              {"sizeRatio", *size},
              {"color", *color},
              {"opacity", *opacity},
              {"shadow", *shadow},
              {"stroke", *outline},
              {"background", *background},
              {"placement", *box}});
}

// Each value is judged by its key alone, without regard to the other settings: blur must lie in 4
// to 50 even when background is "none".
std::optional<Value> design_entry(const std::string& key, const Value& v) {
  if (key == "background") return one_of(v, {"none", "blur"});
  if (key == "blur") return number_in(v, {4, 50});
  if (key == "border") return one_of(v, {"none", "solid", "gradient", "vibrant"});
  if (key == "borderWidth") return number_in(v, {0, 0.08});
  if (key == "logoBackground") return one_of(v, {"none", "solid", "soft"});
  if (key == "logoOpacity" || key == "logoBackgroundOpacity") return number_in(v, {0, 1});
  return rgb(v);  // borderColor, logoBackgroundColor: exact_keys admitted nothing else
}

// A blurred fill or a border of some width shows on the frame even without a logo or caption.
bool visible_design(const Value* d) {
  // A null pointer stands for a document without a design block. Otherwise the argument must have
  // passed design, since the lookups below rely on its keys being present.
  if (!d) return false;
  if (at(*d, "background").text == "blur") return true;
  return at(*d, "border").text != "none" && at(*d, "borderWidth").number() > 0;
}

}  // namespace

// Members keep the order of the list. Repeated keys are not filtered out, so a caller must name
// each key once to keep the uniqueness that exact_keys relies on.
Value obj(std::initializer_list<std::pair<const char*, Value>> entries) {
  std::vector<Member> members;
  members.reserve(entries.size());
  for (const auto& [key, value] : entries) members.push_back({key, value});
  return Value::object(std::move(members));
}

std::optional<Value> string(const Value& value) {
  if (value.kind != Value::Kind::Text) return std::nullopt;
  return value;
}

std::optional<Value> rgb(const Value& colour) {
  if (!exact_keys(colour, {"r", "g", "b"})) return std::nullopt;
  // The result starts with three empty members, and the loop fills them in r, g, b order whatever
  // order the input used.
  Value out = obj({{"r", {}}, {"g", {}}, {"b", {}}});
  for (auto& member : out.members) {
    const Value& v = at(colour, member.key);
    // Only integer tokens count: 255.0, 2.55e2 and -0 are reals.
    if (!v.is_integer() || v.number() < 0 || v.number() > 255) return std::nullopt;
    member.value = v;
  }
  return out;
}

std::optional<Value> placement(const Value& p) {
  if (!exact_keys(p, {"x", "y", "width", "height"})) return std::nullopt;
  // A position may be 0 but not 1, and a size may be 1 but not 0. Each member is judged by itself,
  // so x 0.9 with width 0.5 is accepted.
  auto x = number_in(at(p, "x"), {0, 1, false, true});
  auto y = number_in(at(p, "y"), {0, 1, false, true});
  auto width = number_in(at(p, "width"), {0, 1, true});
  auto height = number_in(at(p, "height"), {0, 1, true});
  if (!all(x, y, width, height)) return std::nullopt;
  return obj({{"x", *x}, {"y", *y}, {"width", *width}, {"height", *height}});
}

// All members are checked even when enabled is false. Clip lengths are not known here, so this
// accepts trims that a short clip could not bear.
std::optional<Value> merge_block(const Value& merge) {
  if (!exact_keys(merge, {"enabled", "trimStartSec", "trimEndSec", "transition",
                          "transitionDurationSec"})) {
    return std::nullopt;
  }
  auto enabled = boolean(at(merge, "enabled"));
  auto start = number_in(at(merge, "trimStartSec"), {0, 86400});
  auto end = number_in(at(merge, "trimEndSec"), {0, 86400});
  auto transition = one_of(at(merge, "transition"), kTransitions);
  auto duration = number_in(at(merge, "transitionDurationSec"), {0.2, 2});
  if (!all(enabled, start, end, transition, duration)) return std::nullopt;
  return obj({{"enabled", *enabled},
              {"trimStartSec", *start},
              {"trimEndSec", *end},
              {"transition", *transition},
              {"transitionDurationSec", *duration}});
}

bool logo_file_matches(std::string_view logo_kind, std::string_view mark_kind) {
  if (logo_kind == "png_transparent") return mark_kind == "png";
  if (logo_kind == "raster_opaque") return mark_kind == "png" || mark_kind == "jpeg";
  if (logo_kind == "video_overlay") return mark_kind == "video";
  // Reached by "button_preset", which uses no mark file, and by any unknown logo kind.
  return false;
}

std::optional<Value> logo_block(const Value& logo, const Marks& marks) {
  // Null is a valid logo and passes through unchanged; validate later reads it as "no logo".
  if (logo.kind == Value::Kind::Null) return logo;
  if (!exact_keys(logo, {"kind", "assetId", "buttonPreset", "buttonLabel", "removeBackground",
                         "placement"})) {
    return std::nullopt;
  }
  auto kind = one_of(at(logo, "kind"), kLogoKinds);
  auto remove = boolean(at(logo, "removeBackground"));
  auto box = placement(at(logo, "placement"));
  if (!all(kind, remove, box)) return std::nullopt;
  // The flag must be present for every kind, but true is accepted with "video_overlay" alone.
  if (remove->boolean && kind->text != "video_overlay") return std::nullopt;
  const Value& asset = at(logo, "assetId");
  const Value& preset = at(logo, "buttonPreset");
  const Value& label = at(logo, "buttonLabel");
  // The kind decides which members must be null: a button has a preset and a label but no asset,
  // and the other kinds have an asset but neither preset nor label.
  if (kind->text == "button_preset") {
    if (asset.kind != Value::Kind::Null || !one_of(preset, kButtonPresets)) return std::nullopt;
    if (label.kind != Value::Kind::Text) return std::nullopt;
    const auto length = text::code_points(label.text);
    if (length < 1 || length > 24) return std::nullopt;
  } else {
    if (preset.kind != Value::Kind::Null || label.kind != Value::Kind::Null) return std::nullopt;
    if (!string(asset)) return std::nullopt;
    // An id missing from marks fails just like a mark of the wrong kind, such as a "video" mark
    // for "raster_opaque". parse_marks keeps ids unique, so the first hit is the only one.
    const auto mark = std::find_if(marks.begin(), marks.end(),
                                   [&](const auto& m) { return m.first == asset.text; });
    if (mark == marks.end() || !logo_file_matches(kind->text, mark->second)) return std::nullopt;
  }
  return obj({{"kind", *kind},
              {"assetId", asset},
              {"buttonPreset", preset},
              {"buttonLabel", label},
              {"removeBackground", *remove},
              {"placement", *box}});
}

std::optional<Value> texts_block(const Value& texts) {
  // An empty list is valid here. One bad caption rejects the whole list; there is no partial
  // result.
  if (texts.kind != Value::Kind::List || texts.items.size() > 2) return std::nullopt;
  std::vector<Value> entries;
  for (const auto& entry : texts.items) {
    auto canonical = caption(entry);
    if (!canonical) return std::nullopt;
    entries.push_back(std::move(*canonical));
  }
  return Value::list(std::move(entries));
}

std::optional<Value> design(const Value& d) {
  if (!exact_keys(d, {"background", "blur", "border", "borderWidth", "borderColor", "logoOpacity",
                      "logoBackground", "logoBackgroundOpacity", "logoBackgroundColor"})) {
    return std::nullopt;
  }
  // The design block keeps the key order it came in, with each value replaced in place.
  Value out = d;
  // Only values change, never keys, so the key set accepted above still holds for the result.
  for (auto& member : out.members) {
    auto canonical = design_entry(member.key, member.value);
    if (!canonical) return std::nullopt;
    member.value = std::move(*canonical);
  }
  return out;
}

std::optional<Marks> parse_marks(std::string_view text) {
  Marks marks;
  // split gives one empty piece for an empty text, which the loop would reject, so this case has
  // to return first.
  if (text.empty()) return marks;
  for (const auto item : text::split(text, ',')) {
    const auto eq = item.find('=');
    // The cut is at the first "=", so "a=b=c" gives id "a" and kind "b=c". An empty id or kind is
    // refused, and so is the empty piece after a trailing comma.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) return std::nullopt;
    std::string id(item.substr(0, eq));
    std::string kind(item.substr(eq + 1));
    const auto known =
        std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.first == id; });
    // For a repeated id the last kind wins but the first position stays: "a=png,b=video,a=jpeg"
    // gives a=jpeg, b=video.
    if (known != marks.end()) {
      known->second = std::move(kind);
    } else {
      marks.emplace_back(std::move(id), std::move(kind));
    }
  }
  return marks;
}

Verdict validate(std::string_view document, const Marks& marks) {
  const Verdict invalid{false, "invalid_spec"};
  const auto doc = read_json(document);
  if (!doc || doc->kind != Value::Kind::Object) return invalid;
  // The design key is optional, and its presence selects the key set to demand. A design that is
  // present but null is not treated as absent: it fails in design.
  const Value* design_in = doc->find("design");
  const bool keys_ok =
      design_in
          ? exact_keys(*doc, {"aspect", "quality", "locale", "merge", "logo", "texts", "design"})
          : exact_keys(*doc, {"aspect", "quality", "locale", "merge", "logo", "texts"});
  if (!keys_ok) return invalid;
  auto aspect = one_of(at(*doc, "aspect"), {"r9x16", "r16x9", "r1x1"});
  auto quality = one_of(at(*doc, "quality"), {"economy", "medium", "high"});
  auto locale = one_of(at(*doc, "locale"), {"en", "es", "ru"});
  auto merge = merge_block(at(*doc, "merge"));
  auto logo = logo_block(at(*doc, "logo"), marks);
  auto texts = texts_block(at(*doc, "texts"));
  if (!all(aspect, quality, locale, merge, logo, texts)) return invalid;
  std::optional<Value> design_out;
  if (design_in) {
    design_out = design(*design_in);
    if (!design_out) return invalid;
  }
  // Runs after every block has passed, so "empty_mark" is reported only for an otherwise valid
  // document. With a null logo and no texts, a "solid" border of width 0 gives "empty_mark", while
  // a "blur" background is enough to pass.
  if (logo->kind == Value::Kind::Null && texts->items.empty() &&
      !visible_design(design_out ? &*design_out : nullptr)) {
    return {false, "empty_mark"};
  }
  Value canonical = obj({{"aspect", *aspect},
                         {"quality", *quality},
                         {"locale", *locale},
                         {"merge", *merge},
                         {"logo", *logo},
                         {"texts", *texts}});
  // Added last and only when the input had it, so the canonical form never gains a design block of
  // its own.
  if (design_out) canonical.members.push_back({"design", std::move(*design_out)});
  return {true, encode(canonical)};
}

}  // namespace core::spec
