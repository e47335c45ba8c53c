#include "local/services/together_client.h"

#include <QByteArray>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <utility>

#include "local/channel/json.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Follows one reply through its steps (connected, request sent, head, body pieces, finished) so
// the reading loop knows which time limit applies. Qt reports the connection only through the TLS
// handshake and the request only through its upload, so a request without a body counts as sent
// once it is connected, and a step that is never reported is implied by the next one.
// It wakes the reading loop at most once per arm(): on the next step or when the armed wait runs
// out. One wake per arm keeps at most one queued wake-up in flight, so none outlives the loop.
class ReplyWatch : public QObject {
  Q_OBJECT

 public:
  ReplyWatch(QNetworkReply* reply, const TogetherLimits& limits, bool hasBody)
      : _limits(limits), _started(Clock::now()) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &ReplyWatch::_wake);
#if QT_CONFIG(ssl)
    connect(reply, &QNetworkReply::encrypted, this, [this, hasBody] { _step(!hasBody, false); });
#endif
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
      if (sent > 0) _step(sent == total, false);
    });
    connect(reply, &QNetworkReply::requestSent, this, [this] { _step(true, false); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { _step(true, true); });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
      _step(true, true);
      _lastDataAt = Clock::now();
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
      _finished = true;
      _wake();
    });
  }

  bool finished() const { return _finished; }
  bool headArrived() const { return _headAt.has_value(); }

  // The moment by which the exchange must have reached its next step.
  Clock::time_point deadline() const {
    if (!_connected) return _started + std::min(_limits.connect, _limits.open);
    if (!_sentAt) return _started + _limits.open;
    if (!_headAt) return *_sentAt + _limits.head;
    return _lastDataAt + _limits.chunk;
  }

  void arm(milliseconds wait) {
    _armed = true;
    _timer.start(std::max(wait, milliseconds(1)));
  }

 signals:
  void woke();

 private:
  // A later step implies the earlier ones: a head cannot come before the request went out.
  void _step(bool sent, bool head) {
    const auto now = Clock::now();
    _connected = true;
    if ((sent || head) && !_sentAt) _sentAt = now;
    if (head && !_headAt) {
      _headAt = now;
      _lastDataAt = now;
    }
    _wake();
  }

  void _wake() {
    if (!_armed) return;
    _armed = false;
    _timer.stop();
    emit woke();
  }

  TogetherLimits _limits;
  Clock::time_point _started;
  bool _connected = false;
  std::optional<Clock::time_point> _sentAt;
  std::optional<Clock::time_point> _headAt;
  Clock::time_point _lastDataAt;
  bool _finished = false;
  bool _armed = false;
  QTimer _timer;
};

// Drops every connection of the exchange at once on every path: the watch first (so the abort
// below wakes nobody), then the reply, then the manager with its connection cache.
struct ExchangeParts {
  std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
  QNetworkReply* reply = nullptr;
  std::unique_ptr<ReplyWatch> watch;

  ExchangeParts() = default;
  ExchangeParts(const ExchangeParts&) = delete;
  ExchangeParts& operator=(const ExchangeParts&) = delete;
  ~ExchangeParts() {
    watch.reset();
    if (reply) {
      if (!reply->isFinished()) reply->abort();
      delete reply;
    }
    manager->clearConnectionCache();
  }
};

// A key is sent as a header value: a line break in it would write headers of its own.
bool fitsInHeader(const std::string& key) {
  return std::none_of(key.begin(), key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

QNetworkRequest buildRequest(const std::string& url, const std::string& key, bool withBody) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  // The key must never travel to another host, so a redirect is an answer, not a hop.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // HTTP/1.1 reports each step of the exchange (request sent, head, body) that the limits need.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setRawHeader("authorization", QByteArray::fromStdString("Bearer " + key));
  if (withBody) request.setRawHeader("content-type", "application/json; charset=utf-8");
  return request;
}

// Moves what the reply holds into `body`, refusing the reply as soon as it passes the cap.
void drain(QNetworkReply& reply, std::string& body) {
  while (reply.bytesAvailable() > 0) {
    const auto room = static_cast<qint64>(kTogetherReplyCap + 1 - body.size());
    const QByteArray piece = reply.read(std::min(reply.bytesAvailable(), room));
    if (piece.isEmpty()) break;
    body.append(piece.constData(), static_cast<std::size_t>(piece.size()));
    if (body.size() > kTogetherReplyCap) throw TogetherFailure();
  }
}

void refuseFailedStatus(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() > 299) throw TogetherFailure();
}

