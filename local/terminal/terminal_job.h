#pragma once

// The job document of terminal mode: which videos a job uses, how each is captioned, how the
// movies look and where they go. The same document comes from a file, from the local service's
// "POST /v1/jobs" and from the submitting client; it is checked once, strictly, before anything
// runs, and every later step trusts the checked copy.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "local/channel/json.h"

namespace vantle {

class TerminalJob {
 public:
  static constexpr std::size_t kMaxVideos = 100;
  static constexpr std::size_t kMaxNameUnits = 200;          // UTF-16 code units
  static constexpr std::size_t kMaxVideoTextUnits = 180;     // "id" and "name", UTF-16 code units
  static constexpr std::size_t kMaxSourceUnits = 8192;       // UTF-16 code units
  static constexpr std::size_t kMaxModelUnits = 200;         // UTF-16 code units
  static constexpr std::size_t kMaxCaptionCodePoints = 120;  // caption and segment texts
  static constexpr std::size_t kMaxSegments = 1000;
  static constexpr double kMaxSegmentSeconds = 86400;

  // Checks the decoded document and keeps it with the folder its relative paths are resolved
  // against (the job file's folder; for the service, its own current folder). Every broken rule
  // throws TerminalFailure "invalid_job"; `value` itself is never changed.
  static TerminalJob parse(const Json& value, std::string baseFolder);

  // The checked document: only known keys, "videos" replaced by the checked copies of the entries.
  Json document;
  std::string baseFolder;

 private:
  TerminalJob(Json document, std::string baseFolder);
};

// A copy of `value` as an object; TerminalFailure "invalid_job" when it is not an object or has a
// key outside `allowedKeys`.
Json terminalObject(const Json& value, std::initializer_list<std::string_view> allowedKeys);

}  // namespace vantle
