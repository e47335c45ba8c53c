#pragma once

// The one client of the Together AI inference API (version 1): the models a key may use, and one
// chat completion whose answer is a small JSON object. It keeps no state between calls and never
// stores, logs or reports the key; every service-side failure is the one TogetherFailure.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/render/generated_answer.h"

namespace vantle {

// The service's HTTPS origin; the client talks to its "/v1" API.
inline constexpr std::string_view kTogetherApiBase = "https://api.together.xyz";
inline constexpr std::string_view kTogetherBaseUrl = "https://api.together.xyz/v1";

// The model the application recommends; only it is asked for a schema-bound answer.
inline constexpr std::string_view kRecommendedModel = "Qwen/Qwen3.5-9B";

// Replies are buffered in memory, so anything larger is refused while it is still arriving.
inline constexpr std::size_t kTogetherReplyCap = 1'048'576;

// Carries no detail on purpose: callers turn it into their own codes, and nothing about the
// exchange (least of all the key) can leak through it.
class TogetherFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "together_failure"; }
};

// Time limits of one exchange. The defaults are the product's; tests pass short ones.
struct TogetherLimits {
  std::chrono::milliseconds connect{20'000};  // until the connection stands
  std::chrono::milliseconds open{30'000};     // until the request has been sent
  std::chrono::milliseconds head{60'000};     // from the sent request to the response head
  std::chrono::milliseconds chunk{60'000};    // between two pieces of the body
};

class TogetherClient {
 public:
  explicit TogetherClient(std::string baseUrl = std::string(kTogetherBaseUrl),
                          TogetherLimits limits = {});

  const std::string& baseUrl() const { return _baseUrl; }

  // The usable model ids in the order of the service's reply (an empty list is a valid answer).
  QCoro::Task<std::vector<std::string>> models(std::string key) const;

  // One chat completion. Messages alternate user, assistant, user...; the images (data or file
  // URLs, sent unchanged) go with the first message. `publication` asks for title and caption.
  QCoro::Task<GeneratedAnswer> complete(std::string key, std::vector<std::string> messages,
                                        std::string model, int maxTokens,
                                        std::vector<std::string> images = {},
                                        bool publication = false) const;

 private:
  // One HTTP exchange on a fresh HTTP client; the reply body as text.
  QCoro::Task<std::string> _send(std::string key, std::string method, std::string path,
                                 std::optional<std::string> body = std::nullopt) const;

  std::string _baseUrl;
  TogetherLimits _limits;
};

}  // namespace vantle
