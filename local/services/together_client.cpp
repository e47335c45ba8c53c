/*
 * Talks to the chat API over HTTP and turns its JSON replies into plain values. A call builds its
 * request, goes through _send to exchange(), and has the returned text parsed and checked step by
 * step. exchange() owns the whole network side and returns a body only once it has arrived
 * complete, within the cap and as valid UTF-8. Problems found along the way, from a bad key to a
 * misshapen answer, end in a TogetherFailure without detail. No state is shared between calls,
 * since each exchange has its own network manager.
 */
#include "local/services/together_client.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <utility>

#include "local/channel/json.h"
#include "local/services/timed_reply.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {

namespace {

// Drops every connection of the exchange at once on every path: the reply first (aborted when it
// is still running), then the manager's connection cache.
struct ExchangeParts {
  std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
  std::unique_ptr<TimedReply> reply;

  ExchangeParts() = default;
  ExchangeParts(const ExchangeParts&) = delete;
  ExchangeParts& operator=(const ExchangeParts&) = delete;
  ~ExchangeParts() {
    // The manager is the reply's parent, so the reply must be deleted while the manager still
    // exists. Being declared first, the manager is destroyed last.
    reply.reset();
    manager->clearConnectionCache();
  }
};

QNetworkRequest buildRequest(const std::string& url, const std::string& key, bool withBody) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  // The key must never travel to another host, so a redirect is an answer, not a hop.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // HTTP/1.1 reports each step of the exchange (request sent, head, body) that the limits need.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // The value goes into the header as it stands, so the key must have passed fitsInHeader()
  // before, as exchange() ensures.
  request.setRawHeader("authorization", QByteArray::fromStdString("Bearer " + key));
  if (withBody) request.setRawHeader("content-type", "application/json; charset=utf-8");
  return request;
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle at the first wait.
QCoro::Task<std::string> exchange(std::string url, TogetherLimits limits, std::string key,
                                  std::string method, std::optional<std::string> body) {
  // Comes before any network object exists, so a key such as "a\nb" never reaches a request.
  if (!fitsInHeader(key)) throw TogetherFailure();
  ExchangeParts parts;
  const QByteArray payload = body ? QByteArray::fromStdString(*body) : QByteArray();
  // Connect and open both count from the start, so the connection can never be given longer than
  // the whole sending: 20 s and 30 s give 20 s, but an open limit of 5 s would cut connect to 5 s
  // too. The `true` makes the head limit start once the request is out, so a slow upload does not
  // use it up.
  const ReplyLimits replyLimits{std::min(limits.connect, limits.open),
                                limits.open,
                                limits.head,
                                true,
                                limits.chunk,
                                kTogetherReplyCap};
  parts.reply = std::make_unique<TimedReply>(
      parts.manager->sendCustomRequest(buildRequest(url, key, body.has_value()),
                                       QByteArray::fromStdString(method), payload),
      replyLimits, body.has_value());
  TimedReply& reply = *parts.reply;
  const bool head = co_await reply.head();
  // A failed status is refused at its head, without waiting for its body.
  if (!head || reply.status() > 299) throw TogetherFailure();
  const ReplyBody read = co_await reply.body();
  if (read != ReplyBody::complete) throw TogetherFailure();
  // ReplyBody::complete says only that the reply has ended and its bytes were read. A connection
  // dropped in mid-body also ends the reply, and shows up in error().
  if (reply.reply().error() != QNetworkReply::NoError || reply.status() == 0) {
    throw TogetherFailure();
  }
  if (!isValidUtf8(reply.received())) throw TogetherFailure();
  co_return std::move(reply.received());
}

Json parseJson(const std::string& text) {
  try {
    return readJsonOrThrow(text);
  } catch (const Json::exception&) {
    throw TogetherFailure();
  }
}

std::string textForm(const Json& value) {
  // A string is taken without its JSON quotes, while other values become their JSON text: "cat"
  // gives cat, and 42 gives 42.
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
  // An entry without a type gets an empty kind, matches no fragment and is kept. The fragments are
  // searched anywhere in the lower-cased type, so "Text-Embedding" is dropped because of "embed".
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
    // Roles follow from the position alone: 0 is user, 1 assistant, 2 user. The caller must pass
    // the messages in that order, beginning with the user's.
    message["role"] = i % 2 == 0 ? "user" : "assistant";
    // Only a first message with images takes the list form: with two images its content has three
    // parts, the text and then the images in their given order. Other messages keep a plain
    // string. Without any message the images are not sent.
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

// Describes the wanted answer as a JSON schema, with title and caption both declared and required
// for a publication. The bounds, such as 3 to 10 tags or 120 characters for a title, are asked of
// the model here; parseAnswer() checks types, not these bounds.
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
  // Together with `required`, this asks for exactly the listed fields and no others.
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
  // The emptiness check must come before front(), which is undefined on an empty array.
  if (choices == reply.end() || !choices->is_array() || choices->empty()) throw TogetherFailure();
  const Json& choice = choices->front();
  if (!choice.is_object()) throw TogetherFailure();
  const auto message = choice.find("message");
  if (message == choice.end() || !message->is_object()) throw TogetherFailure();
  const auto reason = choice.find("finish_reason");
  // "length" means the answer hit the token limit, so its JSON is likely cut off in the middle. A
  // missing or null reason is accepted.
  if (reason != choice.end() && *reason == "length") throw TogetherFailure();
  const auto content = message->find("content");
  // Missing content is passed on as empty text for parseAnswer() to judge, whereas content of
  // another type, null included, fails at once.
  if (content == message->end()) return std::string();
  if (!content->is_string()) throw TogetherFailure();
  return content->get<std::string>();
}

std::optional<std::string> optionalText(const Json& answer, const char* key) {
  const auto value = answer.find(key);
  // A missing, null or non-text value counts as absent, so a publication answer without a title
  // still succeeds and leaves the field empty.
  if (value == answer.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Models like to wrap their JSON in a fenced block; the fence goes, the text stays untouched.
GeneratedAnswer parseAnswer(const std::string& content) {
  // Trimming first puts a fence at the very start and end, where the checks below look for it.
  std::string text = trimUnicodeWhiteSpace(content);
  // The longer prefix has to be tried first: removing just the three backticks would leave "json"
  // in front of the object. For "```json\n{}\n```" this leaves "\n{}\n```", the closing fence goes
  // next, and the second trim leaves "{}".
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
  // Tags that are not strings are kept as text rather than refused, so [1, "sea"] gives "1" and
  // "sea".
  for (const auto& tag : *tags) result.tags.push_back(textForm(tag));
  result.title = optionalText(answer, "title");
  result.caption = optionalText(answer, "caption");
  return result;
}

}  // namespace

// Paths are appended as they are and begin with a slash, so the base URL must not end in one.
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
  // Accepts both a bare array and an object holding the array under "data". The pointer refers
  // into `reply`, which has to stay alive until the loop is done.
  const Json* list = &reply;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data == reply.end()) throw TogetherFailure();
    list = &*data;
  }
  if (!list->is_array()) throw TogetherFailure();
  std::vector<std::string> ids;
  for (const auto& entry : *list) {
    // Indexing a const object by a missing key is undefined, so isUsableModel() must confirm the
    // id first. Entries it rejects are skipped without failing the call.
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
  // Two layers of JSON are opened here: the service's reply first, then the message text inside
  // it, which is itself a JSON object written by the model.
  co_return parseAnswer(choiceContent(parseJson(text)));
}

}  // namespace vantle
