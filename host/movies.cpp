/*
 * Copies movies to places the user picks and shows saved ones in the desktop's file manager. A
 * save checks its arguments, awaits a dialog on the event loop, then hands the copying to a
 * worker. There the bytes fill a temporary file beside the target, and a rename as the last step
 * gives it its real name. Two process-wide atomics carry the progress from the workers to whoever
 * asks, and each save adds and removes its own share of them. Failures travel as HostError from
 * the worker step back through the awaited task.
 */
#include "host/movies.h"

#include <fcntl.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2 is declared only here
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/file_dialogs.h"
#include "local/channel/host_channel.h"
#include "local/process/file_descriptor.h"
#include "local/process/on_worker.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Reads errno before anything else, since building the message can change it. Callers must
// therefore come here straight after the failing system call. Being noreturn, it can also end a
// function that has a value to return, as in copyMovieInto.
[[noreturn]] void saveFailed(const std::string& what, const std::string& path) {
  const int error = errno;
  throw HostError("save_failed", what + " " + path + ": " + std::strerror(error));
}

// The temporary file goes on every way out but the final rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& folder) : _path(folder + "/.vantle-save-XXXXXX") {
    // mkostemp writes the name it picked over the X's in `_path`, so the path is the real one from
    // here on. If this fails, the constructor throws and the destructor does not run, so nothing
    // is unlinked.
    _file = FileDescriptor(::mkostemp(_path.data(), O_CLOEXEC));
    if (!_file.open()) saveFailed("cannot create a file in", folder);
  }
  ~TemporaryFile() {
    // After a successful rename the temporary name is no longer ours, so keep() stops it from
    // being unlinked.
    if (!_kept) ::unlink(_path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return _path; }
  int fd() const { return _file.get(); }
  void close() {
    // Closed by hand rather than by a destructor because some file systems report a failed write
    // only at close, and that must fail the save before the rename.
    if (::close(_file.release()) != 0) saveFailed("cannot write", _path);
  }
  void keep() { _kept = true; }

 private:
  std::string _path;
  FileDescriptor _file;
  bool _kept = false;
};

// One write may take only part of the bytes, so the loop moves on by what was taken. An
// interrupted call is simply tried again.
void writeAll(int fd, const char* bytes, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) saveFailed("cannot write", path);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The whole movie into the temporary file, synced, the file closed.
void fill(TemporaryFile& temporary, const std::string& source, const CopiedBytes& copied) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.open()) saveFailed("cannot read", source);
  // Reads go through a buffer of 1 MiB, which also sets how often `copied` is told: a movie of 3
  // MiB and 17 bytes read in full buffers gives three calls of 1048576 and one of 17.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) saveFailed("cannot read", source);
    if (got == 0) break;
    writeAll(temporary.fd(), buffer.data(), static_cast<std::size_t>(got), temporary.path());
    if (copied) copied(got);
  }
  // mkostemp makes the file private; a saved movie is an ordinary file of the user's.
  if (::fchmod(temporary.fd(), 0644) != 0) saveFailed("cannot set the mode of", temporary.path());
  // The sync comes before the caller's rename, so the final name is not given to a file whose
  // bytes have yet to reach the disk.
  if (::fsync(temporary.fd()) != 0) saveFailed("cannot write", temporary.path());
  temporary.close();
}

// The temporary file has to be in the target's own folder because a rename cannot cross file
// systems. A bare "a.mp4" has an empty parent, which becomes ".".
std::string folderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// `name`, or for n above 1 the name with " (n)" before its extension.
std::string numbered(const fs::path& name, int n) {
  if (n == 1) return name.string();
  // Only the last extension moves behind the number: "Vantle-3.mp4" with n = 2 gives "Vantle-3
  // (2).mp4", and "a.b.mp4" gives "a.b (2).mp4".
  return name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string();
}

// Renames without replacing: false when `target` is taken.
bool renameIfFree(const std::string& from, const std::string& target) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  // Some file systems (network and FUSE ones) cannot rename without replacing; a look first is
  // the best they allow.
  if (errno != EINVAL && errno != ENOSYS) saveFailed("cannot save", target);
  std::error_code error;
  // symlink_status does not follow links, so a link that points nowhere still counts as taken. A
  // look that fails for another reason also counts as taken.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) return false;
  if (std::rename(from.c_str(), target.c_str()) != 0) saveFailed("cannot save", target);
  return true;
}

