#pragma once

// A stand-in for the AI text service on 127.0.0.1, for the tests of the AI desk, the publication
// texts and the jobs that ask for them. Header only: the test binaries that use it link Qt Network.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "local/channel/json.h"

namespace vantle::testing {

struct Reply {
  int status = 200;
  std::string body;
};

// The AI service on 127.0.0.1: a model list (`models`, or `listModels`) and a queue of chat
// completion replies (an empty queue answers 500). Every request is recorded.
class AiServiceStandIn {
 public:
  explicit AiServiceStandIn(Reply models = {200, "[]"}) : _models(std::move(models)) {
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) _serve(socket);
    });
  }

  std::string baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + "/v1";
  }
  void models(Reply reply) { _models = std::move(reply); }
  void listModels(const std::vector<std::string>& ids) { _models = modelList(ids); }
  static Reply modelList(const std::vector<std::string>& ids) {
    Json data = Json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"type", "chat"}});
    return {200, Json{{"data", data}}.dump()};
  }
  void queueCompletion(Reply reply) { _completions.push_back(std::move(reply)); }
  const std::vector<std::string>& paths() const { return _paths; }
  std::vector<Json> completionRequests() const {
    std::vector<Json> out;
    for (std::size_t i = 0; i < _paths.size(); ++i) {
      if (_paths[i] == "/v1/chat/completions") out.push_back(Json::parse(_bodies[i]));
    }
    return out;
  }

 private:
  void _serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<std::string>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll().toStdString());
      const auto end = buffer->find("\r\n\r\n");
      if (end == std::string::npos) return;
      const std::string head =
          QString::fromStdString(buffer->substr(0, end)).toLower().toStdString();
      std::size_t length = 0;
      if (const auto at = head.find("content-length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 15));
      if (buffer->size() < end + 4 + length) return;
      const auto first = head.find(' ');
      const std::string path = head.substr(first + 1, head.find(' ', first + 1) - first - 1);
      _paths.push_back(path);
      _bodies.push_back(buffer->substr(end + 4, length));
      buffer->clear();
      _answer(socket, path);
    });
  }

  void _answer(QTcpSocket* socket, const std::string& path) {
    Reply reply{404, "{}"};
    if (path == "/v1/models") reply = _models;
    if (path == "/v1/chat/completions") {
      reply = {500, "{}"};
      if (!_completions.empty()) {
        reply = _completions.front();
        _completions.pop_front();
      }
    }
    const std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                            " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                            reply.body;
    socket->write(out.data(), static_cast<qint64>(out.size()));
    socket->disconnectFromHost();
  }

  QTcpServer _server;
  Reply _models;
  std::deque<Reply> _completions;
  std::vector<std::string> _paths;
  std::vector<std::string> _bodies;
};

// `count` words of filler: "sunny beach beach ...".
inline std::string beachWords(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? "sunny" : " beach";
  return text;
}

// A chat completion whose message is the JSON answer the description writers ask for.
inline Reply completionAnswer(const std::string& description, const std::vector<std::string>& tags,
                              const std::string& title = "Generated title") {
  const Json content = {{"description", description}, {"tags", tags}, {"title", title}};
  const Json message = {{"role", "assistant"}, {"content", content.dump()}};
  return {
      200,
      Json{{"choices", Json::array({{{"message", message}, {"finish_reason", "stop"}}})}}.dump()};
}

}  // namespace vantle::testing
