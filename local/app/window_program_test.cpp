// The built window program, started as a user starts it: on an X server of the test's own (Xvfb)
// with an empty data folder. The window is closed the way a window manager closes one, by the
// WM_DELETE_WINDOW message of the window-manager protocol.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// The shown top-level window with that title, if there is one now.
std::optional<xcb_window_t> shownWindow(const Connection& x, const std::string& title) {
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, x.screen()->root), nullptr),
      &std::free);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
    if (windowName(x, children[index]) == title && viewable(x, children[index])) {
      return children[index];
    }
  }
  return std::nullopt;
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

// Starts the program on an empty data folder with the test's environment changed by `adjust`,
// waits for its window to map, closes it and expects a clean end.
void showAndClose(const std::function<void(QProcessEnvironment&)>& adjust) {
  XServer server;
  const auto display = server.display();
  ASSERT_TRUE(display) << "Xvfb did not start";
  QTemporaryDir root;
  const QString data = root.filePath("data");
  ASSERT_TRUE(QDir().mkpath(data));
  ASSERT_TRUE(QDir().mkpath(root.filePath("run")));
  QFile::setPermissions(root.filePath("run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"WAYLAND_DISPLAY", "VANTLE_TEST_HARNESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    env.remove(name);
  }
  env.insert("DISPLAY", *display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("VANTLE_DATA_DIR", data);
  env.insert("HOME", root.path());
  env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
  env.insert("XDG_CONFIG_HOME", root.filePath("config"));
  env.insert("XDG_CACHE_HOME", root.filePath("cache"));
  adjust(env);
  QProcess vantle;
  vantle.setProcessEnvironment(env);
  vantle.start(windowProgram(), {});
  ASSERT_TRUE(vantle.waitForStarted(kLimitMs));

  Connection x(*display);
  ASSERT_TRUE(x.ok());
  std::optional<xcb_window_t> window;
  for (int waited = 0; waited < kLimitMs && !window && vantle.state() == QProcess::Running;
       waited += 50) {
    window = shownWindow(x, "Vantle");
    if (!window) QThread::msleep(50);
  }
  ASSERT_TRUE(window) << "no window; errors: " << vantle.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(data + "/vantle.sqlite"));
  EXPECT_EQ(vantle.state(), QProcess::Running);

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

}  // namespace
}  // namespace vantle
