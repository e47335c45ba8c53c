#pragma once

// Timed caption lines from the speech in a video: ffmpeg takes out the first audio track, the
// recogniser whisper-cli turns it into JSON with its base model, and parseWhisperSegments makes
// caption segments of that JSON. Both programs are the copies beside the executables and must
// pass the code-signature check.
//
// A caption segment is {"start": seconds, "end": seconds (after "start"), "text": one line of at
// most 120 code points}; a clip's segments are a JSON list in time order.

#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>
#include <string>

#include "local/channel/json.h"
#include "local/helpers/code_signature.h"

namespace vantle {

inline constexpr std::size_t kCaptionLineCodePoints = 120;

struct SpeechOptions {
  // The folder E of ffmpeg and whisper-cli; the model is E + "/../share/vantle/ggml-base.bin".
  // None: the folder of the running executable.
  std::optional<std::string> folder;
  TrustCheck trusted;  // empty: codesignTrusted
  // How long each of the two program runs may take before it is stopped.
  std::chrono::milliseconds stepLimit{std::chrono::seconds(1200)};
};

// Whether recognition can run on this computer: the recogniser (whisper-cli, with the ffmpeg it
// needs, beside the executables and safe to run) and its model, and where each is looked for.
struct SpeechReadiness {
  bool recognizer = false;
  bool model = false;
  std::string recognizerPath;
  std::string modelPath;

  bool ready() const { return recognizer && model; }
  bool operator==(const SpeechReadiness&) const = default;
};

class SpeechCaptions {
 public:
  explicit SpeechCaptions(SpeechOptions options = {});

  // Looks for the programs and the model now; recognize refuses with "speech_unavailable"
  // exactly when this is not ready.
  SpeechReadiness readiness() const;

  // The caption segments of the video's speech. Throws QuotaException "speech_unavailable" (a
  // program or the model missing or untrusted), "speech_empty" (no sound, nothing recognised) or
  // "speech_failed" (the recogniser failed or a step ran out of time), "invalid_json" (the
  // recogniser's JSON is not an object) or "file_access_failed" (its JSON file cannot be read).
  // JSON that does not decode, or program output that is not UTF-8, passes on as its own error,
  // and a program that cannot start as ProcessStartError.
  QCoro::Task<Json> recognize(std::string video, std::string language = "auto") const;

 private:
  SpeechOptions _options;
};

// The caption segments of a decoded recogniser JSON object.
Json parseWhisperSegments(const Json& document);

}  // namespace vantle
