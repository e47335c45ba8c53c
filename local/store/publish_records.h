#pragma once

// The rows behind publishing: the scheduled targets, the signed-in state of each platform
// account and the log of every status change a target went through.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local/store/ledger.h"

namespace vantle {

// The video platforms a movie can be published on, in the order every list shows them.
inline constexpr std::array<std::string_view, 7> kPublishPlatforms = {
    "youtube", "instagram", "threads", "x", "tiktok", "rutube", "dzen"};

// One listed row of `publish_targets`.
struct PublishTarget {
  std::string id;
  std::string platform;
  std::string scheduledLocal;
  std::string scheduledAt;
  std::string status;  // "scheduled", "running", "needs_human", "published" or "failed"
  std::optional<std::string> failure;

  bool operator==(const PublishTarget&) const = default;
};

// Each platform of kPublishPlatforms, in that order, with whether its account is signed in.
using PlatformAccounts = std::vector<std::pair<std::string, bool>>;

// What a run needs to know of one target.
struct PublishTargetState {
  std::string descriptionId;
  std::string platform;
  std::string status;
  std::optional<std::string> failure;
  int retries = 0;
};

// The finished movie of a description and the texts that go with it on the platform.
struct PublishMovie {
  std::string filePath;
  std::string title;
  std::string summary;
  std::vector<std::string> tags;
};

class PublishRecords {
 public:
  // The ledger must outlive the records.
  explicit PublishRecords(Ledger& ledger) : _ledger(&ledger) {}

  // Every target, by `scheduled_at`, then `created_at`.
  std::vector<PublishTarget> targets();
  // A platform is signed in only when its row says exactly 1; rows of other platforms are not
  // listed.
  PlatformAccounts accounts();

  // None when there is no such target.
  std::optional<PublishTargetState> target(const std::string& id);
  // The "scheduled" targets whose time is not later than `now` (a stored time), in list order.
  std::vector<std::string> dueTargetIds(const std::string& now);
  // The newest movie with a non-empty path that was made for the description: of its clip, or
  // for a description of the whole batch the merged movie. None without one.
  std::optional<PublishMovie> movieFor(const std::string& descriptionId);

  // Sets the target's status, failure and retries and logs the change, the failure as its reason,
  // as one `publish_attempts` row at `at`: both or neither.
  void mark(const std::string& id, const std::string& status,
            const std::optional<std::string>& failure, int retries, const std::string& at);

 private:
  Ledger* _ledger;
};

}  // namespace vantle
