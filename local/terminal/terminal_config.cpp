/*
 * Builds the settings of terminal mode in layers, each written over the one before: the built-in
 * caption document, then the desktop store's document and defaults, then the environment's values.
 * The desktop layer is read only when there is neither a ".env" file nor a known process variable.
 * The layers meet in `spec`, which has to stay a JSON object because later steps set its keys by
 * name. The awaitable loader runs all of this away from the calling thread.
 */
#include "local/terminal/terminal_config.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "local/render/caption_document.h"
#include "local/render/studio_design.h"
#include "local/store/desktop_store.h"
#include "local/terminal/terminal_config_worker.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_input_files.h"
#include "local/terminal/terminal_paths.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

std::string currentFolder() { return fs::current_path().string(); }

// ---- desktop store ----

void readNewestDocument(DesktopStoreReader& store, TerminalConfig& config) {
  const auto text = store.newestDocument();
  if (!text) return;
  Json document = readJsonOrThrow(*text);
  // Valid JSON such as `[1]` is refused too, since the steps after this one set keys by name.
  if (!document.is_object()) throw TerminalFailure("invalid_json");
  // This replaces the built-in document instead of merging into it, so its own texts stay and a
  // key it lacks is not filled in, apart from the design block.
  config.spec = std::move(document);
}

void readDefaults(DesktopStoreReader& store, TerminalConfig& config) {
  DesktopDefaults defaults = store.defaults();
  // Has to come after the document is read: a default of "high" wins over a document's "medium",
  // and in the other order the document would replace it.
  if (defaults.outputQuality) config.spec["quality"] = *defaults.outputQuality;
  if (!defaults.logo) return;
  config.logoName = std::move(defaults.logo->name);
  config.logoBytes = std::move(defaults.logo->bytes);
}

// Looks for the mark under the id in the document's `logo.assetId`, so it needs the desktop
// document in `spec`; a missing or oddly typed part leaves the path unset.
void readMarkPath(DesktopStoreReader& store, TerminalConfig& config) {
  const auto logo = config.spec.find("logo");
  if (logo == config.spec.end() || !logo->is_object()) return;
  const auto assetId = logo->find("assetId");
  if (assetId == logo->end() || !assetId->is_string()) return;
  if (auto path = store.markFile(assetId->get<std::string>())) config.markPath = std::move(path);
}

// Reads what terminal mode borrows from the desktop application. The connection is read-only and
// creates and migrates nothing; it closes when this returns, also on a failure.
DesktopAiChoice readDesktopStore(const std::string& path, TerminalConfig& config) {
  DesktopStoreReader store(path);
  readNewestDocument(store, config);
  readDefaults(store, config);
  readMarkPath(store, config);
  return store.aiChoice();
}

// ---- the document ----

const std::string* valueOf(const TerminalValues& values, const std::string& name) {
  // Null means the name is absent, while a name set to nothing gives a pointer to an empty string.
  // The pointer aims into the map and lasts only as long as that entry.
  const auto found = values.find(name);
  return found == values.end() ? nullptr : &found->second;
}

void applyEnvironment(TerminalConfig& config) {
  const auto design = config.spec.find("design");
  const Json ownDesign =
      design != config.spec.end() && design->is_object() ? *design : Json::object();
  config.spec["design"] = mergeTerminalSpec(designDefaults(), ownDesign);
  for (const auto& [name, key] :
       {std::pair{"VT_ASPECT", "aspect"}, std::pair{"VT_QUALITY", "quality"},
        std::pair{"VT_LOCALE", "locale"}}) {
    if (const auto* value = valueOf(config.values, name)) config.spec[key] = *value;
  }
  if (const auto* caption = valueOf(config.values, "VT_CAPTION_TEXT")) {
    const auto* style = valueOf(config.values, "VT_CAPTION_STYLE");
    // An empty caption clears the texts, an absent one leaves them alone, and a style without a
    // caption changes nothing.
    config.spec["texts"] =
        caption->empty() ? Json::array()
                         : Json::array({captionDocument(*caption, style ? *style : "classic")});
  }
}

}  // namespace

