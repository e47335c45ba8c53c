#pragma once

#include <filesystem>

namespace vantle::testing {

// A fresh folder of this test process's own under `base` ("run-" + process id). ctest runs every
// test in its own process, many at once, so suite fixtures that made and removed one shared folder
// would delete each other's files. Folders of earlier runs whose process is gone are removed, so
// the pictures of the latest run stay for a person to look at.
std::filesystem::path processFolder(const std::filesystem::path& base);

}  // namespace vantle::testing
