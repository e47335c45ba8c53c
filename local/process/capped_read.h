#pragma once

// Small whole files that a user names on the command line (a job document, settings, a connection
// file) read without ever hanging on, or filling memory from, what the name turns out to be. The
// file is opened without blocking, so a FIFO nobody writes to cannot stop the open; a pipe or a
// terminal is read to its end, waiting for more data at most `idle` at a time; a device that
// never ends is cut off once it passes the cap, and no more than the cap is ever kept.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace vantle {

struct CappedRead {
  // Bytes at most; one more is FileTooLarge.
  std::size_t cap = 0;
  // The longest wait for new data from a pipe or a terminal.
  std::chrono::milliseconds idle{30'000};
};

// The file holds more than the cap.
class FileTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A pipe or terminal gave nothing new for the whole wait.
class FileStalled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the file at `path`, waiting for a slow pipe on the calling thread (for workers).
// Failures: std::filesystem::filesystem_error naming the path (missing, unreadable, a folder, a
// FIFO without a writer, a read error), FileTooLarge, FileStalled.
std::string readCappedFile(const std::string& path, CappedRead limits);

// The same, waiting for a slow pipe on the calling thread's event loop instead of blocking it.
QCoro::Task<std::string> readCappedFileOnLoop(std::string path, CappedRead limits);

}  // namespace vantle
