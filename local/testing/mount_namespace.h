#pragma once

#include <filesystem>
#include <string>

namespace vantle::testing {

// A test that needs a tiny file system (to fill a disk) runs itself again in a private mount
// namespace, where it may mount one that goes away with the child, whatever the child leaves:
//
//   if (!inPrivateMountNamespace()) return rerunInPrivateMountNamespace();
//   if (std::string refused = mountTmpfs(folder, "64k"); !refused.empty()) GTEST_SKIP() << refused;

// True in the copy of a test that rerunInPrivateMountNamespace started.
bool inPrivateMountNamespace();

// Runs the current test alone in a child of this test program under "unshare --mount". The
// child's failures fail this test; it is skipped where no namespace can be made or the child
// skipped.
void rerunInPrivateMountNamespace();

// Mounts a tmpfs of `size` ("64k") on `folder`; the system's reason when it refuses, else "".
std::string mountTmpfs(const std::filesystem::path& folder, const std::string& size);

}  // namespace vantle::testing
