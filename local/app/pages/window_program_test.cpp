// The built window program, started as a user starts it: on an X server of the test's own (Xvfb)
// with an empty data folder. The window is closed the way a window manager closes one, by the
// WM_DELETE_WINDOW message of the window-manager protocol.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/json.h"
#include "local/process/child_process.h"
#include "local/process/run_identity.h"
#include "local/render/caption_document.h"
#include "local/render/studio_document.h"
#include "local/store/intake.h"
#include "local/store/ledger.h"

namespace vantle {
namespace {

constexpr int kLimitMs = 60000;  // a limit on a hung child, not an expectation of speed

// An X server on a free display number, ended with the test.
class XServer {
 public:
  XServer() {
    _server.setProgram("Xvfb");
    // -displayfd: the server picks a free display and writes its number on standard output.
    _server.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    _server.start();
    while (_server.waitForReadyRead(kLimitMs)) {
      _out += _server.readAllStandardOutput();
      if (_out.contains('\n')) break;
    }
  }
  ~XServer() {
    _server.terminate();
    _server.waitForFinished(kLimitMs);
  }
  std::optional<QString> display() const {
    if (!_out.contains('\n')) return std::nullopt;
    return ":" + QString::fromLatin1(_out.trimmed());
  }

 private:
  QProcess _server;
  QByteArray _out;
};

struct Connection {
  explicit Connection(const QString& display)
      : connection(xcb_connect(display.toLatin1().constData(), nullptr)) {}
  ~Connection() { xcb_disconnect(connection); }
  bool ok() const { return xcb_connection_has_error(connection) == 0; }
  xcb_screen_t* screen() const { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data; }
  xcb_atom_t atom(const char* name) const {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  xcb_connection_t* connection;
};

std::string windowName(const Connection& x, xcb_window_t window) {
  auto cookie = xcb_get_property(x.connection, 0, window, XCB_ATOM_WM_NAME,
                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(x.connection, cookie, nullptr), &std::free);
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

bool viewable(const Connection& x, xcb_window_t window) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
      xcb_get_window_attributes_reply(x.connection, xcb_get_window_attributes(x.connection, window),
                                      nullptr),
      &std::free);
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The shown top-level windows with that title, oldest first.
std::vector<xcb_window_t> shownWindows(const Connection& x, const std::string& title) {
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, x.screen()->root), nullptr),
      &std::free);
  std::vector<xcb_window_t> shown;
  if (!tree) return shown;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
    if (windowName(x, children[index]) == title && viewable(x, children[index])) {
      shown.push_back(children[index]);
    }
  }
  return shown;
}

// The shown top-level window with that title, if there is one now.
std::optional<xcb_window_t> shownWindow(const Connection& x, const std::string& title) {
  const auto shown = shownWindows(x, title);
  if (shown.empty()) return std::nullopt;
  return shown.front();
}

void askToClose(const Connection& x, xcb_window_t window) {
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = x.atom("WM_PROTOCOLS");
  message.data.data32[0] = x.atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(x.connection);
}

// The program under test: the build's, or the copy VANTLE_WINDOW_PROGRAM names (the test of the
// installed tree runs this test against the installed program, with the build out of reach).
QString windowProgram() {
  const char* program = std::getenv("VANTLE_WINDOW_PROGRAM");
  if (program != nullptr && *program != '\0') return QString::fromLocal8Bit(program);
  return VANTLE_BIN_DIR "/vantle";
}

