#include "local/store/device_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "local/channel/run_to_end.h"
#include "local/process/private_temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The probe runs the downloader from the folder it was given: an empty folder has none, and a
// yt-dlp there that fails the trust check is never started.
TEST(DeviceProbe, RunsTheDownloaderFromItsFolder) {
  PrivateTempDir folder("vantle-device-probe-");
  DownloaderOptions options;
  options.directory = folder.path().string();
  LinkProbe probe = deviceProbe(options);
  ProbeReport missing = runToEnd(probe("https://youtu.be/abc", std::chrono::seconds(5)));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.code, "helper_missing");

  fs::path program = folder.path() / "yt-dlp";
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  fs::permissions(program, fs::perms::owner_all);
  options.trusted = [](const std::string&) { return false; };
  ProbeReport untrusted =
      runToEnd(deviceProbe(options)("https://youtu.be/abc", std::chrono::seconds(5)));
  EXPECT_EQ(untrusted.code, "helper_untrusted");
}

}  // namespace
}  // namespace vantle
