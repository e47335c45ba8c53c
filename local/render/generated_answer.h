#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantle {

// One answer of the AI description service, as it came: the description texts judge and clean
// it, so it lives below the client that fetches it.
struct GeneratedAnswer {
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> title;
  std::optional<std::string> caption;
};

}  // namespace vantle
