/*
 * Checks that the job parser and the JSON schema agree on which documents are valid. A table of
 * small changes to one valid job drives two tests: one sends each changed job through
 * TerminalJob::parse, the other through a schema checker written here. Rows with a rule the schema
 * cannot state carry a flag and must pass the schema although the parser refuses them. The
 * remaining tests cover the example job, the untouched input, the failure code of malformed JSON
 * and terminalObject on its own.
 */
#include "local/terminal/terminal_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>

#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_assets.h"
#include "local/terminal/terminal_config.h"
#include "local/terminal/terminal_failure.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

// ---- a small JSON Schema checker for the keywords the job schema uses ----
//
// It knows exactly the keywords below and fails the test on any other, so the schema cannot
// grow a rule that this test would silently skip.
class SchemaChecker {
 public:
  // Keeps the whole schema, because each "$ref" is looked up from its root, however deep the
  // reference stands.
  explicit SchemaChecker(Json root) : _root(std::move(root)) {}

  bool accepts(const Json& instance) const { return _valid(_root, instance); }

 private:
  // Applies the keywords of one schema level to one value and stops at the first that fails;
  // nested schemas come back through this method. Keywords stand side by side, so a "$ref" does
  // not switch off its neighbours. Rules for texts, numbers, arrays and objects are passed over
  // for values of another type, as JSON Schema has it: {"minLength": 1} alone accepts the number
  // 5.
  bool _valid(const Json& schema, const Json& value) const {
    // A schema may be a plain boolean: true accepts anything and false nothing. This is how
    // "additionalProperties": false refuses a key without a special case in _validObject.
    if (schema.is_boolean()) return schema.get<bool>();
    // Being listed here only silences the failure below. A keyword that states a rule also needs
    // its check in this class, or it would be passed over unnoticed; "title", "description" and
    // "$schema" state none, and "$defs" is read through _resolve.
    static const std::set<std::string> known = {"$schema",
                                                "title",
                                                "description",
                                                "$defs",
                                                "$ref",
                                                "type",
                                                "const",
                                                "enum",
                                                "minLength",
                                                "maxLength",
                                                "pattern",
                                                "minimum",
                                                "maximum",
                                                "exclusiveMinimum",
                                                "minItems",
                                                "maxItems",
                                                "items",
                                                "required",
                                                "properties",
                                                "additionalProperties",
                                                "propertyNames",
                                                "allOf",
                                                "if",
                                                "then",
                                                "else",
                                                "not"};
    for (const auto& [keyword, ignored] : schema.items()) {
      // Marks the test as failed but goes on, so the result still comes from the keywords that are
      // known.
      if (!known.contains(keyword)) ADD_FAILURE() << "unknown schema keyword " << keyword;
    }
    if (schema.contains("$ref") && !_valid(_resolve(schema["$ref"]), value)) return false;
    if (schema.contains("type") && !_typed(schema["type"], value)) return false;
    // Numbers are compared by value, so a "const" of 1 accepts 1.0, just as the parser does for
    // "schema_version".
    if (schema.contains("const") && value != schema["const"]) return false;
    if (schema.contains("enum") && !_inEnum(schema["enum"], value)) return false;
    if (value.is_string() && !_validText(schema, value.get<std::string>())) return false;
    if (value.is_number() && !_validNumber(schema, value.get<double>())) return false;
    if (value.is_array() && !_validArray(schema, value)) return false;
    if (value.is_object() && !_validObject(schema, value)) return false;
    if (schema.contains("allOf")) {
      for (const auto& part : schema["allOf"]) {
        if (!_valid(part, value)) return false;
      }
    }
    if (schema.contains("if")) {
      // The condition's result only picks a branch and never refuses the value by itself. A value
      // that fails "if" passes when there is no "else".
      const bool condition = _valid(schema["if"], value);
      if (condition && schema.contains("then") && !_valid(schema["then"], value)) return false;
      if (!condition && schema.contains("else") && !_valid(schema["else"], value)) return false;
    }
    // Turns the result round: the value is refused exactly when the inner schema accepts it.
    if (schema.contains("not") && _valid(schema["not"], value)) return false;
    return true;
  }