QCoro::Task<std::string> exchange(std::string url, TogetherLimits limits, std::string key,
                                  std::string method, std::optional<std::string> body) {
  if (!fitsInHeader(key)) throw TogetherFailure();
  ExchangeParts parts;
  const QByteArray payload = body ? QByteArray::fromStdString(*body) : QByteArray();
  parts.reply = parts.manager->sendCustomRequest(buildRequest(url, key, body.has_value()),
                                                 QByteArray::fromStdString(method), payload);
  // Qt would otherwise buffer the whole body itself before we could count it.
  parts.reply->setReadBufferSize(64 * 1024);
  parts.watch = std::make_unique<ReplyWatch>(parts.reply, limits, body.has_value());

  std::string received;
  for (;;) {
    drain(*parts.reply, received);
    if (parts.watch->headArrived()) refuseFailedStatus(*parts.reply);
    if (parts.watch->finished()) break;
    const auto left = parts.watch->deadline() - Clock::now();
    if (left <= Clock::duration::zero()) throw TogetherFailure();
    parts.watch->arm(std::chrono::ceil<milliseconds>(left));
    co_await qCoro(parts.watch.get(), &ReplyWatch::woke);
  }
  drain(*parts.reply, received);
  const QVariant status = parts.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (parts.reply->error() != QNetworkReply::NoError || !status.isValid()) throw TogetherFailure();
  refuseFailedStatus(*parts.reply);
  if (!isValidUtf8(received)) throw TogetherFailure();
  co_return received;
}

Json parseJson(const std::string& text) {
  try {
    return readJsonOrThrow(text);
  } catch (const Json::exception&) {
    throw TogetherFailure();
  }
}

std::string textForm(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string lowerCase(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

bool isUsableModel(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto id = entry.find("id");
  if (id == entry.end() || !id->is_string() || id->get<std::string>().empty()) return false;
  const auto type = entry.find("type");
  const std::string kind = type == entry.end() ? std::string() : lowerCase(textForm(*type));
  for (const char* fragment : {"image", "audio", "embed", "video", "moderation"}) {
    if (kind.find(fragment) != std::string::npos) return false;
  }
  return true;
}

Json messageList(const std::vector<std::string>& messages, const std::vector<std::string>& images) {
  Json list = Json::array();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Json message = Json::object();
    message["role"] = i % 2 == 0 ? "user" : "assistant";
    if (i == 0 && !images.empty()) {
      Json parts = Json::array();
      parts.push_back(Json{{"type", "text"}, {"text", messages[0]}});
      for (const auto& image : images) {
        Json url = Json::object();
        url["url"] = image;
        parts.push_back(Json{{"type", "image_url"}, {"image_url", url}});
      }
      message["content"] = std::move(parts);
    } else {
      message["content"] = messages[i];
    }
    list.push_back(std::move(message));
  }
  return list;
}

Json textProperty(std::optional<int> maxLength) {
  Json property = Json{{"type", "string"}, {"minLength", 1}};
  if (maxLength) property["maxLength"] = *maxLength;
  return property;
}

Json answerSchema(bool publication) {
  Json required = Json::array({"description", "tags"});
  Json properties = Json::object();
  properties["description"] = textProperty(std::nullopt);
  properties["tags"] = Json{
      {"type", "array"}, {"minItems", 3}, {"maxItems", 10}, {"items", textProperty(std::nullopt)}};
  if (publication) {
    required.push_back("title");
    required.push_back("caption");
    properties["title"] = textProperty(120);
    properties["caption"] = textProperty(1000);
  }
  Json schema = Json::object();
  schema["type"] = "object";
  schema["additionalProperties"] = false;
  schema["required"] = std::move(required);
  schema["properties"] = std::move(properties);
  Json format = Json::object();
  format["type"] = "json_schema";
  format["json_schema"] = Json{{"name", publication ? "publication_copy" : "description"},
                               {"schema", std::move(schema)}};
  return format;
}

Json completionRequest(const std::vector<std::string>& messages, const std::string& model,
                       int maxTokens, const std::vector<std::string>& images, bool publication) {
  Json request = Json::object();
  request["model"] = model;
  request["messages"] = messageList(messages, images);
  request["max_tokens"] = maxTokens;
  request["temperature"] = 0.2;
  // Only the recommended model is known to honour a schema and a disabled reasoning phase.
  if (model == kRecommendedModel) {
    request["reasoning"] = Json{{"enabled", false}};
    request["response_format"] = answerSchema(publication);
  }
  return request;
}

// The first choice's message text; a cut or misshapen reply is a failure.
std::string choiceContent(const Json& reply) {
  if (!reply.is_object()) throw TogetherFailure();
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) throw TogetherFailure();
  const Json& choice = choices->front();
  if (!choice.is_object()) throw TogetherFailure();
  const auto message = choice.find("message");
  if (message == choice.end() || !message->is_object()) throw TogetherFailure();
  const auto reason = choice.find("finish_reason");
  if (reason != choice.end() && *reason == "length") throw TogetherFailure();
  const auto content = message->find("content");
  if (content == message->end()) return std::string();
  if (!content->is_string()) throw TogetherFailure();
  return content->get<std::string>();
}

