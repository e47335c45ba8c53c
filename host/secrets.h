#pragma once

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "host/host_launch.h"
#include "host/host_methods.h"

namespace vantle {

// The service name under which the host keeps its items in the system keyring.
inline constexpr const char* kKeyringService = "vantle";
// The item names: the AI service key and the saved YouTube session text.
inline constexpr const char* kTogetherKeyItem = "togetherKey";
inline constexpr const char* kYouTubeSessionItem = "youtubeSession";

// Items of the desktop's Secret Service (the system keyring), through QtKeychain. Secrets never
// fall back to a file: QtKeychain's plaintext fallback stays off, so without a Secret Service
// nothing is stored at all. No value ever appears in a log line or an error message.
class Keyring {
 public:
  explicit Keyring(std::string service = kKeyringService);

  // The item's text, or none when there is no such item or the keyring cannot be asked (a locked
  // collection answers as a missing item).
  QCoro::Task<std::optional<std::string>> read(std::string name) const;

  // Stores the text under `name`, replacing what was there. Throws HostError "store_unavailable"
  // when the keyring does not take it (no Secret Service, locked, refused).
  QCoro::Task<void> write(std::string name, std::string value) const;

  // Deletes the item. True when it is gone afterwards (deleted, or there was none); false when the
  // keyring could not be asked.
  QCoro::Task<bool> remove(std::string name) const;

  const std::string& service() const { return _service; }

 private:
  std::string _service;
};

// "togetherKey": {"op": "read"} answers the stored key or null (null also when the keyring cannot
// be reached); {"op": "write", "key": text} stores it or fails with "store_unavailable".
// Malformed arguments fail with "invalid_spec".
void addSecretsMethods(HostMethods& methods, const HostLaunch& launch);

}  // namespace vantle