  // Returns a reference into _root, so the result is valid as long as the checker is.
  const Json& _resolve(const Json& reference) const {
    const std::string text = reference.get<std::string>();
    EXPECT_TRUE(text.starts_with("#/$defs/")) << text;
    // Skips the 8 characters of "#/$defs/", so "#/$defs/video" looks up "video". The definition
    // must exist, since operator[] on a const object does not add a missing key.
    return _root["$defs"][text.substr(8)];
  }

  static bool _typed(const Json& type, const Json& value) {
    // A list of types is met by any one of them: ["object", "null"] accepts null as well as an
    // object.
    if (type.is_array()) {
      for (const auto& one : type) {
        if (_typed(one, value)) return true;
      }
      return false;
    }
    const std::string name = type.get<std::string>();
    if (name == "object") return value.is_object();
    if (name == "array") return value.is_array();
    if (name == "string") return value.is_string();
    if (name == "number") return value.is_number();
    if (name == "integer")
      return value.is_number() &&
             value.get<double>() == static_cast<long long>(value.get<double>());
    if (name == "boolean") return value.is_boolean();
    if (name == "null") return value.is_null();
    // A type name without a branch above fails the test instead of quietly refusing the value.
    ADD_FAILURE() << "unknown type " << name;
    return false;
  }

  static bool _inEnum(const Json& choices, const Json& value) {
    for (const auto& choice : choices) {
      // Json equality looks at type and content, so the text "1" does not match the number 1.
      if (choice == value) return true;
    }
    return false;
  }

  // JSON Schema counts string lengths in code points.
  static bool _validText(const Json& schema, const std::string& text) {
    // This is where schema and parser part: 101 emoji of one code point each have length 101 here
    // but 202 in the parser's UTF-16 count, so a limit of 200 passes them here only.
    const auto length = codePointCount(text);
    if (schema.contains("minLength") && length < schema["minLength"].get<std::size_t>())
      return false;
    if (schema.contains("maxLength") && length > schema["maxLength"].get<std::size_t>())
      return false;
    // regex_search is content with a match anywhere in the text, so a pattern that must cover all
    // of it needs its own "^" and "$".
    if (schema.contains("pattern") &&
        !std::regex_search(text, std::regex(schema["pattern"].get<std::string>()))) {
      return false;
    }
    return true;
  }

  static bool _validNumber(const Json& schema, double number) {
    if (schema.contains("minimum") && number < schema["minimum"].get<double>()) return false;
    if (schema.contains("maximum") && number > schema["maximum"].get<double>()) return false;
    // The bound itself is refused: with 0, the number 0 fails here but would pass "minimum".
    if (schema.contains("exclusiveMinimum") && number <= schema["exclusiveMinimum"].get<double>()) {
      return false;
    }
    return true;
  }

  bool _validArray(const Json& schema, const Json& value) const {
    if (schema.contains("minItems") && value.size() < schema["minItems"].get<std::size_t>())
      return false;
    if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>())
      return false;
    // One schema serves for each item of the list, and an empty list passes it.
    if (schema.contains("items")) {
      for (const auto& item : value) {
        if (!_valid(schema["items"], item)) return false;
      }
    }
    return true;
  }

  bool _validObject(const Json& schema, const Json& value) const {
    if (schema.contains("required")) {
      for (const auto& key : schema["required"]) {
        if (!value.contains(key.get<std::string>())) return false;
      }
    }
    // Falls back to an empty object, so the loop below can ask for a key even where the schema
    // lists no properties.
    const Json properties = schema.value("properties", Json::object());
    for (const auto& [key, item] : value.items()) {
      // The key turns into a JSON text here, so length and pattern rules work on names just as on
      // values.
      if (schema.contains("propertyNames") && !_valid(schema["propertyNames"], key)) return false;
      // "additionalProperties" is asked only about keys that "properties" does not list. Where the
      // schema has neither for a key, the key is accepted.
      if (properties.contains(key)) {
        if (!_valid(properties[key], item)) return false;
      } else if (schema.contains("additionalProperties") &&
                 !_valid(schema["additionalProperties"], item)) {
        return false;
      }
    }
    return true;
  }

  Json _root;
};

