#pragma once

// What the window program says before its window can open: the data folder is already open in
// another window, cannot be written, or holds a store that cannot be opened. Each is a modal
// message box in the system's language; tests put answers of their own in its place.

#include <functional>
#include <string>

#include "local/app/state/copy.h"

namespace vantle {

// The answer to a store that cannot be opened.
enum class StoreChoice { setAside, quit };

struct StartDialogs {
  // Another window holds the data folder.
  std::function<void(const Copy& copy, const std::string& folder)> alreadyOpen;
  // The data folder cannot be made or written; `reason` is the system's.
  std::function<void(const Copy& copy, const std::string& folder, const std::string& reason)>
      readOnly;
  // The store file cannot be opened; `reason` is the store's or the system's.
  std::function<StoreChoice(const Copy& copy, const std::string& file, const std::string& reason)>
      brokenStore;
};

// The message boxes a user sees.
StartDialogs messageBoxDialogs();

}  // namespace vantle
