#include "local/services/timed_reply.h"

#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <optional>

namespace vantle {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Qt would otherwise take in a whole body before it could be counted against the cap.
constexpr qint64 kReadBuffer = 64 * 1024;

void releaseReply(QNetworkReply* reply) {
  if (reply == nullptr) return;
  if (!reply->isFinished()) reply->abort();
  delete reply;
}

}  // namespace

// Follows one reply through its steps (connected, request sent, head, end) so the reading loop
// knows which limit applies. Qt reports the connection only through the TLS handshake and the
// request only through its upload, so a request without a body counts as sent once it is
// connected, and a step that is never reported is implied by the next one. Each step is kept as
// state that the loop reads before every wait, so a step reported while nobody waited is never
// lost. It wakes the loop at most once per arm(), on the next step or when the armed wait runs
// out: a coroutine's signal wait is a queued connection, which Qt still calls after it was
// disconnected, so a second wake queued behind the first would reach a wait that is already over
// (and memory that is gone).
class ReplyWatch : public QObject {
  Q_OBJECT

 public:
  ReplyWatch(QNetworkReply& reply, bool hasBody) : _reply(reply), _started(Clock::now()) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &ReplyWatch::_wake);
#if QT_CONFIG(ssl)
    connect(&reply, &QNetworkReply::encrypted, this, [this, hasBody] { _step(!hasBody, false); });
#else
    static_cast<void>(hasBody);
#endif
    connect(&reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
      if (sent > 0) _step(sent == total, false);
    });
    connect(&reply, &QNetworkReply::requestSent, this, [this] { _step(true, false); });
    connect(&reply, &QNetworkReply::metaDataChanged, this, [this] { _step(true, true); });
    connect(&reply, &QNetworkReply::readyRead, this, [this] { _step(true, true); });
    connect(&reply, &QNetworkReply::finished, this, [this] {
      _finished = true;
      _wake();
    });
  }

  bool finished() const { return _finished || _reply.isFinished(); }
  bool headArrived() const {
    return _headArrived || _reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  }

  // The moment by which the exchange must have reached its next step before the head.
  Clock::time_point headDeadline(const ReplyLimits& limits) const {
    if (!_connected) return _started + limits.connect;
    if (!_sentAt) return _started + limits.send;
    return (limits.headFromSending ? *_sentAt : _started) + limits.head;
  }

  void arm(milliseconds wait) {
    _armed = true;
    _timer.start(std::max(wait, milliseconds(1)));
  }

  Q_SIGNAL void woke();

 private:
  // A later step implies the earlier ones: a head cannot come before the request went out.
  void _step(bool sent, bool head) {
    _connected = true;
    if ((sent || head) && !_sentAt) _sentAt = Clock::now();
    if (head) _headArrived = true;
    _wake();
  }

  void _wake() {
    if (!_armed) return;
    _armed = false;
    _timer.stop();
    emit woke();
  }

  QNetworkReply& _reply;
  Clock::time_point _started;
  bool _connected = false;
  std::optional<Clock::time_point> _sentAt;
  bool _headArrived = false;
  bool _finished = false;
  bool _armed = false;
  QTimer _timer;
};

TimedReply::TimedReply(QNetworkReply* reply, ReplyLimits limits, bool hasBody)
    : _limits(limits), _reply(reply, releaseReply) {
  _reply->setReadBufferSize(kReadBuffer);
  _watch = std::make_unique<ReplyWatch>(*_reply, hasBody);
}

TimedReply::~TimedReply() = default;

QNetworkReply& TimedReply::reply() const { return *_reply; }

int TimedReply::status() const {
  const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() ? status.toInt() : 0;
}

QCoro::Task<bool> TimedReply::head() {
  for (;;) {
    if (_watch->headArrived()) co_return true;
    if (_watch->finished()) co_return false;
    const auto left = _watch->headDeadline(_limits) - Clock::now();
    if (left <= Clock::duration::zero()) co_return false;
    _watch->arm(std::chrono::ceil<milliseconds>(left));
    co_await qCoro(_watch.get(), &ReplyWatch::woke);
  }
}

QCoro::Task<ReplyBody> TimedReply::body() {
  auto lastData = Clock::now();
  for (;;) {
    if (_take()) lastData = Clock::now();
    if (_received.size() > _limits.cap) co_return ReplyBody::tooLarge;
    if (_watch->finished() && _reply->bytesAvailable() <= 0) co_return ReplyBody::complete;
    const auto left = lastData + _limits.idle - Clock::now();
    if (left <= Clock::duration::zero()) co_return ReplyBody::late;
    _watch->arm(std::chrono::ceil<milliseconds>(left));
    co_await qCoro(_watch.get(), &ReplyWatch::woke);
  }
}

bool TimedReply::_take() {
  bool took = false;
  while (_reply->bytesAvailable() > 0 && _received.size() <= _limits.cap) {
    const auto room = static_cast<qint64>(_limits.cap + 1 - _received.size());
    const QByteArray piece = _reply->read(std::min({_reply->bytesAvailable(), room, kReadBuffer}));
    if (piece.isEmpty()) break;
    _received.append(piece.constData(), static_cast<std::size_t>(piece.size()));
    took = true;
  }
  return took;
}

bool fitsInHeader(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace vantle

#include "timed_reply.moc"