// Turns the parser's outcome into a bool and checks on the way that a refusal carries
// "invalid_job". An exception of another type is not caught here, so it fails the test instead of
// counting as a refusal.
bool parses(const Json& value) {
  try {
    // The base folder is only stored by the parser, so "/jobs" need not exist.
    TerminalJob::parse(value, "/jobs");
    return true;
  } catch (const TerminalFailure& failure) {
    EXPECT_EQ(failure.code(), "invalid_job");
    return false;
  }
}

// The valid job that the table's changes start from. It has one video with one speech segment, so
// that paths such as "/videos/0/caption/segments/0/start" lead somewhere. It is shared and const:
// patch() returns a changed copy, and no row can affect the next.
const Json& minimalJob() {
  static const Json job = Json::parse(R"({
    "schema_version": 1,
    "videos": [{"source": "a.mp4",
                "caption": {"mode": "speech", "segments": [{"start": 0, "end": 1, "text": "hi"}]}}]
  })");
  return job;
}

// Makes lists that sit exactly on a limit or one past it, such as 100 and 101 videos.
Json repeated(const Json& item, std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(item);
  return list;
}

// Repeats `letter`, which may be several bytes long: 120 times "\xC3\xA9" is 120 characters in 240
// bytes, which shows that the caption limit does not count bytes.
std::string letters(std::size_t count, const std::string& letter = "a") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += letter;
  return text;
}

// One change to the minimal job (a JSON Patch) and whether the job is still valid. Rows whose rule
// the schema cannot say (UTF-16 lengths, "end" later than "start") are checked against the parser
// only.
struct JobCase {
  // Printed when an expectation fails, as the only sign of which row it was.
  std::string label;
  Json patch;
  // The parser's verdict. The schema must give the same one unless the next field is false.
  bool accepted;
  // False only in rows that the parser refuses and the schema accepts.
  bool schemaSaysIt = true;
};

// Builds a patch with one operation that sets `path` to `value`, whether or not something is there
// yet. The parent must exist already: "/videos/0/caption/style" works because the minimal job has
// a caption.
Json set(const std::string& path, Json value) {
  // "add" would insert into a list where a replacement is meant.
  const bool exists = minimalJob().contains(Json::json_pointer(path));
  // A patch is a list of operations, so the single one is wrapped in an array; the inner braces of
  // name and value pairs become its object.
  return Json::array(
      {{{"op", exists ? "replace" : "add"}, {"path", path}, {"value", std::move(value)}}});
}

// Removing something that is not there makes patch() throw, so these rows may only name parts of
// the minimal job.
Json remove(const std::string& path) { return Json::array({{{"op", "remove"}, {"path", path}}}); }

