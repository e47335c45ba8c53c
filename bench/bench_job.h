#pragma once

// What the benchmarks that run whole terminal jobs share: a private home for the job's process
// and its children, the job's verdict, and the figures' arithmetic (bench/figures.h).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "local/channel/json.h"
#include "local/terminal/terminal_config.h"

namespace vantle::bench {

// The job's settings come from its own file, never from the shell or the desktop.
inline std::vector<std::string> shellSettings() {
  std::vector<std::string> names = terminalVariables();
  names.push_back("VT_API_TOKEN");
  return names;
}

// Home, data and XDG folders inside the bench's folder, for this process and its children.
inline void privateHome(const std::filesystem::path& root) {
  const std::vector<std::pair<const char*, const char*>> folders = {
      {"HOME", "home"},
      {"VANTLE_DATA_DIR", "data"},
      {"XDG_DATA_HOME", "xdg/data"},
      {"XDG_CONFIG_HOME", "xdg/config"},
      {"XDG_CACHE_HOME", "xdg/cache"},
      {"XDG_STATE_HOME", "xdg/state"},
      {"XDG_RUNTIME_DIR", "xdg/runtime"}};
  for (const auto& [name, folder] : folders) {
    const std::filesystem::path path = root / folder;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv(name, path.c_str(), 1);
  }
  for (const auto& name : shellSettings()) unsetenv(name.c_str());
}

// Whether a job's manifest says it completed.
inline bool completed(const std::string& manifest) {
  const Json parsed = Json::parse(manifest, nullptr, false);
  return parsed.is_object() && parsed.value("status", "") == "completed";
}

}  // namespace vantle::bench
