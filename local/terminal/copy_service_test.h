#pragma once

// The AI text service on 127.0.0.1 for the tests of publication texts and of the jobs that ask for
// them: it lists one model and answers chat completions from a queue the test fills.

#include <string>

#include "local/channel/json.h"
#include "local/testing/ai_service_stand_in.h"

namespace vantle::testing {

// The model the service lists unless told otherwise: the recommended one.
inline constexpr const char* kCopyServiceModel = "Qwen/Qwen3.5-9B";

// The AI service listing the recommended model.
class CopyService : public AiServiceStandIn {
 public:
  CopyService() : AiServiceStandIn(modelList({kCopyServiceModel})) {}
};

// A chat completion whose content is the model's publication answer.
inline Reply completion(const Json& content) {
  const Json message = {{"role", "assistant"}, {"content", content.dump()}};
  return {
      200,
      Json{{"choices", Json::array({{{"message", message}, {"finish_reason", "stop"}}})}}.dump()};
}

}  // namespace vantle::testing
