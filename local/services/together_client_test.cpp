#include "local/services/together_client.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "local/channel/json.h"
#include "local/channel/run_to_end.h"
#include "local/testing/spin.h"

namespace vantle {
namespace {

using std::chrono::milliseconds;

using testing::spin;

// What the loopback service answers on one path.
struct Scripted {
  Scripted() = default;
  Scripted(int status, std::string body,
           std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::size_t> declaredLength;  // a Content-Length other than the body's
  bool silent = false;                        // read the request, never answer
  bool hold = false;                          // keep the connection open after writing
};

struct Received {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A small HTTP/1.1 server on 127.0.0.1 that answers as the AI service would, from a script.
class LoopbackService {
 public:
  // A crowded service never accepts, and its queue of waiting connections is already full, so
  // the system drops every further attempt to connect.
  explicit LoopbackService(bool crowded = false) {
    if (crowded) _server.setListenBacklogSize(0);
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    if (crowded) {
      _server.pauseAccepting();
      for (auto& filler : _fillers) {
        filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, _server.serverPort());
      }
      spin(milliseconds(100));
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, _server.serverPort());
      EXPECT_FALSE(probe.waitForConnected(200)) << "the system still accepts connections";
    }
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) _serve(socket);
    });
  }

  std::string baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + "/v1";
  }
  void script(const std::string& path, Scripted reply) { _scripts[path] = std::move(reply); }
  const std::vector<Received>& received() const { return _received; }
  int openConnections() const { return _open; }

 private:
  void _serve(QTcpSocket* socket) {
    ++_open;
    auto buffer = std::make_shared<std::string>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
      --_open;
      socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll().toStdString());
      const auto end = buffer->find("\r\n\r\n");
      if (end == std::string::npos) return;
      Received request = _parseHead(buffer->substr(0, end));
      const std::size_t length = request.headers.count("content-length")
                                     ? std::stoul(request.headers["content-length"])
                                     : 0;
      if (buffer->size() < end + 4 + length) return;
      request.body = buffer->substr(end + 4, length);
      buffer->clear();
      _received.push_back(request);
      _answer(socket, request.path);
    });
  }

  static Received _parseHead(const std::string& head) {
    Received request;
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
      auto stop = head.find("\r\n", start);
      if (stop == std::string::npos) stop = head.size();
      const std::string line = head.substr(start, stop - start);
      start = stop + 2;
      if (first) {
        const auto a = line.find(' ');
        const auto b = line.find(' ', a + 1);
        request.method = line.substr(0, a);
        request.path = line.substr(a + 1, b - a - 1);
        first = false;
        continue;
      }
      const auto colon = line.find(':');
      std::string name = QString::fromStdString(line.substr(0, colon)).toLower().toStdString();
      request.headers[name] =
          QString::fromStdString(line.substr(colon + 1)).trimmed().toStdString();
    }
    return request;
  }

  void _answer(QTcpSocket* socket, const std::string& path) {
    const auto found = _scripts.find(path);
    Scripted reply = found == _scripts.end() ? Scripted{404, "{}"} : found->second;
    if (reply.silent) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(reply.declaredLength.value_or(reply.body.size())) +
           "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += reply.hold ? "\r\n" : "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out.data(), static_cast<qint64>(out.size()));
    if (!reply.hold) socket->disconnectFromHost();
  }

  QTcpServer _server;
  std::map<std::string, Scripted> _scripts;
  std::vector<Received> _received;
  int _open = 0;
  std::array<std::unique_ptr<QTcpSocket>, 2> _fillers;
};

// Limits short enough for a stalled test to end quickly, long enough for loopback traffic.
constexpr TogetherLimits kTestLimits{milliseconds(3000), milliseconds(3000), milliseconds(3000),
                                     milliseconds(3000)};

std::string completion(const Json& content, const char* finishReason = "stop") {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = content;
  Json choice = Json::object();
  choice["index"] = 0;
  choice["message"] = message;
  choice["finish_reason"] = finishReason;
  return Json{{"id", "cmpl-1"}, {"choices", Json::array({choice})}}.dump();
}

