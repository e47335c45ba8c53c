#pragma once

// Reads one QNetworkReply with a time limit for each step of the exchange and a cap on the body,
// for the clients that talk HTTP to a service (the AI service, the local job service). Each client
// turns the outcome into its own failure codes.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class QNetworkReply;

namespace vantle {

class ReplyWatch;

// The limits of one exchange. Every limit counts from the start unless said otherwise.
struct ReplyLimits {
  // Until the connection stands.
  std::chrono::milliseconds connect;
  // Until the whole request has gone out.
  std::chrono::milliseconds send;
  // Until the whole answer head is there; counted from the moment the request went out when
  // `headFromSending`.
  std::chrono::milliseconds head;
  bool headFromSending = false;
  // Between two pieces of the body, the head counting as the first.
  std::chrono::milliseconds idle;
  // The most body bytes taken.
  std::size_t cap = 0;
};

enum class ReplyBody {
  complete,  // the reply has ended and every byte is in received()
  late,      // a pause between two pieces ran past the idle limit
  tooLarge,  // the body passed the cap (received() then holds one byte more than the cap)
};

class TimedReply {
 public:
  // Takes charge of `reply`: it is aborted when still running, and deleted, when this goes.
  // `hasBody` says whether the request carries a body (without one, a request counts as sent once
  // the connection stands).
  TimedReply(QNetworkReply* reply, ReplyLimits limits, bool hasBody);
  ~TimedReply();

  TimedReply(const TimedReply&) = delete;
  TimedReply& operator=(const TimedReply&) = delete;

  // Waits for the answer head: true once it is there; false when its limit passed first, or the
  // reply ended without one (refused, reset or dropped before the service answered).
  QCoro::Task<bool> head();
  // Reads the body to the end of the reply, after head() said true.
  QCoro::Task<ReplyBody> body();

  QNetworkReply& reply() const;
  // The HTTP status of the answer head, 0 without one.
  int status() const;
  std::string& received() { return _received; }

 private:
  // Moves what the reply holds now into received(), no more than one byte past the cap; true
  // when it took something.
  bool _take();

  ReplyLimits _limits;
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> _reply;
  std::unique_ptr<ReplyWatch> _watch;  // goes first, so the abort of the reply wakes nobody
  std::string _received;
};

// Whether a text may be sent as a header value: a control character in it would end the line and
// write headers of its own.
bool fitsInHeader(std::string_view text);

}  // namespace vantle