// The environment of a user with a home of the test's own and `data` as the data folder.
QProcessEnvironment userEnvironment(const QTemporaryDir& root, const QString& display,
                                    const QString& data) {
  QDir().mkpath(root.filePath("run"));
  QFile::setPermissions(root.filePath("run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"WAYLAND_DISPLAY", "VANTLE_TEST_HARNESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    env.remove(name);
  }
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("VANTLE_DATA_DIR", data);
  env.insert("HOME", root.path());
  env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
  env.insert("XDG_CONFIG_HOME", root.filePath("config"));
  env.insert("XDG_CACHE_HOME", root.filePath("cache"));
  return env;
}

// Waits until `ready` holds, or the limit passes, or `program` ends; whether it held.
bool waitFor(const QProcess& program, const std::function<bool()>& ready) {
  for (int waited = 0; waited < kLimitMs && program.state() == QProcess::Running; waited += 20) {
    if (ready()) return true;
    QThread::msleep(20);
  }
  return ready();
}

// Starts the program on an empty data folder with the test's environment changed by `adjust`,
// waits for its window to map, closes it and expects a clean end.
void showAndClose(const std::function<void(QProcessEnvironment&)>& adjust) {
  XServer server;
  const auto display = server.display();
  ASSERT_TRUE(display) << "Xvfb did not start";
  QTemporaryDir root;
  const QString data = root.filePath("data");
  QProcessEnvironment env = userEnvironment(root, *display, data);
  adjust(env);
  QProcess vantle;
  vantle.setProcessEnvironment(env);
  vantle.start(windowProgram(), {});
  ASSERT_TRUE(vantle.waitForStarted(kLimitMs));

  Connection x(*display);
  ASSERT_TRUE(x.ok());
  std::optional<xcb_window_t> window;
  waitFor(vantle, [&] { return (window = shownWindow(x, "Vantle")).has_value(); });
  ASSERT_TRUE(window) << "no window; errors: " << vantle.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(data + "/vantle.sqlite"));
  EXPECT_EQ(vantle.state(), QProcess::Running);
  // A data folder the program made is the user's only.
  EXPECT_EQ(std::filesystem::status(data.toStdString()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  askToClose(x, *window);
  ASSERT_TRUE(vantle.waitForFinished(kLimitMs));
  const std::string errors = vantle.readAllStandardError().toStdString();
  EXPECT_EQ(vantle.exitStatus(), QProcess::NormalExit) << errors;
  EXPECT_EQ(vantle.exitCode(), 0) << errors;
  EXPECT_TRUE(QFile::exists(data + "/vantle.sqlite"));
}

TEST(WindowProgramTest, StartsOnAnEmptyDataFolderShowsTheWindowAndEndsWhenItCloses) {
  showAndClose([](QProcessEnvironment&) {});
}

// A system language the window has no texts for: the program falls back to English. From the X
// server the test sees only the window (its title is the same in every language), so this checks
// that the program starts, maps its window and ends cleanly under that locale.
TEST(WindowProgramTest, AGermanLocaleStartsTheWindowAndEndsCleanly) {
  showAndClose([](QProcessEnvironment& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
    env.insert("LANG", "de_DE.UTF-8");
  });
}

// Two starts on one data folder: the second says so in a dialog and ends when it is closed; one
// main window stays.
TEST(WindowProgramTest, TwoStartsOnOneDataFolderMapOneMainWindow) {
  XServer server;
  const auto display = server.display();
  ASSERT_TRUE(display) << "Xvfb did not start";
  QTemporaryDir root;
  const QString data = root.filePath("data");
  const QProcessEnvironment env = userEnvironment(root, *display, data);
  Connection x(*display);
  ASSERT_TRUE(x.ok());
  QProcess first;
  first.setProcessEnvironment(env);
  first.start(windowProgram(), {});
  ASSERT_TRUE(first.waitForStarted(kLimitMs));
  ASSERT_TRUE(waitFor(first, [&] { return shownWindows(x, "Vantle").size() == 1; }))
      << first.readAllStandardError().toStdString();
  const xcb_window_t main = shownWindows(x, "Vantle").front();

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(windowProgram(), {});
  ASSERT_TRUE(second.waitForStarted(kLimitMs));
  ASSERT_TRUE(waitFor(second, [&] { return shownWindows(x, "Vantle").size() == 2; }))
      << second.readAllStandardError().toStdString();
  for (const xcb_window_t window : shownWindows(x, "Vantle")) {
    if (window != main) askToClose(x, window);
  }
  ASSERT_TRUE(second.waitForFinished(kLimitMs));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_EQ(shownWindows(x, "Vantle"), std::vector<xcb_window_t>{main});
  askToClose(x, main);
  ASSERT_TRUE(first.waitForFinished(kLimitMs));
  EXPECT_EQ(first.exitCode(), 0);
}

// A store that is no store: the program shows its dialog instead of ending without a word, and
// closing the dialog (quitting) leaves the file as it was.
TEST(WindowProgramTest, ACorruptStoreShowsTheDialogAndStaysOnDisk) {
  XServer server;
  const auto display = server.display();
  ASSERT_TRUE(display) << "Xvfb did not start";
  QTemporaryDir root;
  const QString data = root.filePath("data");
  ASSERT_TRUE(QDir().mkpath(data));
  const QByteArray garbage(6000, 'g');
  {
    QFile store(data + "/vantle.sqlite");
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(garbage);
  }
  Connection x(*display);
  ASSERT_TRUE(x.ok());
  QProcess vantle;
  vantle.setProcessEnvironment(userEnvironment(root, *display, data));
  vantle.start(windowProgram(), {});
  ASSERT_TRUE(vantle.waitForStarted(kLimitMs));
  std::optional<xcb_window_t> dialog;
  waitFor(vantle, [&] { return (dialog = shownWindow(x, "Vantle")).has_value(); });
  ASSERT_TRUE(dialog) << vantle.readAllStandardError().toStdString();
  EXPECT_EQ(vantle.state(), QProcess::Running);
  askToClose(x, *dialog);
  ASSERT_TRUE(vantle.waitForFinished(kLimitMs));
  EXPECT_EQ(vantle.exitCode(), 1);
  QFile store(data + "/vantle.sqlite");
  ASSERT_TRUE(store.open(QIODevice::ReadOnly));
  EXPECT_EQ(store.readAll(), garbage);
}

// A moving picture of `seconds`, big enough that its render takes a while.
void makeClip(const std::filesystem::path& path, int seconds) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {
      "-nostdin", "-v",      "error",      "-y",
      "-f",       "lavfi",   "-i",         "testsrc2=s=640x360:r=30:d=" + std::to_string(seconds),
      "-c:v",     "libx264", "-preset",    "ultrafast",
      "-pix_fmt", "yuv420p", path.string()};
  request.timeLimit = std::chrono::seconds(60);
  const auto result = runProcessSync(request);
  ASSERT_TRUE(result.succeeded()) << result.standardError;
}

// The states of the jobs, read from the store file as another program would.
std::vector<std::string> jobStates(const std::string& store, const std::vector<std::string>& ids) {
  std::vector<std::string> states;
  try {
    SQLite::Database db = Ledger::readOnly(store);
    for (const auto& id : ids) {
      SQLite::Statement row(db, "SELECT state FROM jobs WHERE id = ?");
      row.bind(1, id);
      states.push_back(row.executeStep() ? row.getColumn(0).getString() : "");
    }
  } catch (const std::exception&) {
    states.assign(ids.size(), "");
  }
  return states;
}

// The window is killed while it exports two clips; at its next start the export goes on and
// both movies come out, nothing stays "rendering". A job another live program renders on the
// same store (this test's process stands for it) is left to it.
TEST(WindowProgramTest, AnExportKilledWithItsWindowGoesOnAtTheNextStart) {
  XServer server;
  const auto display = server.display();
  ASSERT_TRUE(display) << "Xvfb did not start";
  QTemporaryDir root;
  const QString data = root.filePath("data");
  const std::filesystem::path folder = data.toStdString();
  const std::string store = (folder / "vantle.sqlite").string();
  std::vector<std::string> jobs;
  std::string other;
  {
    Ledger ledger = Ledger::file(store);
    Intake intake(ledger);
    Json document = Json::parse(defaultCaptionSpec());
    document["texts"] = Json::array({captionDocument("Kept going", "outline")});
    for (const char* name : {"a.mp4", "b.mp4"}) {
      const auto clip = std::filesystem::path(root.path().toStdString()) / name;
      makeClip(clip, 8);
      intake.addUpload(static_cast<std::int64_t>(std::filesystem::file_size(clip)), name,
                       clip.string());
    }
    intake.saveSpec(encodeJson(document));
    intake.submit();
    for (const auto& job : intake.jobs()) jobs.push_back(job.id);
    const auto clip = std::filesystem::path(root.path().toStdString()) / "c.mp4";
    makeClip(clip, 1);
    intake.addUpload(1, "c.mp4", clip.string());
    intake.saveSpec(encodeJson(document));
    intake.submit();
    other = intake.jobs().back().id;
    // The jobs were queued by a run that has ended: the window takes them up as it starts.
    const RunIdentity self = thisRun();
    SQLite::Statement left(ledger.database(),
                           "UPDATE jobs SET run_pid = ?, run_started = ? WHERE id IN (?, ?)");
    left.bind(1, static_cast<int64_t>(self.pid));
    left.bind(2, static_cast<int64_t>(self.startTime + 1));
    left.bind(3, jobs[0]);
    left.bind(4, jobs[1]);
    left.exec();
    SQLite::Statement live(ledger.database(),
                           "UPDATE jobs SET state = 'rendering', run_pid = ?, run_started = ? "
                           "WHERE id = ?");
    live.bind(1, static_cast<int64_t>(self.pid));
    live.bind(2, static_cast<int64_t>(self.startTime));
    live.bind(3, other);
    live.exec();
  }
  const QProcessEnvironment env = userEnvironment(root, *display, data);
  {
    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.start(windowProgram(), {});
    ASSERT_TRUE(killed.waitForStarted(kLimitMs));
    ASSERT_TRUE(waitFor(killed, [&] { return jobStates(store, jobs)[0] == "rendering"; }))
        << killed.readAllStandardError().toStdString();
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(kLimitMs));
  }
  ASSERT_NE(jobStates(store, jobs), (std::vector<std::string>{"ready", "ready"}))
      << "the export ended before the kill";

  QProcess again;
  again.setProcessEnvironment(env);
  again.start(windowProgram(), {});
  ASSERT_TRUE(again.waitForStarted(kLimitMs));
  EXPECT_TRUE(waitFor(again, [&] {
    return jobStates(store, jobs) == std::vector<std::string>{"ready", "ready"};
  })) << again.readAllStandardError().toStdString();
  EXPECT_EQ(jobStates(store, {other}), std::vector<std::string>{"rendering"});
  for (const auto& id : jobs) {
    EXPECT_GT(std::filesystem::file_size(folder / "exports" / (id + ".mp4")), 1000u);
    EXPECT_FALSE(std::filesystem::exists(folder / "exports" / (id + ".mp4.writing")));
  }
  again.kill();
  again.waitForFinished(kLimitMs);
}

}  // namespace
}  // namespace vantle
