// libFuzzer target over the job document reader of terminal mode: the bytes of a request body (or
// a job file) gathered by TerminalBodyBuffer, decoded, and checked by TerminalJob::parse. Built
// with VANTLE_FUZZ (see scripts/fuzz). Every refusal must be the reader's own coded failure; any
// other exception escapes and counts as a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "local/terminal/terminal_body.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_job.h"

namespace {

using vantle::Json;
using vantle::TerminalBodyBuffer;
using vantle::TerminalFailure;
using vantle::TerminalJob;

void require(bool rule) {
  if (!rule) __builtin_trap();
}

// The body arrives in pieces whose sizes the network chooses; the input's length picks them here.
void appendInPieces(TerminalBodyBuffer& buffer, std::string_view bytes) {
  const std::size_t piece = 1 + bytes.size() % 61;
  for (std::size_t at = 0; at < bytes.size(); at += piece) buffer.append(bytes.substr(at, piece));
}

// A buffer refuses the piece that takes it past its limit and never keeps more than the limit.
void checkLimit(std::string_view bytes) {
  const std::size_t limit = bytes.size() / 2;
  TerminalBodyBuffer buffer(limit);
  bool refused = false;
  try {
    appendInPieces(buffer, bytes);
  } catch (const TerminalFailure& failure) {
    require(failure.code() == "request_too_large");
    refused = true;
  }
  require(refused == (bytes.size() > limit));
  require(buffer.size() <= limit);
}

// What the reader accepts is a job again, unchanged, also after being written out and read back
// (the service keeps and answers the checked copy).
void checkAccepted(const TerminalJob& job) {
  const TerminalJob again = TerminalJob::parse(job.document, job.baseFolder);
  require(again.document == job.document);
  require(Json::parse(job.document.dump()) == job.document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkLimit(bytes);
  TerminalBodyBuffer body;
  appendInPieces(body, bytes);
  require(body.size() == bytes.size());
  Json value;
  try {
    value = body.decode();
  } catch (const TerminalFailure& failure) {
    require(failure.code() == "invalid_json");
    return 0;
  }
  try {
    checkAccepted(TerminalJob::parse(value, "/fuzz/jobs"));
  } catch (const TerminalFailure& failure) {
    require(failure.code() == "invalid_job");
  }
  return 0;
}