// Limits are tested in pairs, the last value that passes and the first that fails: 200 and 201 for
// the job's name, 86400 and 86400.5 for a segment's end. The numbers are written out instead of
// taken from TerminalJob, so changing a limit there makes rows fail until table and schema follow.
// Null is tested key by key because the rules differ: the job's "name", "watermark" and
// "text_generation" take it, while "render", "output", "caption" and a video's "id" do not.
std::vector<JobCase> jobCases() {
  // The smallest valid video: only "source" is required.
  const Json video = {{"source", "v.mp4"}};
  const Json segment = {{"start", 0}, {"end", 1}, {"text", "x"}};
  // 91 of these are 182 UTF-16 units and break the limit of 180 for "id", while 120 of them still
  // fit a caption, whose limit counts code points.
  const std::string astral = "\xF0\x9F\x8E\xAC";  // one code point, two UTF-16 units
  return {
      {"as it is", Json::array(), true},
      {"unknown top-level key", set("/extra", 1), false},
      {"schema_version 2", set("/schema_version", 2), false},
      {"schema_version 1.0", set("/schema_version", 1.0), true},
      {"schema_version as text", set("/schema_version", "1"), false},
      {"schema_version true", set("/schema_version", true), false},
      {"no schema_version", remove("/schema_version"), false},
      {"name null", set("/name", nullptr), true},
      {"name of 200", set("/name", letters(200)), true},
      {"name of 201", set("/name", letters(201)), false},
      {"name a number", set("/name", 5), false},
      {"name of 101 astral characters", set("/name", letters(101, astral)), false, false},
      {"no videos", remove("/videos"), false},
      {"empty videos", set("/videos", Json::array()), false},
      {"videos not a list", set("/videos", video), false},
      {"100 videos", set("/videos", repeated(video, 100)), true},
      {"101 videos", set("/videos", repeated(video, 101)), false},
      {"render null", set("/render", nullptr), false},
      {"render empty", set("/render", Json::object()), true},
      {"render studio keys", set("/render", {{"aspect", 5}, {"design", {}}, {"texts", {}}}), true},
      {"render unknown key", set("/render", {{"width", 1080}}), false},
      {"render a text", set("/render", "r9x16"), false},
      {"watermark null", set("/watermark", nullptr), true},
      {"watermark path", set("/watermark", {{"path", "logo.png"}}), true},
      {"watermark empty path", set("/watermark", {{"path", ""}}), false},
      {"watermark without path", set("/watermark", Json::object()), false},
      {"watermark path a number", set("/watermark", {{"path", 1}}), false},
      {"watermark unknown key", set("/watermark", {{"path", "a"}, {"opacity", 1}}), false},
      {"watermark a text", set("/watermark", "logo.png"), false},
      {"output directory", set("/output", {{"directory", "out"}}), true},
      {"output empty directory", set("/output", {{"directory", ""}}), false},
      {"output null", set("/output", nullptr), false},
      {"output without directory", set("/output", Json::object()), false},
      {"output unknown key", set("/output", {{"directory", "o"}, {"x", 1}}), false},
      {"text_generation null", set("/text_generation", nullptr), true},
      {"text_generation empty", set("/text_generation", Json::object()), true},
      {"text mode auto", set("/text_generation", {{"mode", "auto"}}), true},
      {"text mode factual", set("/text_generation", {{"mode", "factual"}}), true},
      {"text mode ai", set("/text_generation", {{"mode", "ai"}}), true},
      {"text mode other", set("/text_generation", {{"mode", "smart"}}), false},
      {"text mode null", set("/text_generation", {{"mode", nullptr}}), false},
      {"text length short", set("/text_generation", {{"length", "short"}}), true},
      {"text length medium", set("/text_generation", {{"length", "medium"}}), true},
      {"text length full", set("/text_generation", {{"length", "full"}}), true},
      {"text length long", set("/text_generation", {{"length", "long"}}), false},
      {"model of 1", set("/text_generation", {{"model", "m"}}), true},
      {"model of 200", set("/text_generation", {{"model", letters(200)}}), true},
      {"model empty", set("/text_generation", {{"model", ""}}), false},
      {"model of 201", set("/text_generation", {{"model", letters(201)}}), false},
      {"model of 101 astral characters", set("/text_generation", {{"model", letters(101, astral)}}),
       false, false},
      {"text_generation unknown key", set("/text_generation", {{"tone", "warm"}}), false},
      {"text_generation a list", set("/text_generation", Json::array()), false},
      {"video a text", set("/videos/0", "a.mp4"), false},
      {"video unknown key", set("/videos/0/start", 1), false},
      {"no source", remove("/videos/0/source"), false},
      {"empty source", set("/videos/0/source", ""), false},
      {"source a number", set("/videos/0/source", 7), false},
      {"source of 8192", set("/videos/0/source", letters(8192)), true},
      {"source of 8193", set("/videos/0/source", letters(8193)), false},
      {"id null", set("/videos/0/id", nullptr), false},
      {"id empty", set("/videos/0/id", ""), true},
      {"id of 180", set("/videos/0/id", letters(180)), true},
      {"id of 181", set("/videos/0/id", letters(181)), false},
      {"id of 91 astral characters", set("/videos/0/id", letters(91, astral)), false, false},
      {"name of video null", set("/videos/0/name", nullptr), false},
      {"name of video of 180", set("/videos/0/name", letters(180)), true},
      {"name of video of 181", set("/videos/0/name", letters(181)), false},
      {"name of video a list", set("/videos/0/name", Json::array()), false},
      {"no caption", remove("/videos/0/caption"), true},
      {"caption null", set("/videos/0/caption", nullptr), false},
      {"caption without mode", set("/videos/0/caption", Json::object()), false},
      {"caption mode other", set("/videos/0/caption", {{"mode", "auto"}}), false},
      {"caption unknown key", set("/videos/0/caption/style", "classic"), false},
      {"mode none with a text", set("/videos/0/caption", {{"mode", "none"}, {"text", "unused"}}),
       true},
      {"mode manual without text", set("/videos/0/caption", {{"mode", "manual"}}), false},
      {"manual text of 120",
       set("/videos/0/caption", {{"mode", "manual"}, {"text", letters(120, "\xC3\xA9")}}), true},
      {"manual text of 120 astral",
       set("/videos/0/caption", {{"mode", "manual"}, {"text", letters(120, astral)}}), true},
      {"manual text of 121", set("/videos/0/caption", {{"mode", "manual"}, {"text", letters(121)}}),
       false},
      {"manual text a number", set("/videos/0/caption", {{"mode", "manual"}, {"text", 1}}), false},
      {"language de", set("/videos/0/caption/language", "de"), true},
      {"language auto", set("/videos/0/caption/language", "auto"), true},
      {"language DE", set("/videos/0/caption/language", "DE"), false},
      {"language deu", set("/videos/0/caption/language", "deu"), false},
      {"language null", set("/videos/0/caption/language", nullptr), false},
      {"segments with manual",
       set("/videos/0/caption", {{"mode", "manual"}, {"text", "t"}, {"segments", Json::array()}}),
       false},
      {"segments with none",
       set("/videos/0/caption", {{"mode", "none"}, {"segments", Json::array()}}), false},
      {"speech without segments", remove("/videos/0/caption/segments"), true},
      {"speech with no segments", set("/videos/0/caption/segments", Json::array()), true},
      {"1000 segments", set("/videos/0/caption/segments", repeated(segment, 1000)), true},
      {"1001 segments", set("/videos/0/caption/segments", repeated(segment, 1001)), false},
      {"segments an object", set("/videos/0/caption/segments", segment), false},
      {"segment a number", set("/videos/0/caption/segments/0", 3), false},
      {"segment unknown key", set("/videos/0/caption/segments/0/style", "x"), false},
      {"segment without start", remove("/videos/0/caption/segments/0/start"), false},
      {"segment without end", remove("/videos/0/caption/segments/0/end"), false},
      {"segment without text", remove("/videos/0/caption/segments/0/text"), false},
      {"start as text", set("/videos/0/caption/segments/0/start", "0"), false},
      {"start negative", set("/videos/0/caption/segments/0/start", -0.5), false},
      {"end equal to start", set("/videos/0/caption/segments/0/start", 1), false, false},
      {"end before start", set("/videos/0/caption/segments/0/start", 2), false, false},
      {"end 0", set("/videos/0/caption/segments/0/end", 0), false},
      {"end 86400", set("/videos/0/caption/segments/0/end", 86400), true},
      {"end 86400.5", set("/videos/0/caption/segments/0/end", 86400.5), false},
      {"segment text of 120", set("/videos/0/caption/segments/0/text", letters(120)), true},
      {"segment text of 121", set("/videos/0/caption/segments/0/text", letters(121)), false},
      {"segment text null", set("/videos/0/caption/segments/0/text", nullptr), false},
  };
}

