/*
 * Checks a job document from the top down and keeps a copy of it with its base folder. Each level
 * first goes through terminalObject, which refuses unknown keys, and then has its values checked.
 * Every broken rule ends in refuse(), so callers see one code whatever was wrong. Nothing here
 * opens a file or fills in a default.
 */
#include "local/terminal/terminal_job.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "local/terminal/terminal_failure.h"
#include "local/text/utf8.h"

namespace vantle {
namespace {

[[noreturn]] void refuse() { throw TerminalFailure("invalid_job"); }

void require(bool rule) {
  if (!rule) refuse();
}

bool oneOf(const Json& value, std::initializer_list<std::string_view> allowed) {
  // The type test comes first because get_ref throws a JSON type error, not "invalid_job", on
  // anything but a text.
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// Lengths are UTF-16 units, so a character outside the basic plane counts twice: 101 of them are
// 202 units and break a limit of 200.
bool textWithin(const Json& value, std::size_t minUnits, std::size_t maxUnits) {
  if (!value.is_string()) return false;
  const std::size_t units = utf16Length(value.get_ref<const std::string&>());
  return units >= minUnits && units <= maxUnits;
}

// Counts code points, unlike textWithin: 120 emoji of one code point each pass, though they are
// 240 UTF-16 units.
bool captionText(const Json& value) {
  return value.is_string() &&
         codePointCount(value.get_ref<const std::string&>()) <= TerminalJob::kMaxCaptionCodePoints;
}

// "auto" or a two-letter lower-case language code.
bool languageCode(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "auto") return true;
  return text.size() == 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void checkSegment(const Json& value) {
  const Json segment = terminalObject(value, {"start", "end", "text"});
  // Presence is tested before the lookups below, because operator[] on a const object needs the
  // key to exist.
  require(segment.contains("start") && segment.contains("end"));
  const Json& start = segment["start"];
  const Json& end = segment["end"];
  require(start.is_number() && end.is_number());
  const double from = start.get<double>();
  const double to = end.get<double>();
  require(std::isfinite(from) && std::isfinite(to));
  require(from >= 0);
  // An empty span is refused too: start 1 with end 1 fails.
  require(to > from);
  require(to <= TerminalJob::kMaxSegmentSeconds);
  require(segment.contains("text") && captionText(segment["text"]));
}

void checkCaption(const Json& value) {
  const Json caption = terminalObject(value, {"mode", "text", "language", "segments"});
  require(caption.contains("mode") && oneOf(caption["mode"], {"none", "manual", "speech"}));
  const std::string& mode = caption["mode"].get_ref<const std::string&>();
  // In the other modes "text" may be present and its value is not looked at, so "none" with a text
  // passes.
  if (mode == "manual") require(caption.contains("text") && captionText(caption["text"]));
  if (caption.contains("language")) require(languageCode(caption["language"]));
  if (caption.contains("segments")) {
    // The key alone is refused outside "speech", even with an empty list.
    require(mode == "speech");
    const Json& segments = caption["segments"];
    require(segments.is_array() && segments.size() <= TerminalJob::kMaxSegments);
    for (const auto& segment : segments) checkSegment(segment);
  }
}

Json checkedVideo(const Json& value) {
  Json video = terminalObject(value, {"source", "id", "name", "caption"});
  require(video.contains("source") && textWithin(video["source"], 1, TerminalJob::kMaxSourceUnits));
  for (const char* key : {"id", "name"}) {
    // Empty texts pass, but null is not a text and fails.
    if (video.contains(key)) require(textWithin(video[key], 0, TerminalJob::kMaxVideoTextUnits));
  }
  if (video.contains("caption")) checkCaption(video["caption"]);
  return video;
}

// An object with exactly the one key, whose value is a non-empty text.
void checkPathObject(const Json& value, std::string_view key) {
  const Json object = terminalObject(value, {key});
  const auto found = object.find(key);
  require(found != object.end() && found->is_string() &&
          !found->get_ref<const std::string&>().empty());
}

void checkTextGeneration(const Json& value) {
  // Null is checked as an empty object; the job's own copy keeps the null.
  const Json settings =
      terminalObject(value.is_null() ? Json::object() : value, {"mode", "model", "length"});
  if (settings.contains("mode")) require(oneOf(settings["mode"], {"auto", "factual", "ai"}));
  if (settings.contains("model")) {
    require(textWithin(settings["model"], 1, TerminalJob::kMaxModelUnits));
  }
  if (settings.contains("length")) require(oneOf(settings["length"], {"short", "medium", "full"}));
}

}  // namespace

Json terminalObject(const Json& value, std::initializer_list<std::string_view> allowedKeys) {
  require(value.is_object());
  for (const auto& [key, ignored] : value.items()) {
    require(std::find(allowedKeys.begin(), allowedKeys.end(), key) != allowedKeys.end());
  }
  return value;
}

TerminalJob::TerminalJob(Json document, std::string baseFolder)
    : document(std::move(document)), baseFolder(std::move(baseFolder)) {}

TerminalJob TerminalJob::parse(const Json& value, std::string baseFolder) {
  Json job = terminalObject(value, {"schema_version", "name", "videos", "render", "watermark",
                                    "output", "text_generation"});
  // Json compares numbers by value, so 1.0 passes as well as 1, while "1" and true are not
  // numbers.
  require(job.contains("schema_version") && job["schema_version"].is_number() &&
          job["schema_version"] == 1);
  require(job.contains("videos") && job["videos"].is_array());
  const Json& videos = job["videos"];
  require(!videos.empty() && videos.size() <= kMaxVideos);
  if (job.contains("name") && !job["name"].is_null()) {
    require(textWithin(job["name"], 0, kMaxNameUnits));
  }

  // Built as a separate list because `videos` refers into `job` and is still being read.
  Json checked = Json::array();
  for (const auto& video : videos) checked.push_back(checkedVideo(video));
  job["videos"] = std::move(checked);

  if (job.contains("render")) {
    // Only the key names are checked here; {"aspect": 5} passes, and judging the values is left to
    // later code.
    terminalObject(job["render"],
                   {"aspect", "quality", "locale", "merge", "logo", "texts", "design"});
  }
  if (job.contains("output")) checkPathObject(job["output"], "directory");
  // Null means no watermark, whereas a null "output" or "render" is refused.
  if (job.contains("watermark") && !job["watermark"].is_null()) {
    checkPathObject(job["watermark"], "path");
  }
  if (job.contains("text_generation")) checkTextGeneration(job["text_generation"]);
  return TerminalJob(std::move(job), std::move(baseFolder));
}

}  // namespace vantle
