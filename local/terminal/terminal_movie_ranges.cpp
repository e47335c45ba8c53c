/*
 * Answers a request for a finished movie by finding its entry in the job record, opening the file
 * and building a response for the whole of it or one byte range. completedEntry and parseRange do
 * the lookup and the parsing; terminalMovieAnswer turns their results into a status, headers and a
 * body, and hands the open file over to the response.
 */
#include "local/terminal/terminal_movie_ranges.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "local/process/file_descriptor.h"
#include "local/terminal/terminal_status.h"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// Both ends are inclusive, so the range 200 to 999 holds 999 - 200 + 1 = 800 bytes.
struct ByteRange {
  std::uint64_t start;
  std::uint64_t end;
};

// "bytes=<start>-[<end>]" only: no suffix ranges, no lists.
std::optional<ByteRange> parseRange(std::string_view text, std::uint64_t length) {
  constexpr std::string_view prefix = "bytes=";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = terminalWholeNumber(text.substr(0, dash));
  const std::string_view endText = text.substr(dash + 1);
  // An open end means the last byte: for a length of 1000, "bytes=200-" gives 200 to 999. With a
  // length of 0 the subtraction wraps, but the caller refuses such a range because no start is
  // below 0.
  const auto end =
      endText.empty() ? std::optional<std::uint64_t>(length - 1) : terminalWholeNumber(endText);
  if (!start || !end) return std::nullopt;
  return ByteRange{*start, *end};
}

// The result points into `record`, so it holds only while the record lives unchanged. Entries with
// a missing, negative or non-integer index are passed over, and a matching entry that is not
// completed does not end the search.
const Json* completedEntry(const Json& record, const std::string& indexText) {
  const auto index = terminalWholeNumber(indexText);
  const auto videos = record.find("videos");
  if (!index || videos == record.end() || !videos->is_array()) return nullptr;
  for (const Json& entry : *videos) {
    if (!entry.is_object()) continue;
    const auto at = entry.find("index");
    const auto status = entry.find("status");
    if (at == entry.end() || !at->is_number_integer() || at->get<std::int64_t>() < 0) continue;
    if (static_cast<std::uint64_t>(at->get<std::int64_t>()) != *index) continue;
    if (status != entry.end() && *status == "completed") return &entry;
  }
  return nullptr;
}

}  // namespace

TerminalAnswer terminalMovieAnswer(MHD_Connection* connection, const Json& record,
                                   const std::string& indexText) {
  const Json* entry = completedEntry(record, indexText);
  if (!entry) return terminalErrorAnswer("file_not_found");
  const auto path = entry->find("path");
  if (path == entry->end() || !path->is_string()) return terminalErrorAnswer("file_missing");
  const std::string file = path->get<std::string>();

  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat facts {};
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return terminalErrorAnswer("file_missing");
    throw fs::filesystem_error("cannot open movie", file,
                               std::error_code(errno, std::generic_category()));
  }
  // The facts come from the open descriptor and not from the path, so the type and length belong
  // to the very file that is sent.
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return terminalErrorAnswer("file_missing");
  }
  const auto length = static_cast<std::uint64_t>(facts.st_size);

  // For an empty file the end wraps, but the empty branch below never reads the range.
  ByteRange range{0, length - 1};
  unsigned status = kTerminalStatusOk;
  if (const char* asked = terminalRequestHeader(connection, "Range")) {
    const auto parsed = parseRange(asked, length);
    if (!parsed) return {kTerminalStatusRangeRefused, terminalEmptyResponse()};
    if (!(parsed->start < length && parsed->start <= parsed->end && parsed->end < length)) {
      TerminalAnswer refusal{kTerminalStatusRangeRefused, terminalEmptyResponse()};
      const std::string unsatisfied = "bytes */" + std::to_string(length);
      MHD_add_response_header(refusal.response.get(), "Content-Range", unsatisfied.c_str());
      return refusal;
    }
    range = *parsed;
    status = kTerminalStatusPartial;
  }

  TerminalResponse response;
  if (length == 0) {
    response = terminalEmptyResponse();
  } else {
    // The server sends the bytes straight from the file and closes it when done.
    response.reset(MHD_create_response_from_fd_at_offset64(range.end - range.start + 1, fd.get(),
                                                           range.start));
    if (!response) throw std::bad_alloc();
    // The response now owns the descriptor. The release comes after the null check, so a failed
    // creation still leaves `fd` to close it.
    fd.release();
  }
  MHD_Response* r = response.get();
  if (status == kTerminalStatusPartial) {
    const std::string content = "bytes " + std::to_string(range.start) + "-" +
                                std::to_string(range.end) + "/" + std::to_string(length);
    MHD_add_response_header(r, "Content-Range", content.c_str());
  }
  MHD_add_response_header(r, "Accept-Ranges", "bytes");
  MHD_add_response_header(r, "Cache-Control", kTerminalNoStore);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Content-Type", "video/mp4");
  // The number is known to parse, because completedEntry returned an entry for the same text.
  // Index 0 gives "video-1.mp4".
  const auto position = *terminalWholeNumber(indexText) + 1;
  const std::string disposition =
      "attachment; filename=\"video-" + std::to_string(position) + ".mp4\"";
  MHD_add_response_header(r, "Content-Disposition", disposition.c_str());
  return {status, std::move(response)};
}

}  // namespace vantle
