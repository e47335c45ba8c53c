/*
 * Checks how a secret store hands out and saves a key when the host behind it answers, refuses, is
 * slow or breaks. A scripted FakeHost records the calls made under "togetherKey", while SlowHost
 * adds a real delay. runToEnd drives a store's coroutine to its result, so the tests read as plain
 * sequential code. Afterwards they compare both the result and the JSON that the host was sent.
 */
#include "local/services/secret_store.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <stdexcept>
#include <string>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/testing/fake_host.h"
#include "local/testing/spin.h"

namespace vantle {
namespace {

using std::chrono::milliseconds;
using testing::FakeHost;

using testing::spin;

// A host whose keyring takes its time, as one waiting for an unlock prompt would.
class SlowHost : public HostChannel {
 public:
  explicit SlowHost(milliseconds delay) : _delay(delay) {}

  QCoro::Task<Json> invoke(std::string, Json) override {
    // The two counters stand on either side of the sleep, so started == 1 with finished == 0 means
    // a call still waiting, and 1 and 1 a call that ran to its end.
    ++started;
    co_await QCoro::sleepFor(_delay);
    ++finished;
    co_return Json("late-key-123");
  }

  int started = 0;
  int finished = 0;

 private:
  milliseconds _delay;
};

TEST(ChannelSecretStore, ReadsOnlyATextReplyAsTheKey) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setUp;
    std::optional<std::string> expected;
  };
  // Null, a number, a missing method and a host error all come back as nullopt; read() does not
  // throw for them.
  const std::vector<Case> cases = {
      {"text", [](FakeHost& h) { h.answer("togetherKey", "sk-live-0001"); }, "sk-live-0001"},
      {"empty text", [](FakeHost& h) { h.answer("togetherKey", ""); }, ""},
      {"null", [](FakeHost& h) { h.answer("togetherKey", nullptr); }, std::nullopt},
      {"number", [](FakeHost& h) { h.answer("togetherKey", 42); }, std::nullopt},
      {"missing method", [](FakeHost&) {}, std::nullopt},
      {"host error", [](FakeHost& h) { h.fail("togetherKey", "store_unavailable"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh host for each case keeps the expected call count at exactly 1.
    FakeHost host;
    c.setUp(host);
    ChannelSecretStore store = platformSecretStore(host);
    EXPECT_EQ(runToEnd(store.read()), c.expected) << c.name;
    // This has to be an ASSERT: the next line indexes the first call, which would be out of range
    // on an empty list.
    ASSERT_EQ(host.callsOf("togetherKey").size(), 1u) << c.name;
    EXPECT_EQ(host.callsOf("togetherKey")[0], (Json{{"op", "read"}})) << c.name;
  }
}

TEST(ChannelSecretStore, WritesTheKeyAndReportsAnUnavailableStoreWithoutIt) {
  const std::string key = "sk-secret-value-77";
  {
    FakeHost host;
    host.answer("togetherKey", nullptr);
    ChannelSecretStore store(host);
    runToEnd(store.write(key));
    ASSERT_EQ(host.callsOf("togetherKey").size(), 1u);
    EXPECT_EQ(host.callsOf("togetherKey")[0], (Json{{"op", "write"}, {"key", key}}));
  }
  // With missing == true the host has no answer for the method at all; with false it fails with
  // its own code, "keyring_locked". Both must surface as "store_unavailable".
  for (bool missing : {true, false}) {
    FakeHost host;
    // A host's own words may quote what it was given; they must not travel on.
    if (!missing) host.fail("togetherKey", "keyring_locked", "could not store " + key);
    ChannelSecretStore store(host);
    try {
      runToEnd(store.write(key));
      ADD_FAILURE() << "write succeeded";
    } catch (const QuotaException& error) {
      EXPECT_EQ(error.code(), "store_unavailable");
      EXPECT_EQ(std::string(error.what()).find(key), std::string::npos);
    }
  }
}

TEST(MemorySecretStore, GivesBackWhatItWasGiven) {
  MemorySecretStore filled(std::string("env-key-12345"));
  MemorySecretStore empty(std::nullopt);
  EXPECT_EQ(runToEnd(filled.read()), "env-key-12345");
  EXPECT_EQ(runToEnd(empty.read()), std::nullopt);
}

TEST(MemorySecretStore, GivesTheSameKeyToEveryRead) {
  MemorySecretStore store(std::string("env-key-12345"));
  // Reading one store three times would catch a read that moved the key out, since the second
  // would then differ.
  for (int read = 1; read <= 3; ++read) EXPECT_EQ(runToEnd(store.read()), "env-key-12345") << read;
}

TEST(TerminalGuiSecrets, ReadsTheHostKeyWhenItAnswersInTime) {
  FakeHost host;
  host.answer("togetherKey", "gui-key-98765");
  TerminalGuiSecrets secrets(host);
  EXPECT_EQ(runToEnd(secrets.read()), "gui-key-98765");
  EXPECT_EQ(host.callsOf("togetherKey")[0], (Json{{"op", "read"}}));

  FakeHost lacking;
  TerminalGuiSecrets none(lacking);
  EXPECT_EQ(runToEnd(none.read()), std::nullopt);
}

TEST(TerminalGuiSecrets, GivesNoneWhenTheHostIsSlowerThanTheLimit) {
  SlowHost host(milliseconds(200));
  QElapsedTimer clock;
  clock.start();
  {
    // The inner scope destroys the store after its 60 ms limit, while the host call still sleeps
    // towards 200 ms.
    TerminalGuiSecrets secrets(host, milliseconds(60));
    EXPECT_EQ(runToEnd(secrets.read()), std::nullopt);
  }
  // 180 lies between the 60 ms limit and the 200 ms delay, so a read that waited for the host
  // would fail here.
  EXPECT_LT(clock.elapsed(), 180);
  // The late answer arrives after the store is gone and changes nothing.
  spin(milliseconds(300));
  // The host was asked once and its call still ran to the end, so giving up on the answer does not
  // cancel the call. The host must therefore outlive it, as the resumed coroutine writes to
  // `finished`.
  EXPECT_EQ(host.started, 1);
  EXPECT_EQ(host.finished, 1);

  SlowHost quick(milliseconds(10));
  TerminalGuiSecrets patient(quick, milliseconds(2000));
  EXPECT_EQ(runToEnd(patient.read()), "late-key-123");
}

TEST(TerminalGuiSecrets, PassesAnUnexpectedHostFailureOn) {
  FakeHost host;
  // A std::logic_error must reach the caller unchanged; turning it into "no key" would hide a
  // programming error.
  host.answerWith("togetherKey", [](const Json&) -> Json { throw std::logic_error("broken"); });
  TerminalGuiSecrets secrets(host, milliseconds(2000));
  EXPECT_THROW(runToEnd(secrets.read()), std::logic_error);
}

}  // namespace
}  // namespace vantle