SchemaChecker schemaChecker() {
  // Reads the schema from the program's assets rather than from a copy in this test, so the
  // comparison holds for the schema the program carries.
  return SchemaChecker(Json::parse(terminalAsset("job.schema.json")));
}

TEST(TerminalJob, ParsesEachRule) {
  for (const auto& c : jobCases()) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(parses(minimalJob().patch(c.patch)), c.accepted) << c.label;
  }
}

TEST(TerminalJob, SchemaAgreesWithTheParser) {
  // Made once before the loop, so the schema is not parsed again for each row.
  const auto schema = schemaChecker();
  for (const auto& c : jobCases()) {
    const Json job = minimalJob().patch(c.patch);
    // A flagged row is not skipped: the schema has to accept it. If the schema later learns to
    // refuse such a job, the test fails here and the row's flag has to change.
    if (c.schemaSaysIt) {
      EXPECT_EQ(schema.accepts(job), c.accepted) << c.label;
    } else {
      EXPECT_TRUE(schema.accepts(job)) << c.label << " (a rule only the parser can check)";
    }
  }
}

// Holds the example job to the same two checks as the table, so a new rule in either one cannot
// leave the example behind.
TEST(TerminalJob, ExamplePassesTheParserAndTheSchema) {
  const Json example = Json::parse(terminalAsset("content041126.json"));
  EXPECT_TRUE(schemaChecker().accepts(example));
  const auto job = TerminalJob::parse(example, "/jobs/example");
  // Equality in both directions: the parser has dropped no key and added no default.
  EXPECT_EQ(job.document, example);
  EXPECT_EQ(job.baseFolder, "/jobs/example");
  // The example has to show a job with more than one video.
  EXPECT_GE(job.document["videos"].size(), 2u);
}

