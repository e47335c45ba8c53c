// Saving one large movie through the host's "saveMovie": its speed against `cp` of the same file
// followed by a sync of the copy (the save syncs before it answers), and the longest time the
// event loop was held up while it ran.
//
//   vantle_save_bench [megabytes=1024] [rounds=3]

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/copy_baseline.h"
#include "bench/loop_bench.h"
#include "host/linux_host.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using bench::LoopRun;
using bench::median;
using bench::timeCp;
using bench::timeOnTheLoop;

// The stream is closed when this returns, so the sync that follows in run covers the whole file.
void writeSource(const fs::path& path, std::int64_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  bench::writeFiller(out, megabytes);
}

// Picks the first visible file dialog among the application's top-level widgets; hidden dialogs
// are passed over, and null means none is open.
QFileDialog* openDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// The call to invoke runs far enough to open its dialog before it returns, so opening the dialog
// is not timed: the clock starts when the dialog is accepted.
LoopRun timeSave(LinuxHost& host, const fs::path& source, const fs::path& target) {
  QCoro::Task<Json> saving =
      host.invoke("saveMovie", Json{{"path", source.string()}, {"name", "Vantle-bench.mp4"}});
  QFileDialog* dialog = openDialog();
  if (dialog == nullptr) {
    std::fprintf(stderr, "no save dialog opened\n");
    std::exit(1);
  }
  dialog->selectFile(QString::fromStdString(target.string()));
  Json saved;
  // The lambda may capture by reference because timeOnTheLoop returns only when the work has
  // ended.
  const LoopRun save = timeOnTheLoop([&]() -> QCoro::Task<> {
    // QFileDialog narrows accept to protected; through the public QDialog one the virtual call
    // still reaches the file dialog's own.
    static_cast<QDialog*>(dialog)->accept();
    saved = co_await std::move(saving);
  });
  if (saved != Json(target.string()))
    std::fprintf(stderr, "save answered %s\n", saved.dump().c_str());
  // Every round saves to the same path, so the copy must go before the next round, which then
  // creates a new file too.
  fs::remove(target);
  return save;
}

int run(int argc, char** argv) {
  const std::int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The folder lies under the current directory, so the caller chooses the file system that is
  // measured by where the bench is started.
  QTemporaryDir dir(QDir::currentPath() + "/vantle-save-bench-XXXXXX");
  const fs::path folder = dir.path().toStdString();
  const fs::path source = folder / "source.mp4";
  writeSource(source, megabytes);
  // Without this, writing the source back to disk could fall into the first round's times.
  bench::syncFile(source);

  LinuxHost host(HostLaunch{});
  std::vector<double> cpSync, saved, stalls;
  for (int round = 0; round < rounds; ++round) {
    cpSync.push_back(timeCp(source, folder / "cp.mp4", true));
    const LoopRun save = timeSave(host, source, folder / "saved.mp4");
    saved.push_back(save.seconds);
    stalls.push_back(save.longestStallMs);
    std::printf("round %d: cp+sync %.3f s, saveMovie %.3f s, longest stall %.1f ms\n", round + 1,
                cpSync.back(), save.seconds, save.longestStallMs);
  }
  const double mb = static_cast<double>(megabytes);
  std::printf("%lld MiB, medians of %d rounds:\n", static_cast<long long>(megabytes), rounds);
  std::printf("  cp + sync  %.3f s (%.0f MiB/s)\n", median(cpSync), mb / median(cpSync));
  std::printf("  saveMovie  %.3f s (%.0f MiB/s)\n", median(saved), mb / median(saved));
  // The time of cp stands on top, so above 1 means the save was faster: 2.0 s against 1.6 s gives
  // 1.25.
  std::printf("  ratio to cp + sync %.2f\n", median(cpSync) / median(saved));
  // The worst round is printed as well because a median hides one bad round: stalls of 4, 5 and 60
  // ms have the median 5.
  std::printf("  longest event-loop stall %.1f ms (worst round %.1f ms)\n", median(stalls),
              *std::max_element(stalls.begin(), stalls.end()));
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) { return vantle::bench::runOffscreen(argc, argv, vantle::run); }
