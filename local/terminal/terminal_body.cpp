/*
 * Drains a device into a size-limited buffer and decodes the bytes once the stream has ended.
 * terminalBody() loops: it takes what is buffered, stops if the stream is over and empty, and
 * otherwise sleeps until StreamWatch signals or the idle time left runs out. An exception on the
 * way, whether from the limit, the clock or the decoding, reaches one handler that cancels the
 * stream and rethrows.
 */
#include "local/terminal/terminal_body.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QIODevice>
#include <QNetworkReply>

#include "local/terminal/terminal_failure.h"
#include "local/text/utf8.h"

namespace vantle {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr qint64 kPiece = 64 * 1024;

// Turns every sign of progress on a stream (new data, the end of its data) into one signal that
// the reading loop can await with a time limit.
class StreamWatch : public QObject {
  Q_OBJECT

 public:
  explicit StreamWatch(QIODevice& stream) : _stream(stream) {
    connect(&stream, &QIODevice::readyRead, this, &StreamWatch::moved);
    connect(&stream, &QIODevice::readChannelFinished, this, &StreamWatch::_end);
    connect(&stream, &QIODevice::aboutToClose, this, &StreamWatch::_end);
    if (auto* reply = qobject_cast<QNetworkReply*>(&stream)) {
      connect(reply, &QNetworkReply::finished, this, &StreamWatch::_end);
    }
    if (auto* socket = qobject_cast<QAbstractSocket*>(&stream)) {
      connect(socket, &QAbstractSocket::disconnected, this, &StreamWatch::_end);
    }
  }

  // True when nothing more will come (what is buffered may still be read).
  bool ended() const {
    if (auto* reply = qobject_cast<QNetworkReply*>(&_stream)) return reply->isFinished();
    if (!_stream.isSequential()) return _stream.atEnd();
    if (auto* socket = qobject_cast<QAbstractSocket*>(&_stream)) {
      return socket->state() == QAbstractSocket::UnconnectedState;
    }
    return _ended || !_stream.isOpen();
  }

 signals:
  void moved();

 private:
  // The flag is set before the signal, so a loop woken by it already sees the end.
  void _end() {
    _ended = true;
    emit moved();
  }

  QIODevice& _stream;
  bool _ended = false;
};

// Moves what the stream holds now into `body`; false when it had nothing.
bool takeAvailable(QIODevice& stream, TerminalBodyBuffer& body) {
  bool took = false;
  while (stream.bytesAvailable() > 0 || (!stream.isSequential() && !stream.atEnd())) {
    const QByteArray piece = stream.read(kPiece);
    if (piece.isEmpty()) {
      // A file that is not at its end yet yields nothing has failed to read; a sequential device
      // may just have nothing now.
      if (!stream.isSequential()) throw TerminalFailure("file_access_failed");
      break;
    }
    body.append(std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())));
    took = true;
  }
  return took;
}

void cancel(QIODevice& stream) {
  if (auto* reply = qobject_cast<QNetworkReply*>(&stream)) {
    reply->abort();
  } else {
    stream.close();
  }
}

}  // namespace

void TerminalBodyBuffer::append(std::string_view piece) {
  // _bytes never outgrows _limit, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
  // held, a piece of 2 fits and one of 3 is refused unappended.
  if (piece.size() > _limit - _bytes.size()) throw TerminalFailure("request_too_large");
  _bytes.append(piece);
}

Json TerminalBodyBuffer::decode() const {
  if (!isValidUtf8(_bytes)) throw TerminalFailure("invalid_json");
  try {
    return readJsonOrThrow(_bytes);
  } catch (const Json::exception&) {
    throw TerminalFailure("invalid_json");
  }
}

QCoro::Task<Json> terminalBody(QIODevice& stream, std::chrono::milliseconds idleLimit) {
  TerminalBodyBuffer body;
  try {
    if (!stream.isOpen() || !stream.isReadable()) throw TerminalFailure("file_access_failed");
    StreamWatch watch(stream);
    auto lastData = SteadyClock::now();
    for (;;) {
      if (takeAvailable(stream, body)) lastData = SteadyClock::now();
      // The end counts only with nothing left buffered; bytes that arrived together with the
      // closing signal are still taken.
      if (watch.ended() && stream.bytesAvailable() <= 0) break;
      // Rounded up: 0.4 ms left waits 1 ms, where truncation to 0 would count as expired.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(lastData + idleLimit - SteadyClock::now());
      if (left <= std::chrono::milliseconds::zero()) throw TerminalFailure("operation_failed");
      co_await qCoro(&watch, &StreamWatch::moved, left);
    }
    co_return body.decode();
  } catch (...) {
    cancel(stream);
    throw;
  }
}

}  // namespace vantle

#include "terminal_body.moc"
