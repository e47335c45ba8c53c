/*
 * Asks heldOpenByAProcess about one file before, while and after this process holds it, then about
 * a missing one.
 */
#include "local/process/open_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "local/process/file_descriptor.h"

namespace vantle {
namespace {

TEST(OpenFilesTest, AFileIsHeldWhileAProcessHasItOpen) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath("movie.mp4.writing").toStdString();
  // The temporary stream closes at the end of this statement, so the first check finds no holder.
  std::ofstream(file) << "half";
  EXPECT_FALSE(heldOpenByAProcess(file));
  {
    const FileDescriptor writing(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(writing.get(), 0);
    EXPECT_TRUE(heldOpenByAProcess(file));
  }
  EXPECT_FALSE(heldOpenByAProcess(file));
  EXPECT_FALSE(heldOpenByAProcess(dir.filePath("missing").toStdString()));
}

}  // namespace
}  // namespace vantle
