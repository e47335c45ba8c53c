#include "local/process/run_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

TEST(RunIdentityTest, ThisRunIsAliveAndARunThatEndedIsTold) {
  const RunIdentity self = thisRun();
  EXPECT_EQ(self.pid, ::getpid());
  EXPECT_NE(self.startTime, 0u);
  EXPECT_FALSE(hasEnded(self));
  // The same process id with another start time is a run the system has since given its id on.
  EXPECT_TRUE(hasEnded(RunIdentity{self.pid, self.startTime + 1}));
  // A start time that could not be read keeps a live process id alive.
  EXPECT_FALSE(hasEnded(RunIdentity{self.pid, 0}));

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(processStartTime(child).has_value());
  EXPECT_TRUE(hasEnded(RunIdentity{child, 0}));
  EXPECT_FALSE(processStartTime(0).has_value());
}

}  // namespace
}  // namespace vantle
