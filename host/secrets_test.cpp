// The keyring needs a Secret Service of its own for these tests: keyring_test.sh runs this binary
// once inside a private D-Bus session with an unlocked gnome-keyring (VANTLE_KEYRING_TEST=session)
// and once with the session bus pointing nowhere (VANTLE_KEYRING_TEST=absent). Anywhere else they
// skip, so they never touch a developer's own keyring.
#include "host/secrets.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <string>

#include "host/linux_host.h"
#include "local/channel/run_to_end.h"

namespace vantle {
namespace {

bool keyringMode(const char* mode) {
  const char* value = std::getenv("VANTLE_KEYRING_TEST");
  return value != nullptr && std::string(value) == mode;
}

// A key of the kind the AI service hands out, with a character outside ASCII so a lossy
// round trip would show.
const std::string kKey = "tgp_v1_9Hs8dK2mQ-é-Zx41";
const std::string kOtherKey = "tgp_v1_second-key-0000";

std::string sessionText(const std::string& cookieValue) {
  return Json{{"cookies", Json::array({{{"domain", ".youtube.com"},
                                        {"name", "SID"},
                                        {"value", cookieValue},
                                        {"path", "/"},
                                        {"expires", 1900000000},
                                        {"httpOnly", true},
                                        {"secure", true}}})},
              {"userAgent", "Mozilla/5.0 test"}}
      .dump();
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyringMode("session")) GTEST_SKIP() << "needs keyring_test.sh's private Secret Service";
    ASSERT_TRUE(_data.isValid());
    setenv("VANTLE_DATA_DIR", _data.path().toStdString().c_str(), 1);
    // The keyring outlives each test; every test starts from an empty one.
    for (const char* item : {kTogetherKeyItem, kYouTubeSessionItem}) {
      ASSERT_TRUE(runToEnd(Keyring().remove(item)));
    }
  }
  void TearDown() override { unsetenv("VANTLE_DATA_DIR"); }

  Json call(const std::string& method, Json arguments) {
    return runToEnd(_host.invoke(method, std::move(arguments)));
  }

  QTemporaryDir _data;
  LinuxHost _host{parseHostLaunch({})};
};

// Both secrets of the host go the same way: nothing at first, then what was written, then what
// replaced it.
TEST_F(KeyringTest, SecretsAreWrittenReadBackAndReplaced) {
  struct Case {
    std::string method;
    Json (*write)(const std::string&);
    Json readArguments;
    std::string first;
    std::string second;
  };
  const Case cases[] = {
      {"togetherKey",
       [](const std::string& v) {
         return Json{{"op", "write"}, {"key", v}};
       },
       Json{{"op", "read"}}, kKey, kOtherKey},
      {"youtubeSession",
       [](const std::string& v) {
         return Json{{"op", "save"}, {"value", v}};
       },
       Json{{"op", "read"}}, sessionText("first"), sessionText("second")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(call(c.method, c.readArguments), Json(nullptr));
    EXPECT_EQ(call(c.method, c.write(c.first)), Json(nullptr));
    EXPECT_EQ(call(c.method, c.readArguments), Json(c.first));
    call(c.method, c.write(c.second));
    EXPECT_EQ(call(c.method, c.readArguments), Json(c.second));
  }
  // Separate items: the session did not overwrite the key.
  EXPECT_EQ(call("togetherKey", Json{{"op", "read"}}), Json(kOtherKey));
}

TEST_F(KeyringTest, ASavedSessionMakesTheStatusConnectedUntilDisconnect) {
  EXPECT_EQ(call("youtubeSession", Json{{"op", "status"}})["connected"], false);
  call("youtubeSession", Json{{"op", "save"}, {"value", sessionText("v")}});
  EXPECT_EQ(call("youtubeSession", Json{{"op", "status"}})["connected"], true);

  EXPECT_EQ(call("youtubeSession", Json{{"op", "disconnect"}}), Json(nullptr));
  EXPECT_EQ(call("youtubeSession", Json{{"op", "status"}})["connected"], false);
  EXPECT_EQ(call("youtubeSession", Json{{"op", "read"}}), Json(nullptr));
  // The AI key is not part of the YouTube session.
  call("togetherKey", Json{{"op", "write"}, {"key", kKey}});
  call("youtubeSession", Json{{"op", "disconnect"}});
  EXPECT_EQ(call("togetherKey", Json{{"op", "read"}}), Json(kKey));
}

class NoSecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyringMode("absent")) GTEST_SKIP() << "needs keyring_test.sh's unreachable session bus";
  }

  // Runs the call and checks it came back within a second, as a missing store must.
  Json timedCall(const std::string& method, Json arguments) {
    const auto started = std::chrono::steady_clock::now();
    auto finish = [&] {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    };
    try {
      Json reply = runToEnd(_host.invoke(method, std::move(arguments)));
      finish();
      return reply;
    } catch (...) {
      finish();
      throw;
    }
  }

  LinuxHost _host{parseHostLaunch({})};
};

TEST_F(NoSecretServiceTest, WritesFailAsStoreUnavailableWithoutTheSecretInTheWords) {
  struct Case {
    std::string method;
    Json arguments;
    std::string secret;
  };
  const Case cases[] = {
      {"togetherKey", Json{{"op", "write"}, {"key", kKey}}, kKey},
      {"youtubeSession", Json{{"op", "save"}, {"value", sessionText("cookie-secret")}},
       "cookie-secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    try {
      timedCall(c.method, c.arguments);
      ADD_FAILURE() << "the write succeeded without a keyring";
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), "store_unavailable");
      EXPECT_EQ(std::string(e.what()).find(c.secret), std::string::npos) << e.what();
    }
  }
}

TEST_F(NoSecretServiceTest, ReadsAnswerNull) {
  EXPECT_EQ(timedCall("togetherKey", Json{{"op", "read"}}), Json(nullptr));
  EXPECT_EQ(timedCall("youtubeSession", Json{{"op", "read"}}), Json(nullptr));
  EXPECT_EQ(timedCall("youtubeSession", Json{{"op", "status"}})["connected"], false);
}

}  // namespace
}  // namespace vantle
