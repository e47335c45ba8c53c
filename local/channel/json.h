#pragma once

#include <nlohmann/json.hpp>

namespace vantle {

// Key order is part of many of our formats (canonical documents, render map, manifest), so every
// JSON value of the application keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

}  // namespace vantle
