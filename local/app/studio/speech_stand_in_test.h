#pragma once

// The stand-in speech recogniser of tests/fixtures/bin in a folder of the test's own, for the
// tests of everything that recognises captions: bin/ holds it beside a link to the system's
// ffmpeg, share/vantle/ a model file.

#include <filesystem>
#include <fstream>
#include <string>

#include "local/process/child_process.h"
#include "local/helpers/speech_captions.h"

namespace vantle::testing {

// Makes the folder under `root` and gives the options that run the stand-in from it.
inline SpeechOptions speechStandIn(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::create_directories(root / "share/vantle");
  fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
  fs::copy_file(fs::path(VANTLE_SOURCE_DIR) / "tests/fixtures/bin/whisper-cli",
                bin / "whisper-cli");
  std::ofstream(root / "share/vantle/ggml-base.bin") << "model";
  SpeechOptions options;
  options.folder = bin.string();
  options.trusted = [](const std::string&) { return true; };
  return options;
}

// A one-second clip with a tone, so the recogniser's audio step has something to take.
inline bool makeSpokenClip(const std::string& path) {
  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {"-nostdin",  "-v",       "error", "-y",    "-f", "lavfi",
                       "-i",        "sine=d=1", "-f",    "lavfi", "-i", "testsrc=s=32x32:d=1",
                       "-shortest", path};
  return runProcessSync(request).succeeded();
}

}  // namespace vantle::testing