// Reduces `name` to one plain file name: "../Vantle-4.mp4" becomes "Vantle-4.mp4". A name ending
// in a slash has no last part, so the source's file name is used, and the fixed name after that.
fs::path safeName(const std::string& name, const std::string& source) {
  fs::path last = fs::path(name).filename();
  if (last.empty() || last == "." || last == "..") last = fs::path(source).filename();
  if (last.empty() || last == "." || last == "..") last = "movie.mp4";
  return last;
}

// Treats a missing key, a value that is no string and an empty string alike, so required() needs
// one check for all of them.
std::optional<std::string> text(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto found = map.find(key);
  if (found == map.end() || !found->is_string() || found->get<std::string>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::string required(const Json& map, const char* key) {
  auto value = text(map, key);
  if (!value) throw HostError("invalid_spec");
  return *value;
}

struct MovieToSave {
  std::string path;
  std::string name;
};

std::vector<MovieToSave> moviesToSave(const Json& arguments) {
  // The order matters: "movies" is looked up only once the value is known to be an object that has
  // it.
  if (!arguments.is_object() || !arguments.contains("movies") || !arguments["movies"].is_array() ||
      arguments["movies"].empty()) {
    throw HostError("invalid_spec");
  }
  std::vector<MovieToSave> out;
  for (const Json& movie : arguments["movies"]) {
    // One bad entry rejects the whole list, and saveMovies calls this before its dialog, so
    // nothing has been copied by then.
    out.push_back({required(movie, "path"), required(movie, "name")});
  }
  return out;
}

// The bytes of the saves running now, for "saveProgress".
std::atomic<std::int64_t> savedBytes{0};
std::atomic<std::int64_t> bytesToSave{0};

// One save's share of the progress, taken back on every way out.
class SaveShare {
 public:
  // A source whose size cannot be read adds nothing here; the copy itself reports why it cannot be
  // read. A source listed twice counts twice, as it is copied twice.
  explicit SaveShare(const std::vector<std::string>& sources) {
    for (const auto& source : sources) {
      std::error_code error;
      const auto size = fs::file_size(source, error);
      if (!error) _total += static_cast<std::int64_t>(size);
    }
    bytesToSave += _total;
  }
  ~SaveShare() {
    // Subtracts just this save's numbers instead of setting zero, because other saves may be
    // running and share the totals.
    savedBytes -= _done->load();
    bytesToSave -= _total;
  }
  SaveShare(const SaveShare&) = delete;
  SaveShare& operator=(const SaveShare&) = delete;

  // Counts on the worker; holds the count by value, so a save dropped meanwhile is not reached.
  CopiedBytes counter() const {
    return [done = _done](std::int64_t bytes) {
      *done += bytes;
      savedBytes += bytes;
    };
  }

 private:
  std::int64_t _total = 0;
  std::shared_ptr<std::atomic<std::int64_t>> _done = std::make_shared<std::atomic<std::int64_t>>(0);
};

QString moviesFolder() {
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return QDir(movies).exists() ? movies : QDir::homePath();
}

// Asks the desktop's file manager to show the file selected; false when no file manager answers.
QCoro::Task<bool> showInFileManager(const QString& file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URLs, not paths, hence the conversion.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  QDBusPendingCallWatcher watcher(bus.asyncCall(call));
  // Awaiting the watcher's signal leaves the event loop free while the file manager starts or
  // answers. The watcher lives in the coroutine's frame, so it outlasts the wait.
  co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  co_return !watcher.isError();
}

}  // namespace

SaveProgress saveProgress() { return {savedBytes.load(), bytesToSave.load()}; }

// The old file at `target` stays whole until the rename swaps it out, so a failure while copying
// leaves it as it was.
void copyMovieReplacing(const std::string& source, const std::string& target,
                        const CopiedBytes& copied) {
  TemporaryFile temporary(folderOf(target));
  fill(temporary, source, copied);
  if (std::rename(temporary.path().c_str(), target.c_str()) != 0) saveFailed("cannot save", target);
  temporary.keep();
}

std::string copyMovieInto(const std::string& source, const std::string& folder,
                          const std::string& name, const CopiedBytes& copied) {
  const fs::path wanted = safeName(name, source);
  // The bytes are copied once, before a name is settled. Each taken name then costs another rename
  // attempt, not another copy.
  TemporaryFile temporary(folder);
  fill(temporary, source, copied);
  // A name is taken the moment the rename succeeds, so two saves never end on one name.
  constexpr int kMostNumbers = 10000;
  // With "a.mp4" and "a (2).mp4" in the folder, n = 1 and n = 2 find their names taken and n = 3
  // saves "a (3).mp4".
  for (int n = 1; n <= kMostNumbers; ++n) {
    const std::string target = (fs::path(folder) / numbered(wanted, n)).string();
    if (renameIfFree(temporary.path(), target)) {
      temporary.keep();
      return target;
    }
  }
  // No system call failed here, so errno is set by hand to give saveFailed its reason.
  errno = EEXIST;
  saveFailed("no free name for", (fs::path(folder) / wanted).string());
}

QCoro::Task<Json> saveMovie(Json arguments) {
  const std::string source = required(arguments, "path");
  FileDialogSetup setup;
  setup.title = QStringLiteral("Save the movie");
  setup.mode = QFileDialog::AnyFile;
  setup.accept = QFileDialog::AcceptSave;
  setup.filters = {QStringLiteral("Movies (*.mp4)")};
  setup.defaultSuffix = QStringLiteral("mp4");
  setup.folder = moviesFolder();
  // Reading "name" here makes a malformed call fail before a dialog opens. The cleaned name is
  // only a proposal; the user's choice decides the target.
  setup.suggestedName = QString::fromStdString(safeName(required(arguments, "name"), source));
  const auto chosen = co_await runFileDialog(std::move(setup));
  if (!chosen) co_return Json(nullptr);
  std::string target = chosen->front().toStdString();
  // Lives in the coroutine's frame until the save ends, so success and failure both take the share
  // back.
  const SaveShare share({source});
  // Named first: GCC 12 frees a temporary inside co_await twice.
  auto copy = [source, target, copied = share.counter()] {
    copyMovieReplacing(source, target, copied);
    return Json(target);
  };
  QCoro::Task<Json> copying = onWorker(std::move(copy));
  Json saved = co_await std::move(copying);
  co_return saved;
}

QCoro::Task<Json> saveMovies(Json arguments) {
  const std::vector<MovieToSave> movies = moviesToSave(arguments);
  FileDialogSetup setup;
  setup.title = QStringLiteral("Choose a folder for the movies");
  setup.mode = QFileDialog::Directory;
  setup.folder = moviesFolder();
  const auto chosen = co_await runFileDialog(std::move(setup));
  if (!chosen) co_return Json(nullptr);
  std::string folder = chosen->front().toStdString();
  std::vector<std::string> sources;
  for (const MovieToSave& movie : movies) sources.push_back(movie.path);
  const SaveShare share(sources);
  // Everything is captured by value because the worker must not depend on the coroutine's frame.
  // The movies are copied in order; a failing one ends the loop, and those already copied stay in
  // the folder.
  auto copy = [movies, folder, copied = share.counter()] {
    for (const MovieToSave& movie : movies) copyMovieInto(movie.path, folder, movie.name, copied);
    return Json(folder);
  };
  QCoro::Task<Json> copying = onWorker(std::move(copy));
  Json saved = co_await std::move(copying);
  co_return saved;
}

// Tries the file manager first, since it can select the file itself; opening the containing folder
// is the fallback. Both ways answer null.
QCoro::Task<Json> revealMovie(Json arguments) {
  const QString file =
      QFileInfo(QString::fromStdString(required(arguments, "path"))).absoluteFilePath();
  if (co_await showInFileManager(file)) co_return Json(nullptr);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()))) {
    throw HostError("reveal_failed");
  }
  co_return Json(nullptr);
}

// Needs no worker, as it only loads two atomics, so it can answer while a save is copying.
QCoro::Task<Json> saveProgressMethod(Json) {
  const SaveProgress now = saveProgress();
  co_return Json{{"bytes", now.bytes}, {"total", now.total}};
}

void addMovieMethods(HostMethods& methods, const HostLaunch&) {
  methods.add("saveMovie", saveMovie);
  methods.add("saveMovies", saveMovies);
  methods.add("revealMovie", revealMovie);
  methods.add("saveProgress", saveProgressMethod);
}

}  // namespace vantle
