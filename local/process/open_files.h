#pragma once

#include <filesystem>

namespace vantle {

// Whether a live process of this user holds `path` open (as /proc shows its descriptors), such as
// a terminal job or a helper still writing it. A file that does not exist is held by none; what
// cannot be read of another process counts as not holding it.
bool heldOpenByAProcess(const std::filesystem::path& path);

}  // namespace vantle
