#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantle {

// What identifies the contents of a file without reading it: its size and modification time.
// Whatever was learnt of a file stays true while its stamp is unchanged.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path`, or none when it cannot be read.
std::optional<FileStamp> fileStamp(const std::string& path);

// What was learnt of files, each answer kept with the stamp its file had when it was learnt and
// given again only while the file still has it. `Key` names the file and whatever else decides
// the answer (the program that looked, say). Past `capacity` answers the memory starts again: a
// bound on what a long-lived process keeps, which costs one fresh look at each file.
template <typename Value, typename Key = std::string>
class FileMemory {
 public:
  explicit FileMemory(std::size_t capacity = 4096) : _capacity(capacity) {}

  // The answer kept under `key`, if `path` (the file it names) still has the stamp it had.
  std::optional<Value> known(const Key& key, const std::string& path) {
    const std::optional<FileStamp> stamp = fileStamp(path);
    std::lock_guard lock(_mutex);
    const auto found = _entries.find(key);
    if (found == _entries.end()) return std::nullopt;
    if (!stamp || !(found->second.stamp == *stamp)) {
      _entries.erase(found);
      return std::nullopt;
    }
    return found->second.value;
  }

  void keep(const Key& key, const FileStamp& stamp, Value value) {
    std::lock_guard lock(_mutex);
    if (_entries.size() >= _capacity) _entries.clear();
    _entries.insert_or_assign(key, Entry{stamp, std::move(value)});
  }

 private:
  struct Entry {
    FileStamp stamp;
    Value value;
  };
  std::size_t _capacity;
  std::mutex _mutex;
  std::map<Key, Entry> _entries;
};

}  // namespace vantle
