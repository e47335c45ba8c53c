/*
 * Checks how logo files become marks, both through addMark, which records a file where it lies,
 * and through importMark, which first copies it under "marks" when the store has a root. The first
 * fixture runs on both kinds of store and looks at kinds, refusal codes and rows.
 * IntakeMarksCopyTest uses a file store alone, for the rules of the copy itself: container
 * signatures, the size limit and what is left on disk. FifoRescue bounds the tests that pick a
 * FIFO, where a blocking open would otherwise hang the run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "local/channel/run_to_end.h"
#include "local/store/intake.h"
#include "local/store/intake_test_support.h"
#include "local/store/media_source.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

using testing::codeOf;
using testing::IntakeStoreTest;
using testing::StoreKind;

// The length is given because the bytes contain zeros, at which a plain literal would end. The
// first 8 are the PNG signature that addMark compares; the other 8 begin the first chunk.
const std::string kPngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// Only the first three bytes decide for a JPEG, so the rest may differ between files.
const std::string kJpegBytes("\xff\xd8\xff\xe0\0\x10JFIF", 10);

class IntakeMarksTest : public IntakeStoreTest {
 protected:
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = scratch() / name;
    testing::writeFile(path, bytes);
    return path.string();
  }
};

// The size is passed to addMark apart from the file, so a case can claim 0 or -5 bytes whatever
// was written. The order of checks is extension, size, then signature, and video kinds skip the
// signature.
TEST_P(IntakeMarksTest, KindByExtensionAndSignature) {
  const struct {
    std::string name;
    std::string bytes;  // "-" for no file at all
    std::int64_t size;
    std::string result;  // the kind, or the refusal code
  } cases[] = {
      {"logo.png", kPngBytes, 16, "png"},
      {"logo.PNG", kJpegBytes, 10, "unsupported_mark"},
      {"photo.jpg", kJpegBytes, 10, "jpeg"},
      {"photo.JPEG", kJpegBytes, 10, "jpeg"},
      {"photo.jpg", kPngBytes, 16, "unsupported_mark"},
      {"short.png", kPngBytes.substr(0, 7), 7, "unsupported_mark"},
      {"anim.gif", "not checked", 11, "video"},
      {"clip.MOV", "-", 11, "video"},
      {"clip.webm", "x", 1, "video"},
      {"logo.png", "-", 16, "unsupported_mark"},
      {"logo.bmp", kPngBytes, 16, "unsupported_mark"},
      {"logo", kPngBytes, 16, "unsupported_mark"},
      {"logo.png", kPngBytes, 0, "file_too_large"},
      {"clip.mp4", "x", -5, "file_too_large"},
      {"logo.bmp", kPngBytes, 0, "unsupported_mark"},  // the kind is checked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.result);
    // "-" becomes a missing path: a video is still accepted, but a PNG is refused because there
    // are no bytes to compare.
    const std::optional<std::string> path =
        c.bytes == "-" ? std::nullopt : std::optional(file("f-" + c.name, c.bytes));
    std::string kind;
    const auto code = codeOf([&] { kind = intake().addMark(c.size, c.name, path).kind; });
    // The code is empty when nothing was thrown, so one column can hold either the kind or the
    // refusal.
    EXPECT_EQ(code.empty() ? kind : code, c.result);
  }
  // Refusals wrote nothing: one mark per accepted case.
  EXPECT_EQ(count("SELECT COUNT(*) FROM marks"), 6);
}

TEST_P(IntakeMarksTest, RefusedMarkCreatesNoBatch) {
  // The bytes are checked before the transaction that opens a batch, so a refusal leaves neither a
  // batch nor a mark.
  EXPECT_EQ(codeOf([&] { intake().addMark(10, "logo.png", file("x.png", kJpegBytes)); }),
            "unsupported_mark");
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM marks"), 0);
}

TEST_P(IntakeMarksTest, AddMarkRecordsAReadyMarkOfTheOpenBatch) {
  const auto path = file("logo.png", kPngBytes);
  // No batch exists yet; addMark opens one itself, which the join below confirms.
  const auto mark = intake().addMark(16, "logo.png", path);
  SQLite::Statement row(db(),
                        "SELECT m.kind, m.name, m.object_key, m.status, m.declared_bytes, "
                        "m.stored_bytes, b.status FROM marks m JOIN batches b ON b.id = m.batch_id "
                        "WHERE m.id = ?");
  row.bind(1, mark.id);
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "png");
  EXPECT_EQ(row.getColumn(1).getString(), "logo.png");
  EXPECT_EQ(row.getColumn(2).getString(), path);
  EXPECT_EQ(row.getColumn(3).getString(), "ready");
  EXPECT_EQ(row.getColumn(4).getInt64(), 16);
  EXPECT_EQ(row.getColumn(5).getInt64(), 16);
  EXPECT_EQ(row.getColumn(6).getString(), "open");
}

TEST_P(IntakeMarksTest, OpenBatchMarksAreTheReadyMarksOfTheOpenBatch) {
  EXPECT_TRUE(intake().openBatchMarks().empty());
  const auto png = intake().addMark(16, "a.png", file("a.png", kPngBytes));
  const auto pending = intake().addMark(1, "b.mov", std::nullopt);
  const auto video = intake().addMark(1, "c.mp4", std::nullopt);
  // Only marks with status "ready" are listed, in the order they were added, so the middle one
  // drops out and the other two keep their order.
  db().exec("UPDATE marks SET status = 'pending' WHERE id = '" + pending.id + "'");
  EXPECT_EQ(intake().openBatchMarks(), (MarkKinds{{png.id, "png"}, {video.id, "video"}}));

  // Once the batch is closed its marks are no longer the open batch's; a new batch has its own.
  db().exec("UPDATE batches SET status = 'submitted'");
  EXPECT_TRUE(intake().openBatchMarks().empty());
  const auto next = intake().addMark(1, "d.webm", std::nullopt);
  EXPECT_EQ(intake().openBatchMarks(), (MarkKinds{{next.id, "video"}}));
}

TEST_P(IntakeMarksTest, LongNamesKeepTheirLast180CodePoints) {
  std::string name;
  // Each é is two bytes but one code point. The name has 200 + 4 = 204 code points, so the first
  // 24 go and 176 é with ".gif" remain; a limit counted in bytes would keep far fewer.
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // é
  name += ".gif";
  intake().addMark(1, name, std::nullopt);
  const auto stored = db().execAndGet("SELECT name FROM marks").getString();
  std::string expected;
  for (int i = 0; i < 176; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(stored, expected + ".gif");
}

TEST_P(IntakeMarksTest, ImportCopiesUnderMarksWhenTheStoreHasARoot) {
  const auto source = file("brand.png", kPngBytes);
  // The picked size of 99 is wrong on purpose, to show which size is recorded: a store with a root
  // counts the bytes it copied, one without takes the picked size as it is.
  const auto mark = runToEnd(intake().importMark(PickedVideo{"brand.png", 99, source}));
  EXPECT_EQ(mark.kind, "png");
  SQLite::Statement row(db(), "SELECT object_key, declared_bytes FROM marks WHERE id = ?");
  row.bind(1, mark.id);
  ASSERT_TRUE(row.executeStep());
  const auto objectKey = row.getColumn(0).getString();
  if (GetParam() == StoreKind::file) {
    const fs::path copy(objectKey);
    EXPECT_EQ(copy.parent_path(), fs::path(*ledger().storageRoot()) / "marks");
    EXPECT_EQ(copy.extension(), ".png");
    EXPECT_EQ(testing::readFile(copy), kPngBytes);
    EXPECT_EQ(row.getColumn(1).getInt64(), 16);  // the copy's size, not the picked one
  } else {
    EXPECT_EQ(objectKey, source);
    EXPECT_EQ(row.getColumn(1).getInt64(), 99);
  }
}

// With a root the copy is refused on the worker and its ".writing" file removed; without one
// addMark refuses the file. Both give the same code.
TEST_P(IntakeMarksTest, RefusedImportLeavesNoCopy) {
  const auto source = file("brand.png", kJpegBytes);
  EXPECT_EQ(codeOf([&] {
              runToEnd(intake().importMark(PickedVideo{"brand.png", 10, source}));
            }),
            "unsupported_mark");
  EXPECT_EQ(count("SELECT COUNT(*) FROM marks"), 0);
  if (const auto& root = ledger().storageRoot()) {
    const auto marks = fs::path(*root) / "marks";
    // The folder is made before the copy starts, so it may exist after a refusal but must be
    // empty.
    EXPECT_TRUE(!fs::exists(marks) || fs::is_empty(marks));
  }
}

TEST_P(IntakeMarksTest, ImportWithoutAPathRegistersThePickAsItIs) {
  // Without a path there is nothing to copy, so even a store with a root goes straight to addMark.
  // A video is then recorded with a NULL object key, while a PNG fails its signature check.
  const auto mark = runToEnd(intake().importMark(PickedVideo{"loop.mov", 50, std::nullopt}));
  EXPECT_EQ(mark.kind, "video");
  EXPECT_TRUE(db().execAndGet("SELECT object_key FROM marks").isNull());
  EXPECT_EQ(codeOf([&] {
              runToEnd(intake().importMark(PickedVideo{"logo.png", 50, std::nullopt}));
            }),
            "unsupported_mark");
}

INSTANTIATE_TEST_SUITE_P(Stores, IntakeMarksTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

// Only a store with a root copies the file, so only there does a missing file fail the import.
TEST(IntakeMarksFileTest, ImportOfAMissingFileFailsWithoutAMark) {
  QTemporaryDir dir;
  auto ledger = Ledger::file(dir.filePath("vantle.sqlite").toStdString());
  Intake intake(ledger);
  // The path is opened only on the worker, so the failure has to travel back through the awaited
  // task before it is thrown here, ahead of any insert.
  EXPECT_THROW(runToEnd(intake.importMark(
                   PickedVideo{"loop.mov", 50, dir.filePath("no.mov").toStdString()})),
               std::exception);
  EXPECT_EQ(ledger.database().execAndGet("SELECT COUNT(*) FROM marks").getInt64(), 0);
}

// Opens the FIFO for writing and closes it if a reader still waits in its open after `limit`:
// a test that would hang ends, and tells that it had to be rescued.
class FifoRescue {
 public:
  // The thread starts inside the initializer list and uses the two flags at once, so they must be
  // initialized before it.
  FifoRescue(std::string path, std::chrono::seconds limit)
      : _worker([this, path = std::move(path), limit] {
          const auto end = std::chrono::steady_clock::now() + limit;
          while (!_done && std::chrono::steady_clock::now() < end) {
            // Short sleeps let finish() return within about 20 ms instead of waiting for the whole
            // limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          if (_done) return;
          // A non-blocking open for writing fails when no reader is there. It succeeds when a
          // reader is waiting, and that also releases the reader, so a valid descriptor means a
          // rescue was needed.
          const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          _rescued = fd >= 0;
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoRescue() { finish(); }
  bool finish() {
    // Set before the join, or the join would last until the limit. A second call, such as the
    // destructor's after a test has called finish(), finds nothing to join and returns the same
    // answer.
    _done = true;
    if (_worker.joinable()) _worker.join();
    return _rescued;
  }

 private:
  std::atomic<bool> _done{false};
  std::atomic<bool> _rescued{false};
  // Declared last, since members are initialized in the order of declaration and the thread reads
  // the flags above.
  std::thread _worker;
};

class IntakeMarksCopyTest : public ::testing::Test {
 protected:
  IntakeMarksCopyTest()
      : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())), intake(ledger) {}

  fs::path marks() const { return fs::path(*ledger.storageRoot()) / "marks"; }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    testing::writeFile(path, bytes);
    return path;
  }
  // Returns an empty string for a logo that was kept. The claimed size of 10 only has to be
  // positive, because the copy measures the file itself; exceptions other than coded refusals go
  // on to fail the test.
  std::string refusal(const std::string& name, const std::string& path) {
    try {
      runToEnd(intake.importMark(PickedVideo{name, 10, path}));
    } catch (const QuotaException& failure) {
      return failure.code();
    }
    return "";
  }
  bool marksEmpty() const { return !fs::exists(marks()) || fs::is_empty(marks()); }

  // The order matters: the ledger needs the folder and the intake the ledger. Destruction runs the
  // other way, so the folder is removed last.
  QTemporaryDir dir;
  Ledger ledger;
  Intake intake;
};

TEST_F(IntakeMarksCopyTest, VideoLogosStartLikeTheirContainer) {
  // The literal is split because "f" is a hexadecimal digit and would be read as part of \x20. The
  // box name "ftyp" stands at offset 4, after the four bytes of length.
  const std::string mp4(
      "\0\0\0\x20"
      "ftypisom\0\0\x02\0",
      16);
  const std::string matroska("\x1A\x45\xDF\xA3\x9F\x42\x86\x81", 8);
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;  // "" for a kept mark
  };
  // Here video bytes are checked, unlike in addMark: MP4 and MOV need a known box name at offset
  // 4, WebM and MKV the EBML header at offset 0, and a GIF must start with "GIF8", so a PNG under
  // that name is refused.
  const std::vector<Case> cases = {
      {"loop.mp4", mp4, ""},
      {"loop.mov", std::string("\0\0\0\x08wide", 8), ""},
      {"loop.webm", matroska, ""},
      {"loop.mkv", matroska, ""},
      {"loop.gif", "GIF89a\x01\0\x01\0", ""},
      {"text.mp4", "twenty bytes of text", "unsupported_mark"},
      {"webm.mp4", matroska, "unsupported_mark"},
      {"mp4.webm", mp4, "unsupported_mark"},
      {"still.gif", kPngBytes, "unsupported_mark"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.name, file(c.name, c.bytes)), c.code) << c.name;
  }
  // Only the kept ones have a copy, under their final names.
  std::size_t copies = 0;
  // A ".writing" name here would mean a copy was recorded without its final rename.
  for (const auto& entry : fs::directory_iterator(marks())) {
    EXPECT_FALSE(entry.path().string().ends_with(".writing")) << entry.path();
    ++copies;
  }
  EXPECT_EQ(copies, 5u);
}

// As large as the default logo may be, and no larger; a sparse file costs no disk.
TEST_F(IntakeMarksCopyTest, ALogoLargerThanTheDefaultLogoMayBeIsRefusedWithoutACopy) {
  const std::string mp4(
      "\0\0\0\x20"
      "ftypisom\0\0\x02\0",
      16);
  const std::string large = file("large.mp4", mp4);
  // Growing the file keeps its first 16 bytes, so the signature still fits and only the size can
  // refuse it. One byte over 64 MiB is refused from the measured size, before any copy is started.
  fs::resize_file(large, 64LL * 1024 * 1024 + 1);
  EXPECT_EQ(refusal("large.mp4", large), "file_too_large");
  EXPECT_TRUE(marksEmpty());
  // Exactly 64 MiB is still allowed, both by the measured size and by the running count during the
  // copy.
  fs::resize_file(large, 64LL * 1024 * 1024);
  EXPECT_EQ(refusal("large.mp4", large), "");
  EXPECT_EQ(intake.openBatchMarks().size(), 1u);
}

TEST_F(IntakeMarksCopyTest, AFifoPickedAsALogoIsRefusedWithoutWaiting) {
  for (const char* name : {"logo.png", "loop.mp4"}) {
    const std::string fifo = dir.filePath(QString("fifo-") + name).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Started before the import, so that an open which waits for a writer is released after 10
    // seconds and the test fails instead of hanging.
    FifoRescue rescue(fifo, std::chrono::seconds(10));
    EXPECT_EQ(refusal(name, fifo), "unsupported_mark") << name;
    // False means the import came back by itself, before the rescue had to open the other end.
    EXPECT_FALSE(rescue.finish()) << name << " waited in the open";
    EXPECT_TRUE(marksEmpty()) << name;
  }
}

TEST_F(IntakeMarksCopyTest, AFifoInPlaceOfAPickedVideoGivesNoStream) {
  const std::string fifo = dir.filePath("clip.mp4").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  MediaSource source = fileMediaSource("clip.mp4", fifo);
  FifoRescue rescue(fifo, std::chrono::seconds(10));
  // A file that is not regular gives a null stream and a length of -1, and both calls have to
  // return without a writer on the FIFO.
  EXPECT_EQ(source.openRead(), nullptr);
  EXPECT_EQ(runToEnd(source.length()), -1);
  EXPECT_FALSE(rescue.finish()) << "waited in the open";
  // A regular file reads as before.
  MediaSource plain = fileMediaSource("plain.mp4", file("plain.mp4", "movie bytes"));
  auto stream = plain.openRead();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->readAll().toStdString(), "movie bytes");
  EXPECT_EQ(runToEnd(plain.length()), 11);
}

}  // namespace
}  // namespace vantle
