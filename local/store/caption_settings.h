#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local/channel/json.h"
#include "local/store/ledger.h"

namespace vantle {

// Names one logo file of a batch: the mark's id and its kind ("png", "jpeg" or "video"). The
// studio document refers to a mark by this id.
struct MarkReference {
  std::string id;
  std::string kind;

  bool operator==(const MarkReference&) const = default;
};

// One clip's caption as stored: the text, its kind ("manual" or "speech") and, for recognised
// speech, the list of caption segments ({"start", "end", "text"}).
struct ClipCaption {
  std::string value;
  std::string kind;
  std::optional<Json> segments;
};

// Whether the bytes of a file are a PNG, a JPEG or a GIF by their signature. The first 16 bytes of
// a file give the same answer as the whole file.
bool isLogoImage(const std::vector<std::uint8_t>& bytes);
inline constexpr std::size_t kLogoSignatureBytes = 16;

// The window-mode defaults kept in the one `local_defaults` row (caption mode, output quality,
// default logo) and one caption per clip. Works directly on the ledger's connection; the ledger
// must outlive it.
class CaptionSettings {
 public:
  // Longest caption text and longest segment text, in code points.
  static constexpr std::size_t kMaxCaptionLength = 120;
  static constexpr std::size_t kMaxSegments = 1000;

  explicit CaptionSettings(Ledger& ledger) : _ledger(ledger) {}

  // "shared" (the document's captions for every clip) or "individual" (one caption per clip).
  std::string mode();
  // Anything but the two modes: "invalid_spec", nothing stored.
  void setMode(const std::string& mode);

  // "economy", "medium" or "high"; anything else "invalid_spec".
  std::string quality();
  void setQuality(const std::string& quality);

  // The default logo's name, none without one.
  std::optional<std::string> logoName();
  void clearLogo();
  // Stores a new default logo. The bytes must be a PNG, a JPEG or a GIF by their signature, else
  // "unsupported_mark".
  void saveLogo(const std::string& name, const std::vector<std::uint8_t>& bytes);
  // The file of the store, none for a store in memory. A worker opens its own connection to it.
  std::optional<std::string> storeFile();
  // saveLogo through a connection of its own to the store file `storeFile`, so that a worker
  // writes a large logo while the ledger's connection goes on serving the window.
  static void saveLogoInFile(const std::string& storeFile, const std::string& name,
                             const std::vector<std::uint8_t>& bytes);
  // The default logo as a ready mark of the batch: its file under "watermarks" is written when
  // missing, and a mark already naming that file is reused, so registering twice gives the same
  // mark. None without a default logo; "unsupported_mark" for a store without a storage root.
  std::optional<MarkReference> registerLogo(const std::string& batchId);

  // Stores the caption of a clip of the open batch. Text over 120 code points, a kind other than
  // "manual" or "speech" or a malformed segment list: "invalid_spec"; a clip outside the open
  // batch: "batch_closed". Nothing is written on a refusal.
  void save(const std::string& clipId, const std::string& text, const std::string& kind = "manual",
            const std::optional<Json>& segments = std::nullopt);
  // The clip's caption row, none when it has none.
  std::optional<ClipCaption> clip(const std::string& clipId);

 private:
  Ledger& _ledger;
};

}  // namespace vantle
