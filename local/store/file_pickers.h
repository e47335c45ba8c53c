#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/host_channel.h"

namespace vantle {

// A file the user chose in a native picker, as the host describes it.
struct PickedVideo {
  std::string name;                // shown to the user and used for the extension checks
  std::int64_t bytes = 0;          // the file size
  std::optional<std::string> uri;  // the file path, when the host knows it

  bool operator==(const PickedVideo&) const = default;
};

// The host's multi-file video picker ("pickVideos"). A cancelled picker or a host failure is an
// empty list; malformed entries are skipped. A host without the method falls back to the
// single-file picker.
QCoro::Task<std::vector<PickedVideo>> pickVideoFiles(HostChannel& host);

// The single-file pickers ("pickVideo", "pickMark"). Cancelled, malformed, a missing method or a
// host failure: none.
QCoro::Task<std::optional<PickedVideo>> pickVideoFile(HostChannel& host);
QCoro::Task<std::optional<PickedVideo>> pickMarkFile(HostChannel& host);

}  // namespace vantle