std::optional<std::string> optionalText(const Json& answer, const char* key) {
  const auto value = answer.find(key);
  if (value == answer.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Models like to wrap their JSON in a fenced block; the fence goes, the text stays untouched.
GeneratedAnswer parseAnswer(const std::string& content) {
  std::string text = trimUnicodeWhiteSpace(content);
  if (text.starts_with("```json")) text.erase(0, 7);
  if (text.starts_with("```")) text.erase(0, 3);
  if (text.ends_with("```")) text.erase(text.size() - 3);
  const Json answer = parseJson(trimUnicodeWhiteSpace(text));
  if (!answer.is_object()) throw TogetherFailure();
  const auto description = answer.find("description");
  const auto tags = answer.find("tags");
  if (description == answer.end() || !description->is_string()) throw TogetherFailure();
  if (tags == answer.end() || !tags->is_array()) throw TogetherFailure();
  GeneratedAnswer result;
  result.description = description->get<std::string>();
  for (const auto& tag : *tags) result.tags.push_back(textForm(tag));
  result.title = optionalText(answer, "title");
  result.caption = optionalText(answer, "caption");
  return result;
}

}  // namespace

TogetherClient::TogetherClient(std::string baseUrl, TogetherLimits limits)
    : _baseUrl(std::move(baseUrl)), _limits(limits) {}

QCoro::Task<std::string> TogetherClient::_send(std::string key, std::string method,
                                               std::string path,
                                               std::optional<std::string> body) const {
  // Everything the exchange needs is copied now, so it never reaches back into this client.
  return exchange(_baseUrl + path, _limits, std::move(key), std::move(method), std::move(body));
}

QCoro::Task<std::vector<std::string>> TogetherClient::models(std::string key) const {
  const Json reply = parseJson(co_await _send(std::move(key), "GET", "/models"));
  const Json* list = &reply;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data == reply.end()) throw TogetherFailure();
    list = &*data;
  }
  if (!list->is_array()) throw TogetherFailure();
  std::vector<std::string> ids;
  for (const auto& entry : *list) {
    if (isUsableModel(entry)) ids.push_back(entry["id"].get<std::string>());
  }
  co_return ids;
}

QCoro::Task<GeneratedAnswer> TogetherClient::complete(std::string key,
                                                      std::vector<std::string> messages,
                                                      std::string model, int maxTokens,
                                                      std::vector<std::string> images,
                                                      bool publication) const {
  std::string request;
  try {
    request = completionRequest(messages, model, maxTokens, images, publication).dump();
  } catch (const Json::exception&) {
    throw TogetherFailure();  // a message that is not UTF-8 cannot be sent as JSON
  }
  const std::string text =
      co_await _send(std::move(key), "POST", "/chat/completions", std::move(request));
  co_return parseAnswer(choiceContent(parseJson(text)));
}

}  // namespace vantle

#include "together_client.moc"
