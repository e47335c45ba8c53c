#pragma once

// The body reader of terminal mode: the job service reads request bodies with it, the client the
// service's answers, and the entry job and configuration files. One limit for all of them, so that
// no body of any source is kept beyond it.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "local/channel/json.h"

class QIODevice;

namespace vantle {

// Largest body, request or answer, that terminal mode reads.
inline constexpr std::size_t kTerminalBodyLimit = 1048576;
// How long a body (or a silent client of the service) may go without new data.
inline constexpr std::chrono::seconds kTerminalIdleLimit{30};

// Gathers a JSON body piece by piece and refuses it as soon as it passes the limit, so no more than
// the limit is ever kept.
class TerminalBodyBuffer {
 public:
  explicit TerminalBodyBuffer(std::size_t limit = kTerminalBodyLimit) : _limit(limit) {}

  // TerminalFailure "request_too_large" once the bytes in all pass the limit.
  void append(std::string_view piece);
  // The bytes as strict UTF-8 JSON; TerminalFailure "invalid_json" otherwise.
  Json decode() const;
  std::size_t size() const { return _bytes.size(); }

 private:
  std::size_t _limit;
  std::string _bytes;
};

// Reads a whole JSON document from `stream`: at most kTerminalBodyLimit bytes
// ("request_too_large"), strict UTF-8 and JSON ("invalid_json"); when `idleLimit` passes without
// new data, TerminalFailure "operation_failed". The stream is cancelled (a network reply aborted,
// anything else closed) on every failure. Files are read to their end; a QNetworkReply until it has
// finished; another sequential device until its read channel ends. `stream` must outlive the call.
QCoro::Task<Json> terminalBody(QIODevice& stream,
                               std::chrono::milliseconds idleLimit = kTerminalIdleLimit);

}  // namespace vantle
