#include "local/terminal/terminal_main.h"

#include <QCoro/QCoroSignal>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <utility>

#include "local/process/signal_watcher.h"
#include "local/store/store_failure_code.h"
#include "local/terminal/terminal_assets.h"
#include "local/terminal/terminal_client.h"
#include "local/terminal/terminal_failure.h"
#include "local/terminal/terminal_input_files.h"
#include "local/terminal/terminal_job.h"
#include "local/terminal/terminal_runner.h"
#include "local/terminal/terminal_service.h"

namespace vantle {
namespace {

constexpr std::string_view kUsage =
    "Vantle terminal API\n"
    "  vantle_api content041126.json [--env /path/to/.env]\n"
    "  vantle_api --serve [--port 48196] [--env /path/to/.env]\n"
    "  vantle_api --submit content041126.json --connection /path/to/connection.json [--wait]\n"
    "  vantle_api --doctor [--env /path/to/.env]\n"
    "  vantle_api --example\n"
    "  vantle_api --schema\n"
    "\n"
    "JSON paths are relative to the job file.\n"
    ".env (or --env) is authoritative; without it GUI settings and the system keyring are used.\n"
    "The local service uses a private connection file with a bearer token.\n"
    "Exit codes: 0 completed; 2 failed/partial job; 64 invalid request.\n";

constexpr const char* kDefaultPort = "48196";

bool isSingle(const TerminalCommand& command, std::string_view text) {
  return command.arguments.size() == 1 && command.arguments.front() == text;
}

// One compact JSON document on a line of its own, flushed at once: a client reading a pipe (the
// service's "listening" line) must not wait for a buffer to fill.
void writeLine(std::ostream& stream, const Json& value) {
  stream << value.dump() << '\n';
  stream.flush();
}

// A whole number, or "invalid_port"; the service checks the range.
int portNumber(const std::string& text) {
  std::size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
  const bool digits =
      text.size() > start &&
      std::all_of(text.begin() + start, text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw TerminalFailure("invalid_port");
  try {
    return std::stoi(text);
  } catch (const std::out_of_range&) {
    throw TerminalFailure("invalid_port");
  }
}

const std::string* valueOf(const std::map<std::string, std::string>& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// One run of terminal mode: the arguments, the streams, and the modes that need the
// configuration.
class TerminalRun {
 public:
  TerminalRun(HostChannel& host, const TerminalMainOptions& options)
      : _host(host),
        _out(options.out ? *options.out : std::cout),
        _err(options.err ? *options.err : std::cerr),
        _configLimit(options.configLimit) {}

  QCoro::Task<int> run(Json launch) {
    try {
      auto status = co_await _chosenMode(std::move(launch));
      co_return status;
    } catch (...) {
      _failure = std::current_exception();
    }
    // Outside the handler: nothing may be awaited there, and the line is written only once.
    writeLine(_out, Json{{"status", "failed"}, {"error", storeFailureCode(_failure)}});
    co_return kTerminalInvalidRequest;
  }

 private:
  void _event(const std::string& name) { writeLine(_err, Json{{"event", name}}); }

  QCoro::Task<int> _chosenMode(Json launch) {
    TerminalCommand command =
        terminalCommand(launch.at("arguments").get<std::vector<std::string>>());
    if (command.arguments.empty() || isSingle(command, "--help")) {
      _out << kUsage;
      _out.flush();
      co_return kTerminalSuccess;
    }
    if (isSingle(command, "--version")) {
      _out << kTerminalVersion << '\n';
      _out.flush();
      co_return kTerminalSuccess;
    }
    if (isSingle(command, "--example") || isSingle(command, "--schema")) {
      _out << terminalAsset(isSingle(command, "--schema") ? "job.schema.json"
                                                          : "content041126.json");
      _out.flush();
      co_return kTerminalSuccess;
    }

    _event("configuration_loading");
    const bool submit = command.arguments.front() == "--submit";
    std::string desktopStore;
    if (!submit || !command.options.contains("--connection")) {
      desktopStore = launch.at("guiDatabase").get<std::string>();
    }
    std::optional<std::string> envOption;
    if (const auto* env = valueOf(command.options, "--env")) envOption = *env;
    TerminalConfig config =
        co_await loadTerminalConfig(std::move(envOption), std::move(desktopStore), _configLimit);
    _event("configuration_ready");

    if (submit) {
      auto status = co_await _submit(command, config);
      co_return status;
    }
    auto status = co_await _configuredMode(command, config);
    co_return status;
  }

  QCoro::Task<int> _configuredMode(const TerminalCommand& command, const TerminalConfig& config) {
    TerminalRunner runner(config, _host, [this](const std::string& name) { _event(name); });
    if (isSingle(command, "--doctor")) {
      auto status = co_await _doctor(runner);
      co_return status;
    }
    if (isSingle(command, "--serve")) {
      auto status = co_await _serve(command, runner);
      co_return status;
    }
    if (command.arguments.size() == 1 && !command.arguments.front().starts_with("--")) {
      auto status = co_await _job(command.arguments.front(), runner);
      co_return status;
    }
    throw TerminalFailure("invalid_arguments");
  }

  QCoro::Task<int> _doctor(TerminalRunner& runner) {
    std::optional<std::string> key = co_await runner.secrets().read();
    Json report = Json::object();
    report["version"] = std::string(kTerminalVersion);
    report["settings_source"] = runner.config().fromEnvironment ? "environment" : "gui";
    report["ai_key_present"] = key.has_value() && !key->empty();
    report["output_directory"] = runner.config().output();
    writeLine(_out, report);
    co_return kTerminalSuccess;
  }

  // Serves until SIGINT or SIGTERM, then closes the service (the running job ends
  // "interrupted", the queue drains, the connection file goes) and ends with 0.
  QCoro::Task<int> _serve(const TerminalCommand& command, TerminalRunner& runner) {
    const TerminalConfig& config = runner.config();
    const std::string* portOption = valueOf(command.options, "--port");
    const std::string* portValue = portOption ? portOption : valueOf(config.values, "VT_API_PORT");
    const int port = portNumber(portValue ? *portValue : kDefaultPort);
    std::optional<std::string> token;
    if (const auto* given = valueOf(config.values, "VT_API_TOKEN")) token = *given;
    TerminalService service(runner, port, std::move(token), config.output());
    service.start();
    // Watching before the line goes out: a client that reads it and signals at once must reach
    // the close, not the default handler that would leave the connection file behind. Signals
    // during the close find nobody listening, so the close runs once.
    SignalWatcher stopSignals;
    Json listening = Json::object();
    listening["status"] = "listening";
    listening["origin"] = service.origin();
    listening["connection_file"] = service.connectionFile();
    listening["version"] = std::string(kTerminalVersion);
    writeLine(_out, listening);
    co_await qCoro(&stopSignals, &SignalWatcher::received);
    co_await service.close();
    co_return kTerminalSuccess;
  }

  QCoro::Task<int> _job(const std::string& argument, TerminalRunner& runner) {
    TerminalJob job = co_await terminalJobFile(argument);
    // Only while the job runs: the watcher gives the previous handlers back when it goes, on
    // every path out of here.
    SignalWatcher stopSignals;
    QObject::connect(&stopSignals, &SignalWatcher::received, [&runner] { runner.requestStop(); });
    TerminalResult result = co_await runner.run(std::move(job));
    writeLine(_out, result.manifest);
    co_return result.exitCode();
  }

  QCoro::Task<int> _submit(const TerminalCommand& command, const TerminalConfig& config) {
    auto status = co_await terminalSubmit(command.arguments, command.options, config, _out);
    co_return status;
  }

  HostChannel& _host;
  std::ostream& _out;
  std::ostream& _err;
  std::chrono::milliseconds _configLimit;
  std::exception_ptr _failure;
};

}  // namespace

std::string_view terminalUsage() { return kUsage; }

TerminalCommand terminalCommand(std::vector<std::string> arguments) {
  TerminalCommand command;
  for (const char* option : {"--env", "--port", "--connection"}) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end()) continue;
    if (found + 1 == arguments.end()) throw TerminalFailure("invalid_arguments");
    command.options[option] = *(found + 1);
    arguments.erase(found, found + 2);
  }
  command.arguments = std::move(arguments);
  return command;
}

QCoro::Task<int> terminalMain(HostChannel& host, Json launch, TerminalMainOptions options) {
  TerminalRun run(host, options);
  auto status = co_await run.run(std::move(launch));
  co_return status;
}

}  // namespace vantle
