/*
 * Turns a video's speech into timed caption lines by running two programs in turn and reading the
 * file the second one leaves. recognize first asks readiness, then has ffmpeg write a WAV into a
 * private temporary folder, has whisper-cli write JSON beside it, and gives the decoded object to
 * parseWhisperSegments, which cleans, splits and times the text. Both runs go through runStep and
 * so share its time limit, start check and UTF-8 check. The parser returns an empty list when
 * nothing usable is found; recognize turns that into an error.
 */
#include "local/helpers/speech_captions.h"

#include <QCoreApplication>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

struct SpeechTools {
  std::string ffmpeg;
  std::string whisper;
  std::string model;
};

SpeechTools toolsIn(const std::string& folder) {
  return {folder + "/ffmpeg", folder + "/whisper-cli", folder + "/../share/vantle/ggml-base.bin"};
}

bool pathExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Runs one step; its output must be UTF-8 (else Utf8Error passes on). Stopped at the limit:
// "speech_failed". A program that is there and trusted but will not start is a fault of this
// computer, not of the video: its start error passes on (ProcessStartError).
QCoro::Task<ProcessResult> runStep(std::string program, std::vector<std::string> arguments,
                                   std::chrono::milliseconds limit) {
  ProcessRequest request;
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  request.timeLimit = limit;
  // The request is moved into runProcess, so a copy stays behind for throwIfNotStarted.
  const ProcessRequest described = request;
  ProcessResult result = co_await runProcess(std::move(request));
  if (result.timedOut()) throw QuotaException("speech_failed");
  throwIfNotStarted(described, result);
  // Checked before the caller sees the exit status, so output that is not UTF-8 takes precedence
  // over a failed run.
  strictUtf8(result.standardOutput);
  strictUtf8(result.standardError);
  co_return result;
}

// The first audio track as 16 kHz mono 16-bit PCM, what the recogniser reads.
std::vector<std::string> extractionArguments(const std::string& video, const std::string& audio) {
  return {"-nostdin", "-v",  "error", "-y",  "-i", video,  "-map",      "0:a:0",
          "-vn",      "-ar", "16000", "-ac", "1",  "-c:a", "pcm_s16le", audio};
}

// JSON output, lines of at most 90 letters split on words, 4 threads, no progress output.
std::vector<std::string> recognitionArguments(const std::string& model, const std::string& audio,
                                              const std::string& language,
                                              const std::string& caption) {
  return {"-m",    model, "-f", audio,  "-l", language, "-oj", "-of",
          caption, "-ml", "90", "-sow", "-t", "4",      "-np"};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw QuotaException("file_access_failed");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops every "[" + one or more characters other than "]" + "]" (the recogniser's tags such as
// "[Music]").
std::string withoutBracketedRuns(const std::string& text) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('[', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string::npos) break;
    // An empty pair is not a tag. Only "[" is copied and the search goes on at "]", so "[][x]"
    // becomes "[]".
    if (close == open + 1) {
      kept.append(text, at, close - at);
      at = close;
      continue;
    }
    kept.append(text, at, open - at);
    at = close + 1;
  }
  kept.append(text, std::min(at, text.size()));
  return kept;
}

// Fills each line with as many words as fit in kCaptionLineCodePoints, counting code points, not
// bytes. The 1 is the joining space: three words of 39 give 39 + 1 + 39 + 1 + 39 = 119, and a
// fourth would make 159, so it opens the next line. A word longer than 120 is cut there and its
// remainder dropped.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : whiteSpaceWords(text)) {
    word = truncateCodePoints(word, kCaptionLineCodePoints);
    if (!line.empty() && codePointCount(line) + 1 + codePointCount(word) > kCaptionLineCodePoints) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// None unless the value is a finite number, so null or a string under the key drops the entry and