TEST(TogetherClient, ListsUsableModelsFromEitherReplyShape) {
  const std::string entries = R"([
    {"id": "meta/llama-chat", "type": "chat"},
    {"id": "bge-large", "type": "Embedding"},
    {"id": "flux", "type": "IMAGE"},
    {"id": "", "type": "chat"},
    {"id": 5, "type": "chat"},
    "loose text",
    {"id": "no-type"},
    {"id": "whisper", "type": "audio-transcription"},
    {"id": "guard", "type": "Moderation"},
    {"id": "veo", "type": "video"},
    {"id": "Qwen/Qwen3.5-9B", "type": "language"},
    {"id": "odd-type", "type": 7}
  ])";
  const std::vector<std::string> expected = {"meta/llama-chat", "no-type", "Qwen/Qwen3.5-9B",
                                             "odd-type"};
  for (const std::string& body : {entries, R"({"object": "list", "data": )" + entries + "}"}) {
    LoopbackService service;
    service.script("/v1/models", {200, body});
    TogetherClient client(service.baseUrl(), kTestLimits);
    EXPECT_EQ(runToEnd(client.models("test-key-123")), expected) << body;
    ASSERT_EQ(service.received().size(), 1u);
    const Received& request = service.received()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer test-key-123");
    EXPECT_EQ(request.headers.count("content-type"), 0u);
    EXPECT_TRUE(request.body.empty());
  }
}

TEST(TogetherClient, JudgesTheShapeOfTheModelList) {
  struct Case {
    std::string body;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"{}", true},
      {"[1, 2]", false},
      {"[]", false},
      {R"({"data": []})", false},
      {R"({"data": {}})", true},
      {"\"models\"", true},
      {"not json", true},
      {"", true},
  };
  LoopbackService service;
  TogetherClient client(service.baseUrl(), kTestLimits);
  for (const auto& c : cases) {
    service.script("/v1/models", {200, c.body});
    if (c.fails) {
      EXPECT_THROW(runToEnd(client.models("k")), TogetherFailure) << c.body;
    } else {
      EXPECT_TRUE(runToEnd(client.models("k")).empty()) << c.body;
    }
  }
}

TEST(TogetherClient, FailsOnStatusesAboveTwoHundredNinetyNineAndFollowsNoRedirect) {
  for (int status : {300, 301, 302, 307, 401, 404, 429, 500}) {
    LoopbackService service;
    service.script("/v1/models", {status, "[]", {{"Location", "/v1/elsewhere"}}});
    service.script("/v1/elsewhere", {200, R"([{"id": "stolen"}])"});
    TogetherClient client(service.baseUrl(), kTestLimits);
    EXPECT_THROW(runToEnd(client.models("secret-key")), TogetherFailure) << status;
    ASSERT_EQ(service.received().size(), 1u) << status;
    EXPECT_EQ(service.received()[0].path, "/v1/models");
  }
}

TEST(TogetherClient, AcceptsAReplyOfExactlyTheCapAndRefusesOneByteMore) {
  LoopbackService service;
  TogetherClient client(service.baseUrl(), kTestLimits);
  const std::string atCap = "[" + std::string(kTogetherReplyCap - 2, ' ') + "]";
  service.script("/v1/models", {200, atCap});
  EXPECT_TRUE(runToEnd(client.models("k")).empty());
  service.script("/v1/models", {200, "[" + std::string(kTogetherReplyCap - 1, ' ') + "]"});
  EXPECT_THROW(runToEnd(client.models("k")), TogetherFailure);
}

TEST(TogetherClient, StopsReadingAsSoonAsTheCapIsPassed) {
  LoopbackService service;
  // One byte over the cap arrives, and the service claims far more is coming and holds on.
  Scripted huge{200, std::string(kTogetherReplyCap + 1, ' ')};
  huge.declaredLength = 50 * kTogetherReplyCap;
  huge.hold = true;
  service.script("/v1/models", huge);
  TogetherClient client(service.baseUrl(), {milliseconds(5000), milliseconds(5000),
                                            milliseconds(5000), milliseconds(5000)});
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(runToEnd(client.models("k")), TogetherFailure);
  EXPECT_LT(clock.elapsed(), 2500);
  spin(milliseconds(100));
  EXPECT_EQ(service.openConnections(), 0);  // the client dropped its connection
}

