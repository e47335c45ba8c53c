/*
 * Puts the blocking reader and the event-loop reader through the same cases and names the reader
 * in each failed comparison. Every read is reduced to a short string, so returned bytes and
 * expected exceptions are compared in the same way. Files and devices settle without waiting,
 * while the two pipe tests hold the FIFO open themselves, because a reader that finds no writer
 * gives up at once.
 */
#include "local/process/capped_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "local/channel/run_to_end.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both readers, the blocking one and the one on the event loop, must behave alike.
using Reader = std::function<std::string(const std::string&, CappedRead)>;

const std::vector<std::pair<const char*, Reader>> kReaders = {
    {"blocking",
     [](const std::string& path, CappedRead limits) { return readCappedFile(path, limits); }},
    {"on the loop", [](const std::string& path,
                       CappedRead limits) { return runToEnd(readCappedFileOnLoop(path, limits)); }},
};

// What a read gave: the bytes, or the kind of its failure.
std::string outcomeOf(const Reader& read, const std::string& path, CappedRead limits) {
  try {
    // The prefix keeps a file whose text is "stalled" apart from a read that stalled, and makes an
    // empty file show as "bytes:".
    return "bytes:" + read(path, limits);
  } catch (const FileTooLarge&) {
    return "too large";
  } catch (const FileStalled&) {
    return "stalled";
  } catch (const fs::filesystem_error&) {
    return "file system";
  }
}

class CappedReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_folder.isValid()); }

  std::string path(const std::string& name) const {
    return (fs::path(_folder.path().toStdString()) / name).string();
  }

  std::string file(const std::string& name, const std::string& text) const {
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // path is handed out.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  std::string fifo(const std::string& name) const {
    EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
    return path(name);
  }

 private:
  QTemporaryDir _folder;
};

TEST_F(CappedReadTest, FilesAndDevicesEndOrAreRefusedAtOnce) {
  // Eight bytes fit the cap exactly and a ninth is refused. The two seconds are never waited for,
  // since no case here has a writer that keeps a pipe open.
  const CappedRead limits{8, 2s};
  struct Case {
    const char* name;
    std::string path;
    std::string outcome;
  };
  // Both readers share these files, which works because reading changes none of them and the FIFO
  // stays without a writer.
  const std::vector<Case> cases = {
      {"small file", file("small", "abc"), "bytes:abc"},
      {"file of the cap", file("full", "12345678"), "bytes:12345678"},
      {"file past the cap", file("over", "123456789"), "too large"},
      {"empty device", "/dev/null", "bytes:"},
      {"endless device", "/dev/zero", "too large"},
      {"missing file", path("missing"), "file system"},
      {"folder", path(""), "file system"},
      {"FIFO without a writer", fifo("fifo"), "file system"},
  };
  for (const auto& [readerName, read] : kReaders) {
    for (const Case& c : cases) {
      EXPECT_EQ(outcomeOf(read, c.path, limits), c.outcome) << readerName << ": " << c.name;
    }
  }
}

TEST_F(CappedReadTest, PipeIsReadToItsEndWhileItsWriterIsSlow) {
  // 204800 bytes are 25 pieces of 8192, so the last write is a full one too. That is also more
  // than one 64 KiB read takes, so the reader has to join several.
  const std::string text(200 * 1024, 'x');
  for (const auto& [readerName, read] : kReaders) {
    const std::string name = fifo(std::string("slow-") + readerName);
    // The writer holds the FIFO open before the read starts, then sends the text in small pieces.
    const int fd = ::open(name.c_str(), O_RDWR);
    // This must come before the thread starts: a failed ASSERT returns, and destroying a thread
    // that was not joined ends the program.
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
      for (std::size_t at = 0; at < text.size(); at += 8192) {
        if (::write(fd, text.data() + at, 8192) != 8192) break;
        std::this_thread::sleep_for(1ms);
      }
      ::close(fd);
    });
    // The cap equals the text, so one byte counted twice would fail. The 5 s limit applies to each
    // gap between pieces, not to the whole read.
    EXPECT_EQ(outcomeOf(read, name, {text.size(), 5s}), "bytes:" + text) << readerName;
    writer.join();
  }
}

TEST_F(CappedReadTest, PipeWhoseWriterSendsNothingIsGivenUpOn) {
  for (const auto& [readerName, read] : kReaders) {
    const std::string name = fifo(std::string("quiet-") + readerName);
    // Holding both ends: a writer that is there and never writes.
    const int held = ::open(name.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // With a writer present the read finds no data rather than the end, so the 100 ms run out and
    // the result is "stalled", not "file system".
    EXPECT_EQ(outcomeOf(read, name, {8, 100ms}), "stalled") << readerName;
    ::close(held);
  }
}

}  // namespace
}  // namespace vantle