// does not throw.
std::optional<double> finiteNumber(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A missing or null text counts as empty, which drops the entry; other values are taken as their
// JSON text, so 42 becomes "42".
std::string entryText(const Json& entry) {
  const auto found = entry.find("text");
  if (found == entry.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

}  // namespace

SpeechCaptions::SpeechCaptions(SpeechOptions options) : _options(std::move(options)) {}

SpeechReadiness SpeechCaptions::readiness() const {
  const SpeechTools tools =
      toolsIn(_options.folder.value_or(QCoreApplication::applicationDirPath().toStdString()));
  const TrustCheck trusted = _options.trusted ? _options.trusted : TrustCheck(codesignTrusted);
  SpeechReadiness readiness;
  readiness.recognizerPath = tools.whisper;
  readiness.modelPath = fs::path(tools.model).lexically_normal().string();
  // The order matters: both files must exist before either is checked for trust, and a refused
  // ffmpeg ends the test before whisper-cli is asked about.
  readiness.recognizer = pathExists(tools.ffmpeg) && pathExists(tools.whisper) &&
                         trusted(tools.ffmpeg) && trusted(tools.whisper);
  readiness.model = pathExists(tools.model);
  return readiness;
}

QCoro::Task<Json> SpeechCaptions::recognize(std::string video, std::string language) const {
  // Everything of this object that the run needs is copied before the first wait.
  const SpeechTools tools =
      toolsIn(_options.folder.value_or(QCoreApplication::applicationDirPath().toStdString()));
  const std::chrono::milliseconds limit = _options.stepLimit;
  if (!readiness().ready()) throw QuotaException("speech_unavailable");

  const PrivateTempDir folder("vantle-speech-");
  const std::string audio = (folder.path() / "audio.wav").string();
  const std::string caption = (folder.path() / "caption").string();
  const ProcessResult extracted =
      co_await runStep(tools.ffmpeg, extractionArguments(video, audio), limit);
  // A video without an audio track ends here, since "0:a:0" then matches no stream and ffmpeg
  // fails.
  if (!extracted.succeeded()) throw QuotaException("speech_empty");

  const ProcessResult recognised = co_await runStep(
      tools.whisper, recognitionArguments(tools.model, audio, language, caption), limit);
  // The "-of" argument is the name without its ending; whisper-cli adds ".json".
  const fs::path json = caption + ".json";
  if (!recognised.succeeded() || !fs::is_regular_file(json)) throw QuotaException("speech_failed");
  const Json document = readJsonOrThrow(readFile(json));
  if (!document.is_object()) throw QuotaException("invalid_json");
  Json segments = parseWhisperSegments(document);
  if (segments.empty()) throw QuotaException("speech_empty");
  co_return segments;
}

Json parseWhisperSegments(const Json& document) {
  Json segments = Json::array();
  const auto list = document.find("transcription");
  if (list == document.end() || !list->is_array()) return segments;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto offsets = entry.find("offsets");
    if (offsets == entry.end() || !offsets->is_object()) continue;
    const auto from = finiteNumber(*offsets, "from");
    const auto to = finiteNumber(*offsets, "to");
    // Tags go before the trim, so an entry that is only "[Music]" ends up empty and is dropped
    // below.
    const std::string text = trimUnicodeWhiteSpace(withoutBracketedRuns(entryText(entry)));
    if (!from || !to || *to <= *from || text.empty()) continue;
    const std::vector<std::string> lines = linesOf(text);
    // The entry's time is shared equally among its lines, whatever their length: 1000 to 4000 ms
    // over 3 lines gives 1 to 2, 2 to 3 and 3 to 4 seconds. A line's end uses the same formula as
    // the next line's start, so the two meet without a gap.
    const double span = *to - *from;
    const double n = static_cast<double>(lines.size());
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const double index = static_cast<double>(j);
      segments.push_back({{"start", (*from + index * span / n) / 1000.0},
                          {"end", (*from + (index + 1) * span / n) / 1000.0},
                          {"text", lines[j]}});
    }
  }
  return segments;
}

}  // namespace vantle
