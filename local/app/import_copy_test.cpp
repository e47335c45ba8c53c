#include "local/app/import_copy.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<QIODevice> bufferOf(const std::string& bytes) {
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(QByteArray::fromStdString(bytes));
  buffer->open(QIODevice::ReadOnly);
  return buffer;
}

// Reads one chunk, then fails, as a file on a failing disk does.
class FailingDevice : public QIODevice {
 public:
  FailingDevice() { open(QIODevice::ReadOnly); }

 protected:
  qint64 readData(char* data, qint64 size) override {
    if (_served) return -1;
    _served = true;
    std::fill(data, data + size, 'x');
    return size;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  bool _served = false;
};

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
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, chunk, 2 * chunk + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
    const fs::path target = folder / ("copy-" + std::to_string(size) + ".mp4");
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(0);
    EXPECT_EQ(runToEnd(copyIntoFile(bufferOf(bytes), target.string())),
              static_cast<std::int64_t>(size));
    ticker.stop();
    EXPECT_EQ(testing::readFile(target), bytes) << size;
    if (size > chunk) {
      EXPECT_GE(turns, 2) << size;
    }
  }
  // Nothing but the copies: no partial file stays behind.
  EXPECT_EQ(namesIn(folder).size(), 4u);
}

TEST(ImportCopy, AFailedReadLeavesNoFile) {
  QTemporaryDir dir;
  const fs::path target = fs::path(dir.path().toStdString()) / "copy.mp4";
  for (auto* device : std::vector<QIODevice*>{new FailingDevice, nullptr}) {
    std::string code;
    try {
      runToEnd(copyIntoFile(std::unique_ptr<QIODevice>(device), target.string()));
    } catch (const QuotaException& failure) {
      code = failure.code();
    }
    EXPECT_EQ(code, "file_import_failed");
    EXPECT_TRUE(namesIn(dir.path().toStdString()).empty());
  }
}

}  // namespace
}  // namespace vantle
