/*
 * Checks that copyIntoFile gives a complete file or none, and that the event loop goes on while it
 * works. Sources come in two kinds because the copy has two routes: a QBuffer is read through the
 * device, a file through its descriptor. Two made-up devices fail or pause at a known point, so a
 * copy can be caught in the middle. After a failure the tests look at the whole folder, which
 * would also show a partial file left behind.
 */
#include "local/app/import_copy.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/store/intake_test_support.h"
#include "local/store/media_source.h"
#include "local/testing/mount_namespace.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The data is set before the open, because QBuffer does not take new data while it is open. A
// QBuffer has no file handle, so the copy reads it through the device.
std::unique_ptr<QIODevice> bufferOf(const std::string& bytes) {
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(QByteArray::fromStdString(bytes));
  buffer->open(QIODevice::ReadOnly);
  return buffer;
}

// The file's own stream, as the import opens a file on this computer.
std::unique_ptr<QIODevice> fileOf(const fs::path& path) {
  return fileMediaSource("source.mp4", path.string()).openRead();
}

// The second term shifts the pattern by one every 4093 bytes, so blocks that are lost, repeated or
// swapped show up in the comparison. Byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 after
// the cast; without the shift it would be 0 again.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
  return bytes;
}

// Only a QuotaException is turned into its code; another exception goes on to the test and fails
// it.
std::string failureOf(QCoro::Task<std::int64_t> copying) {
  try {
    runToEnd(std::move(copying));
  } catch (const QuotaException& failure) {
    return failure.code();
  }
  return "";
}

// Reads one chunk, then fails, as a file on a failing disk does.
class FailingDevice : public QIODevice {
 public:
  FailingDevice() { open(QIODevice::ReadOnly); }

 protected:
  qint64 readData(char* data, qint64 size) override {
    // By this second read the partial file already holds a chunk, so the failure also tests its
    // removal.
    if (_served) return -1;
    _served = true;
    std::fill(data, data + size, 'x');
    return size;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  bool _served = false;
};

// Three chunks of a stream; after the first, the rest comes only once `released` (or after ten
// seconds), so the copy is still running at that point.
class HeldDevice : public QIODevice {
 public:
  // The flag is an atomic held by reference: the test sets it on its own thread while the worker
  // waits on it in readData.
  explicit HeldDevice(const std::atomic<bool>& released) : _released(released) {
    open(QIODevice::ReadOnly);
  }

