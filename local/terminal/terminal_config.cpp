#include "local/terminal/terminal_config.h"

#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "local/render/caption_document.h"
#include "local/render/studio_defaults.h"
#include "local/store/desktop_store.h"
#include "local/store/ledger.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_input_files.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// ---- .env text ----

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// A bare value ends before the first run of white space that is followed by "#".
std::string bareValue(const std::string& value) {
  const std::u32string points = decodeUtf8(value);
  std::size_t i = 0;
  while (i < points.size()) {
    if (!isUnicodeWhiteSpace(points[i])) {
      ++i;
      continue;
    }
    const std::size_t runStart = i;
    while (i < points.size() && isUnicodeWhiteSpace(points[i])) ++i;
    if (i < points.size() && points[i] == U'#') {
      return trimUnicodeWhiteSpace(encodeUtf8(std::u32string_view(points).substr(0, runStart)));
    }
  }
  return value;
}

std::string decodeValue(const std::string& value) {
  if (!value.empty() && value.front() == '"') {
    try {
      const Json decoded = readJsonOrThrow(value);
      if (decoded.is_string()) return decoded.get<std::string>();
    } catch (const Json::exception&) {
    }
    throw TerminalFailure("invalid_env");
  }
  if (!value.empty() && value.front() == '\'') {
    if (value.size() < 2 || value.back() != '\'') throw TerminalFailure("invalid_env");
    return value.substr(1, value.size() - 2);
  }
  return bareValue(value);
}

// NAME = value, with white space allowed around "=".
std::pair<std::string, std::string> assignment(const std::string& line) {
  std::size_t end = 0;
  if (line.empty() || !isNameStart(line[0])) throw TerminalFailure("invalid_env");
  while (end < line.size() && isNameChar(line[end])) ++end;
  const std::string rest = trimUnicodeWhiteSpace(std::string_view(line).substr(end));
  if (rest.empty() || rest.front() != '=') throw TerminalFailure("invalid_env");
  return {line.substr(0, end), trimUnicodeWhiteSpace(std::string_view(rest).substr(1))};
}

// ---- files ----

std::string currentFolder() { return fs::current_path().string(); }

std::string withoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string normalised(const fs::path& path) {
  return withoutTrailingSeparator(fs::absolute(path).lexically_normal().string());
}

// A "file:" URI names a local file only without a host (or with "localhost"). The path is taken
// from its percent-encoded form so that file names that are not UTF-8 keep their bytes.
std::string fileUriPath(const std::string& uri) {
  const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "file") throw TerminalFailure("invalid_path");
  if (!url.host().isEmpty() && url.host() != "localhost") throw TerminalFailure("invalid_path");
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
  const std::string path = QByteArray::fromPercentEncoding(encoded).toStdString();
  // "%00" would smuggle a NUL past the check on the raw text.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    throw TerminalFailure("invalid_path");
  }
  return normalised(path);
}

// ---- desktop store ----

void readNewestDocument(DesktopStoreReader& store, TerminalConfig& config) {
  const auto text = store.newestDocument();
  if (!text) return;
  Json document = readJsonOrThrow(*text);
  if (!document.is_object()) throw TerminalFailure("invalid_json");
  config.spec = std::move(document);
}

void readDefaults(DesktopStoreReader& store, TerminalConfig& config) {
  DesktopDefaults defaults = store.defaults();
  if (defaults.outputQuality) config.spec["quality"] = *defaults.outputQuality;
  if (!defaults.logo) return;
  config.logoName = std::move(defaults.logo->name);
  config.logoBytes = std::move(defaults.logo->bytes);
}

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
    config.spec["texts"] =
        caption->empty() ? Json::array()
                         : Json::array({captionDocument(*caption, style ? *style : "classic")});
  }
}

// ---- the worker ----

// The loader's own pool, never destroyed: a pool's destructor (and the application's, for the
// global pool) waits for every running task, and a worker stuck on a blocked store must not keep
// the process from exiting.
QThreadPool& loaderPool() {
  static QThreadPool* pool = new QThreadPool();
  return *pool;
}

struct LoadOutcome {
  std::optional<TerminalConfig> config;
  std::exception_ptr error;
};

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
  return std::make_unique<MemorySecretStore>(std::nullopt);
}

QCoro::Task<TerminalConfig> runTerminalConfigWorker(std::function<TerminalConfig()> load,
                                                    std::chrono::milliseconds limit) {
  // The worker shares nothing with the event loop: it gets its own copy of the function and hands
  // back a value (or the failure) that is copied out here.
  QFuture<LoadOutcome> future = QtConcurrent::run(&loaderPool(), [load = std::move(load)] {
    LoadOutcome outcome;
    try {
      outcome.config = load();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  QFutureWatcher<LoadOutcome> watcher;
  watcher.setFuture(future);
  if (!future.isFinished()) {
    co_await qCoro(&watcher, &QFutureWatcherBase::finished, limit);
    if (!future.isFinished()) throw TerminalFailure("configuration_access_required");
  }
  LoadOutcome outcome = future.result();
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.config);
}

TerminalValues parseTerminalEnv(std::string_view text) {
  if (!isValidUtf8(text)) throw TerminalFailure("invalid_env");
  TerminalValues values;
  for (const auto raw : splitLines(text)) {
    std::string line = trimUnicodeWhiteSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trimUnicodeWhiteSpace(std::string_view(line).substr(7));
    auto [name, value] = assignment(line);
    values[name] = decodeValue(value);
  }
  return values;
}

std::string terminalPath(const std::string& path, const std::string& base) {
  if (path.empty() || path.find('\0') != std::string::npos) throw TerminalFailure("invalid_path");
  if (path.starts_with("file:")) return fileUriPath(path);
  if (path.front() == '/') return normalised(path);
  return normalised(fs::path(base) / path);
}

}  // namespace vantle