TEST(TogetherClient, TimesOutAtEachStepOfTheExchange) {
  // Each step's own limit is short; every other limit is ten times longer.
  const TogetherLimits limits{milliseconds(300), milliseconds(3000), milliseconds(300),
                              milliseconds(300)};
  Scripted silent;
  silent.silent = true;
  Scripted partial{200, "[{\"id\": \"a\"}"};
  partial.declaredLength = 1000;
  partial.hold = true;
  struct Case {
    const char* name;
    bool crowded;
    Scripted reply;
    bool post;
  };
  const std::vector<Case> cases = {
      {"connection never stands", true, Scripted{200, "[]"}, false},
      {"no head after the request", false, silent, true},
      {"body stops", false, partial, false},
  };
  for (const auto& c : cases) {
    LoopbackService service(c.crowded);
    service.script("/v1/models", c.reply);
    service.script("/v1/chat/completions", c.reply);
    TogetherClient client(service.baseUrl(), limits);
    QElapsedTimer clock;
    clock.start();
    if (c.post) {
      EXPECT_THROW(runToEnd(client.complete("k", {"m"}, "some/model", 10)), TogetherFailure)
          << c.name;
    } else {
      EXPECT_THROW(runToEnd(client.models("k")), TogetherFailure) << c.name;
    }
    EXPECT_GE(clock.elapsed(), 250) << c.name;
    EXPECT_LT(clock.elapsed(), 2500) << c.name;
    spin(milliseconds(100));
    EXPECT_EQ(service.openConnections(), 0) << c.name;
  }
}

TEST(TogetherClient, FailsWhenNothingListensOrTheReplyIsNotUtf8) {
  std::string closedUrl;
  {
    LoopbackService gone;
    closedUrl = gone.baseUrl();
  }
  EXPECT_THROW(runToEnd(TogetherClient(closedUrl, kTestLimits).models("k")), TogetherFailure);

  LoopbackService service;
  service.script("/v1/models", {200, "[{\"id\": \"caf\xC3\"}]"});
  EXPECT_THROW(runToEnd(TogetherClient(service.baseUrl(), kTestLimits).models("k")),
               TogetherFailure);
}

TEST(TogetherClient, NeverSendsAKeyThatWouldBreakTheHeader) {
  LoopbackService service;
  service.script("/v1/models", {200, "[]"});
  TogetherClient client(service.baseUrl(), kTestLimits);
  const std::vector<std::string> keys = {"abc\r\nx-injected: 1", std::string("abc\0def", 7),
                                         "abc\tkey"};
  for (const auto& key : keys) {
    try {
      runToEnd(client.models(key));
      ADD_FAILURE() << "accepted a key with a control character";
    } catch (const TogetherFailure& failure) {
      EXPECT_EQ(std::string(failure.what()).find("abc"), std::string::npos);
    }
  }
  EXPECT_TRUE(service.received().empty());
}

TEST(TogetherClient, SendsCompletionRequestsExactlyAsSpecified) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> images;
    std::string model;
    bool publication;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"two messages, plain model",
       {"first", "second"},
       {},
       "meta-llama/Llama-3.3-70B-Instruct-Turbo",
       false,
       R"({"model":"meta-llama/Llama-3.3-70B-Instruct-Turbo","messages":[)"
       R"({"role":"user","content":"first"},{"role":"assistant","content":"second"}],)"
       R"("max_tokens":256,"temperature":0.2})"},
      {"three messages with images, recommended id in other case",
       {"look", "answer", "again"},
       {"data:image/png;base64,AAAA", "file:///tmp/frame-2.png"},
       "qwen/qwen3.5-9b",
       true,
       R"({"model":"qwen/qwen3.5-9b","messages":[{"role":"user","content":[)"
       R"({"type":"text","text":"look"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
       R"({"type":"image_url","image_url":{"url":"file:///tmp/frame-2.png"}}]},)"
       R"({"role":"assistant","content":"answer"},{"role":"user","content":"again"}],)"
       R"("max_tokens":256,"temperature":0.2})"},
      {"recommended model, description",
       {"Write \"this\""},
       {},
       "Qwen/Qwen3.5-9B",
       false,
       R"({"model":"Qwen/Qwen3.5-9B","messages":[{"role":"user","content":"Write \"this\""}],)"
       R"("max_tokens":256,"temperature":0.2,"reasoning":{"enabled":false},)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"description",)"
       R"("schema":{"type":"object","additionalProperties":false,)"
       R"("required":["description","tags"],"properties":{)"
       R"("description":{"type":"string","minLength":1},)"
       R"("tags":{"type":"array","minItems":3,"maxItems":10,)"
       R"("items":{"type":"string","minLength":1}}}}}}})"},
      {"recommended model, publication",
       {"Пиши"},
       {},
       "Qwen/Qwen3.5-9B",
       true,
       R"({"model":"Qwen/Qwen3.5-9B","messages":[{"role":"user","content":"Пиши"}],)"
       R"("max_tokens":256,"temperature":0.2,"reasoning":{"enabled":false},)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"publication_copy",)"
       R"("schema":{"type":"object","additionalProperties":false,)"
       R"("required":["description","tags","title","caption"],"properties":{)"
       R"("description":{"type":"string","minLength":1},)"
       R"("tags":{"type":"array","minItems":3,"maxItems":10,)"
       R"("items":{"type":"string","minLength":1}},)"
       R"("title":{"type":"string","minLength":1,"maxLength":120},)"
       R"("caption":{"type":"string","minLength":1,"maxLength":1000}}}}}})"},
  };
  LoopbackService service;
  service.script("/v1/chat/completions",
                 {200, completion(R"({"description": "d", "tags": ["a", "b", "c"]})")});
  TogetherClient client(service.baseUrl(), kTestLimits);
  for (const auto& c : cases) {
    runToEnd(client.complete("key-42", c.messages, c.model, 256, c.images, c.publication));
    const Received& request = service.received().back();
    EXPECT_EQ(request.method, "POST") << c.name;
    EXPECT_EQ(request.headers.at("authorization"), "Bearer key-42") << c.name;
    EXPECT_EQ(request.headers.at("content-type"), "application/json; charset=utf-8") << c.name;
    EXPECT_EQ(request.body, c.expected) << c.name;
  }
}