const std::vector<std::string>& terminalVariables() {
  static const std::vector<std::string> names = {
      "VT_TOGETHER_API_KEY", "TOGETHER_API_KEY", "VT_AI_MODEL",       "VT_AI_LENGTH",
      "VT_OUTPUT_DIR",       "VT_ASPECT",        "VT_QUALITY",        "VT_LOCALE",
      "VT_CAPTION_TEXT",     "VT_CAPTION_STYLE", "VT_WATERMARK_PATH", "VT_TEXT_MODE",
      "VT_API_PORT",         "VT_API_TOKEN",     "VT_YOUTUBE_SESSION"};
  return names;
}

TerminalConfig TerminalConfig::load(const std::optional<std::string>& envOption,
                                    const std::string& desktopStorePath) {
  const std::string current = currentFolder();
  const std::string envFile = envOption ? terminalPath(*envOption, current) : current + "/.env";
  const bool envExists = fs::exists(envFile);
  if (envOption && !envExists) throw TerminalFailure("env_not_found");

  TerminalValues process;
  for (const auto& name : terminalVariables()) {
    // A variable set to an empty string counts as set, which is enough to keep the desktop store
    // out.
    if (const char* value = std::getenv(name.c_str())) process[name] = value;
  }

  TerminalConfig config;
  config.fromEnvironment = envExists || !process.empty();
  if (envExists) config.values = parseTerminalEnv(terminalEnvText(envFile));
  for (auto& [name, value] : process) config.values[name] = std::move(value);

  config.spec = readJsonOrThrow(defaultCaptionSpec());
  config.spec["texts"] = Json::array();
  DesktopAiChoice desktop;
  if (!config.fromEnvironment && !desktopStorePath.empty() && fs::exists(desktopStorePath)) {
    desktop = readDesktopStore(desktopStorePath, config);
  }
  // Runs after the store is read, because the desktop document replaces `spec` as a whole.
  applyEnvironment(config);

  config.baseFolder = envExists ? fs::path(envFile).parent_path().string() : current;
  const auto* model = valueOf(config.values, "VT_AI_MODEL");
  config.aiModel = model ? std::optional<std::string>(*model) : desktop.model;
  const auto* length = valueOf(config.values, "VT_AI_LENGTH");
  config.aiLength = length ? *length : desktop.length;
  return config;
}

std::string TerminalConfig::output() const {
  const auto* folder = valueOf(values, "VT_OUTPUT_DIR");
  // With "movies" and a ".env" file in "/jobs", this gives "/jobs/movies"; an absolute folder
  // ignores the base.
  return terminalPath(folder ? *folder : "output", baseFolder);
}

std::string TerminalConfig::textMode() const {
  const auto* mode = valueOf(values, "VT_TEXT_MODE");
  return mode ? *mode : "auto";
}

QCoro::Task<TerminalConfig> loadTerminalConfig(std::optional<std::string> envOption,
                                               std::string desktopStorePath,
                                               std::chrono::milliseconds limit) {
  // Made before the await: GCC 12 mishandles temporaries built inside a co_await expression.
  std::function<TerminalConfig()> load = [envOption = std::move(envOption),
                                          desktopStorePath = std::move(desktopStorePath)] {
    // The strings are captured by value because the worker can go on running after the limit, when
    // the caller's are gone.
    return TerminalConfig::load(envOption, desktopStorePath);
  };
  co_return co_await runTerminalConfigWorker(std::move(load), limit);
}

std::unique_ptr<SecretStore> terminalSecretStore(const TerminalConfig& config,
                                                 HostChannel& channel) {
  if (!config.fromEnvironment) return std::make_unique<TerminalGuiSecrets>(channel);
  for (const char* name : {"VT_TOGETHER_API_KEY", "TOGETHER_API_KEY"}) {
    if (const auto* key = valueOf(config.values, name)) {
      return std::make_unique<MemorySecretStore>(*key);
    }
  }
  // No key at all is a valid answer here; the host's keyring is not asked instead.
  return std::make_unique<MemorySecretStore>(std::nullopt);
}

}  // namespace vantle
