/*
 * Builds the strings and JSON that name a job's files and describe its movies, from start times,
 * positions, tags, paths and stored descriptions. The functions share no state; terminalTextEntry
 * sends each tag through terminalHashtag, and terminalSweepSideImages is the one that changes the
 * disk.
 */
#include "local/terminal/terminal_manifest.h"

#include <QString>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "local/channel/clock.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {

namespace fs = std::filesystem;

std::string terminalStamp(std::chrono::system_clock::time_point time) {
  std::string stamp;
  for (const char c : utcTimestamp(time)) {
    if (c != '-' && c != ':' && c != '.') stamp += c;
  }
  return stamp;
}

std::string terminalMovieName(std::size_t position) {
  std::string number = std::to_string(position);
  // Pads to at least three digits: 7 becomes "007", while 1000 stays as it is.
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return "video-" + number + ".mp4";
}

std::string terminalHashtag(std::string_view tag) {
  std::string hashtag = "#";
  // Remembers that the last character was white space, so a run of it adds a single "_": "new
  // year" becomes "#new_year". An empty tag gives just "#".
  bool inBlank = false;
  for (const char32_t c : decodeUtf8WithReplacement(tag)) {
    if (isUnicodeWhiteSpace(c)) {
      if (!inBlank) hashtag += '_';
      inBlank = true;
    } else {
      appendUtf8(hashtag, c);
      inBlank = false;
    }
  }
  return hashtag;
}

std::string terminalFileUri(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

void terminalSweepSideImages(const std::string& jobFolder, const std::string& moviePath) {
  const std::string prefix = moviePath + ".";
  std::error_code error;
  // The walk finishes before anything is deleted, since the iterator need not give a steady view
  // of a folder that changes under it.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(jobFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    if (path.size() > prefix.size() && path.starts_with(prefix) && path.ends_with(".png")) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& path : doomed) fs::remove(path, error);
}

Json terminalTextEntry(const std::string& title, const std::string& summary,
                       const std::vector<std::string>& tags, const std::string& provider,
                       const std::string& locale, const std::optional<std::string>& caption) {
  Json hashtags = Json::array();
  for (const auto& tag : tags) hashtags.push_back(terminalHashtag(tag));
  Json text = Json::object();
  text["title"] = title;
  text["description"] = summary;
  // An empty `caption` that is present is still used; only an absent one is replaced by title and
  // summary.
  text["caption"] = caption ? *caption : title + "\n" + summary;
  text["hashtags"] = std::move(hashtags);
  text["provider"] = provider;
  text["locale"] = locale;
  return text;
}

}  // namespace vantle