TEST(TogetherClient, ParsesTheModelsAnswer) {
  struct Case {
    const char* name;
    std::string content;
    std::string description;
    std::vector<std::string> tags;
    std::optional<std::string> title;
    std::optional<std::string> caption;
  };
  const std::vector<Case> cases = {
      {"fenced json",
       "```json\n{\"description\": \" A day \", \"tags\": [\"sea\"]}\n```",
       " A day ",
       {"sea"},
       std::nullopt,
       std::nullopt},
      {"plain fence",
       "```\n{\"description\": \"x\", \"tags\": []}```",
       "x",
       {},
       std::nullopt,
       std::nullopt},
      {"bare with blanks",
       " \n {\"description\": \"x\", \"tags\": [1, \"b\", true, null]} \t",
       "x",
       {"1", "b", "true", "null"},
       std::nullopt,
       std::nullopt},
      {"publication keys",
       R"({"description": "x", "tags": ["a"], "title": "Beach", "caption": "Sun"})",
       "x",
       {"a"},
       "Beach",
       "Sun"},
      {"non-text title",
       R"({"description": "x", "tags": [], "title": 5, "caption": null})",
       "x",
       {},
       std::nullopt,
       std::nullopt},
  };
  LoopbackService service;
  TogetherClient client(service.baseUrl(), kTestLimits);
  for (const auto& c : cases) {
    service.script("/v1/chat/completions", {200, completion(c.content)});
    const GeneratedAnswer answer = runToEnd(client.complete("k", {"m"}, "some/model", 100));
    EXPECT_EQ(answer.description, c.description) << c.name;
    EXPECT_EQ(answer.tags, c.tags) << c.name;
    EXPECT_EQ(answer.title, c.title) << c.name;
    EXPECT_EQ(answer.caption, c.caption) << c.name;
  }
}

TEST(TogetherClient, RefusesCutOrMisshapenCompletions) {
  const std::string good = R"({"description": "x", "tags": ["a", "b", "c"]})";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut at the token limit", completion(good, "length")},
      {"no choices", R"({"choices": []})"},
      {"choices not a list", R"({"choices": {}})"},
      {"choice without message", R"({"choices": [{"finish_reason": "stop"}]})"},
      {"message not an object", R"({"choices": [{"message": "hi"}]})"},
      {"content missing", R"({"choices": [{"message": {"role": "assistant"}}]})"},
      {"content null", completion(nullptr)},
      {"content not json", completion("Here is your description: a day at sea.")},
      {"content a list", completion(R"(["description", "tags"])")},
      {"description not text", completion(R"({"description": 3, "tags": []})")},
      {"tags not a list", completion(R"({"description": "x", "tags": "a, b"})")},
      {"tags missing", completion(R"({"description": "x"})")},
      {"reply not json", "<html>busy</html>"},
      {"reply a list", "[]"},
  };
  LoopbackService service;
  TogetherClient client(service.baseUrl(), kTestLimits);
  for (const auto& [name, body] : cases) {
    service.script("/v1/chat/completions", {200, body});
    EXPECT_THROW(runToEnd(client.complete("k", {"m"}, "some/model", 100)), TogetherFailure) << name;
  }
}

}  // namespace
}  // namespace vantle
