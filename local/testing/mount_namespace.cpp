/*
 * Runs the current test again in a child process that has its own mount namespace, and mounts
 * tmpfs folders. An environment variable tells the child that it is the rerun. The parent reads
 * the child's merged output to decide whether to skip, fail or pass.
 */
#include "local/testing/mount_namespace.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantle::testing {
namespace {

// Only its presence counts, not its value.
constexpr const char* kVariable = "VANTLE_PRIVATE_MOUNT_NAMESPACE";
// A limit on a hung child, not an expectation of speed.
constexpr int kWaitMs = 600000;

}  // namespace

bool inPrivateMountNamespace() { return std::getenv(kVariable) != nullptr; }

// Must be called from a running test, whose name becomes the child's filter. A skip or failure
// here returns from this function only, so the caller must return too.
void rerunInPrivateMountNamespace() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kVariable, "1");
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("unshare",
              {"--mount", "--propagation", "private", QCoreApplication::applicationFilePath(),
               QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
  if (!child.waitForStarted(kWaitMs))
    GTEST_SKIP() << "no unshare: " << child.errorString().toStdString();
  if (!child.waitForFinished(kWaitMs)) {
    child.kill();
    child.waitForFinished();
    FAIL() << "the test in its own mount namespace did not end";
  }
  const std::string output = child.readAll().toStdString();
  // Without this line no test started in the child, so unshare's own message becomes the skip
  // reason.
  if (output.find("[ RUN      ]") == std::string::npos) {
    GTEST_SKIP() << "no private mount namespace: " << output;
  }
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) << output;
  // Besides exit code 0, the summary must count exactly one passed test.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// Returns an empty string on success, otherwise the reason. A size of "1m" becomes the mount
// option "size=1m".
std::string mountTmpfs(const std::filesystem::path& folder, const std::string& size) {
  const std::string options = "size=" + size;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) return {};
  return "cannot mount a tmpfs on " + folder.string() + ": " + std::strerror(errno);
}

}  // namespace vantle::testing