TEST(TerminalJob, KeepsTheCheckedDocumentAndLeavesTheInputAlone) {
  Json input = minimalJob();
  input["text_generation"] = nullptr;
  input["name"] = "Spring";
  // A real copy, taken before parsing; a reference would change along with `input` and prove
  // nothing.
  const Json before = input;
  const auto job = TerminalJob::parse(input, "/base");
  EXPECT_EQ(input, before);
  // Compares the printed texts, which is stricter than ==: the order of keys must survive, and 1
  // must not have turned into 1.0, which == would let pass.
  EXPECT_EQ(job.document.dump(), before.dump());
}

// These texts fail in Json::parse, before a TerminalJob could be made, so the code is
// "invalid_json" and not "invalid_job". Among them are an object cut off after a comma, a byte
// that is not UTF-8 inside a text and a list with a missing comma.
TEST(TerminalJob, MalformedJsonIsRefusedBeforeParsing) {
  for (const std::string text : {"{\"schema_version\": 1,", "{\"a\": \"\xFF\"}", "", "[1 2]"}) {
    try {
      const Json ignored = Json::parse(text);
      // Reached only when the text was wrongly accepted.
      ADD_FAILURE() << text;
    } catch (...) {
      // Takes the code from the exception in flight with the same function that
      // terminalFailureAnswer uses, so this is also the code a client would read in "error".
      EXPECT_EQ(storeFailureCode(std::current_exception()), "invalid_json") << text;
    }
  }
}

TEST(TerminalObject, CopiesAnObjectWithOnlyAllowedKeys) {
  const Json value = {{"b", 1}, {"a", 2}};
  // Shows two things: the keys keep the order of the input, "b" before "a", rather than that of
  // the allowed list, and an allowed key that is absent, here "c", is no failure.
  EXPECT_EQ(terminalObject(value, {"a", "b", "c"}).dump(), R"({"b":1,"a":2})");
  // An empty list of allowed keys still lets an object without keys through.
  EXPECT_EQ(terminalObject(Json::object(), {}), Json::object());
  // Null, a list and a text fail for not being objects; the last value is an object and fails for
  // its key "d".
  for (const Json& bad : {Json(nullptr), Json::array(), Json("a"), Json{{"d", 1}}}) {
    EXPECT_THROW(terminalObject(bad, {"a", "b"}), TerminalFailure) << bad.dump();
  }
}

}  // namespace
}  // namespace vantle