 protected:
  qint64 readData(char* data, qint64 size) override {
    if (_served > 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!_released.load() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Capped at what is left of three chunks: after two of 4 MiB, 12 - 8 leaves 4 MiB, and after
    // the third the size is 0, which the copy takes as the end.
    size = std::min(size, 3 * kImportChunkBytes - _served);
    std::fill(data, data + size, 'x');
    _served += size;
    return size;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::atomic<bool>& _released;
  qint64 _served = 0;
};

// The order of a directory listing is not defined, so callers compare the count or emptiness only.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ImportCopy, CopiesEveryByteAndLetsTheLoopRunBetweenChunks) {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  const auto chunk = static_cast<std::size_t>(kImportChunkBytes);
  int copies = 0;
  for (bool fromFile : {false, true}) {
    // No byte, a single one, exactly one chunk, and 8388609 bytes, which need at least three
    // moves, the last of them short.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, chunk, 2 * chunk + 1}) {
      const std::string bytes = patterned(size);
      const fs::path source = folder / "source.bin";
      testing::writeFile(source, bytes);
      const fs::path target = folder / ("copy-" + std::to_string(copies++) + ".mp4");
      int turns = 0;
      QTimer ticker;
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
      // A timer of 0 ms fires at each turn of the loop. If the copy blocked the loop, `turns`
      // would stay at 0.
      ticker.start(0);
      std::vector<std::int64_t> counts;
      bool onTheLoop = true;
      auto copied = [&](std::int64_t count) {
        counts.push_back(count);
        onTheLoop = onTheLoop && QThread::currentThread() == qApp->thread();
      };
      EXPECT_EQ(runToEnd(copyIntoFile(fromFile ? fileOf(source) : bufferOf(bytes), target.string(),
                                      copied)),
                static_cast<std::int64_t>(size));
      ticker.stop();
      EXPECT_EQ(testing::readFile(target), bytes) << size;
      // A smaller copy may be over before the loop has turned twice, so it is not held to this.
      if (size > chunk) {
        EXPECT_GE(turns, 2) << size;
      }
      // The progress climbs to the whole size, told on the event loop.
      EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << size;
      // An empty source still gives a file, but no chunk is written and the total equals the
      // initial count of 0, so no progress is told.
      if (size > 0) {
        ASSERT_FALSE(counts.empty()) << size;
        EXPECT_EQ(counts.back(), static_cast<std::int64_t>(size)) << size;
      }
      EXPECT_TRUE(onTheLoop) << size;
      fs::remove(source);
    }
  }
  // Nothing but the copies: no partial file stays behind.
  EXPECT_EQ(namesIn(folder).size(), 8u);
}

TEST(ImportCopy, AFullDiskFailsAndLeavesNoFile) {
  if (!testing::inPrivateMountNamespace()) return testing::rerunInPrivateMountNamespace();
  QTemporaryDir dir;
  const fs::path outside = dir.path().toStdString();
  const fs::path disk = outside / "disk";
  fs::create_directories(disk);
  if (auto refused = testing::mountTmpfs(disk, "1m"); !refused.empty()) GTEST_SKIP() << refused;
  // 600k fits once on the small disk, not twice: a source on the same disk leaves too little
  // for its copy, as does one from elsewhere twice that size.
  const std::string bytes = patterned(600 * 1024);
  testing::writeFile(outside / "elsewhere.bin", bytes + bytes);
  const fs::path target = disk / "copy.mp4";
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QIODevice>()> source;
  };
  // Each source is built when its case runs. Otherwise the third case's file would already take up
  // 600k of the disk during the first two.
  const std::vector<Case> cases = {
      {"stream", [&] { return bufferOf(bytes + bytes); }},
      {"file on another disk", [&] { return fileOf(outside / "elsewhere.bin"); }},
      {"file on the same disk",
       [&] {
         testing::writeFile(disk / "source.bin", bytes);
         return fileOf(disk / "source.bin");
       }},
  };
  // The disk has 1024k. The first two cases need 1200k for the copy alone; the third has 424k left
  // at most beside its 600k source.
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(copyIntoFile(c.source(), target.string())), "file_import_failed") << c.name;
    // The source goes first, so whatever is still listed was left by the copy. Removing a file
    // that does not exist is no error, so the other cases pass here too.
    fs::remove(disk / "source.bin");
    EXPECT_TRUE(namesIn(disk).empty()) << c.name;
  }
}

TEST(ImportCopy, QuittingStopsTheCopyAndLeavesNoFile) {
  QTemporaryDir dir;
  const fs::path target = fs::path(dir.path().toStdString()) / "copy.mp4";
  std::atomic<bool> quit = false;
  // The program quits while the copy runs: the loop returns at the first count told.
  QCoro::Task<std::int64_t> copying =
      copyIntoFile(std::make_unique<HeldDevice>(quit), target.string(), [&quit](std::int64_t) {
        // A count still queued can arrive when failureOf runs the loop again; it must not ask to
        // quit a second time.
        if (!quit) QCoreApplication::quit();
      });
  QObject context;
  // Connected after the copy has made its own connection to the same signal, and slots run in that
  // order: the copy is told to stop before the device is released to give more bytes.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] { quit = true; });
  QCoreApplication::exec();
  EXPECT_EQ(failureOf(std::move(copying)), "file_import_failed");
  EXPECT_TRUE(namesIn(dir.path().toStdString()).empty());
}

TEST(ImportCopy, AFailedReadLeavesNoFile) {
  QTemporaryDir dir;
  const fs::path target = fs::path(dir.path().toStdString()) / "copy.mp4";
  // The first device fails after bytes were written; the null one is refused before a file is
  // opened.
  for (auto* device : std::vector<QIODevice*>{new FailingDevice, nullptr}) {
    EXPECT_EQ(failureOf(copyIntoFile(std::unique_ptr<QIODevice>(device), target.string())),
              "file_import_failed");
    EXPECT_TRUE(namesIn(dir.path().toStdString()).empty());
  }
}

}  // namespace
}  // namespace vantle
