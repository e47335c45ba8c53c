#include "local/render/font_catalogue.h"

#include <QCoreApplication>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "local/process/child_process.h"
#include "local/process/private_temp.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// ffmpeg renders one frame of a small picture in about a tenth of a second; the limit only keeps
// a stuck run from holding the event loop.
constexpr std::chrono::milliseconds kDrawtextTimeLimit{20000};
constexpr std::size_t kStreamCap = 64 * 1024;

// Removes the run's temporary folder on every path out.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : _path(std::move(path)) {}
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
};

// Three decimals, always with a point: printf would follow the user's locale, which Qt
// installs, and a decimal comma breaks the filter.
std::string threeDecimals(double value) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

// drawtext blends into the frame's colour channels as if they were premultiplied by alpha, so on
// a transparent frame an edge pixel of white text comes out grey (128, 128, 128, 128) and would
// draw a dark fringe once composited as straight alpha. Dividing by alpha gives the straight
// colour back. This is exact when every layer is drawn at full opacity (text at opacity 1,
// stroke, and the black shadow); below full opacity drawtext also squares the alpha, no single
// division undoes both, and the pixels are left as drawtext made them.
void unpremultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const int alpha = rgba[i + 3];
    if (alpha == 0 || alpha == 255) continue;
    for (std::size_t c = i; c < i + 3; ++c) {
      rgba[c] = static_cast<std::uint8_t>(std::min(255, (rgba[c] * 255 + alpha / 2) / alpha));
    }
  }
}

double clampedOpacity(double opacity) {
  return std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
}

bool writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::optional<std::vector<std::uint8_t>> readExactly(const fs::path& path, std::uintmax_t size) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != size || error) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (!in || in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> runDrawtext(const std::string& fontFile,
                                                     const std::string& text, int fontSize, int r,
                                                     int g, int b, int width, int height,
                                                     const CatalogTextStyle& style) {
  const TemporaryFolder folder(makePrivateTempDir("vantle-font"));
  const fs::path textFile = folder.path() / "line.txt";
  const fs::path output = folder.path() / "line.rgba";
  if (!writeFile(textFile, text)) return std::nullopt;

  ProcessRequest request;
  request.program = "ffmpeg";
  request.arguments = {"-y",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-f",
                       "lavfi",
                       "-i",
                       "color=c=black@0.0:s=" + std::to_string(width) + "x" +
                           std::to_string(height) + ":r=1,format=rgba",
                       "-vf",
                       _drawtextFilter(fontFile, textFile.string(), fontSize, r, g, b, style),
                       "-frames:v",
                       "1",
                       "-f",
                       "rawvideo",
                       "-pix_fmt",
                       "rgba",
                       output.string()};
  request.timeLimit = kDrawtextTimeLimit;
  request.outputCap = kStreamCap;
  request.errorCap = kStreamCap;
  if (!runProcessSync(request).succeeded()) return std::nullopt;
  auto pixels = readExactly(
      output, static_cast<std::uintmax_t>(width) * static_cast<std::uintmax_t>(height) * 4);
  if (pixels && clampedOpacity(style.opacity) == 1.0) unpremultiply(*pixels);
  return pixels;
}

// Everything the pixels of one drawn line depend on.
using DrawnKey = std::tuple<std::string, std::string, int, int, int, int, int, int, double, bool,
                            int, int, int, int>;

// A batch draws the same label or caption many times (one overlay per clip); each distinct line
// is drawn by ffmpeg once per process. Bounded by bytes, as a long-lived window draws many.
class DrawnLines {
 public:
  std::optional<std::vector<std::uint8_t>> find(const DrawnKey& key) {
    std::lock_guard lock(_mutex);
    auto found = _lines.find(key);
    if (found == _lines.end()) return std::nullopt;
    return found->second;
  }
  void keep(const DrawnKey& key, const std::vector<std::uint8_t>& pixels) {
    std::lock_guard lock(_mutex);
    if (pixels.size() > kMaxBytes) return;
    if (_bytes + pixels.size() > kMaxBytes) {
      _lines.clear();
      _bytes = 0;
    }
    if (_lines.emplace(key, pixels).second) _bytes += pixels.size();
  }

 private:
  static constexpr std::size_t kMaxBytes = 64u << 20;
  std::mutex _mutex;
  std::map<DrawnKey, std::vector<std::uint8_t>> _lines;
  std::size_t _bytes = 0;
};

DrawnLines& drawnLines() {
  static DrawnLines lines;
  return lines;
}

}  // namespace

const std::array<CatalogEntry, 10>& fontCatalogue() {
  static const std::array<CatalogEntry, 10> catalogue = {{
      {"inter", "inter.ttf"},
      {"roboto", "roboto.ttf"},
      {"montserrat", "montserrat.ttf"},
      {"oswald", "oswald.ttf"},
      {"playfair_display", "playfair-display.ttf"},
      {"bebas_neue", "bebas-neue.ttf"},
      {"pacifico", "pacifico.ttf"},
      {"russo_one", "russo-one.ttf"},
      {"ibm_plex_sans", "ibm-plex-sans.ttf"},
      {"literata", "literata.ttf"},
  }};
  return catalogue;
}

std::string catalogFolder() {
  if (QCoreApplication::instance() == nullptr) return {};
  const std::string executableFolder = QCoreApplication::applicationDirPath().toStdString();
  if (executableFolder.empty()) return {};
  return executableFolder + "/fonts";
}

std::optional<std::string> catalogFont(const std::string& name) {
  const auto& catalogue = fontCatalogue();
  const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const CatalogEntry& e) { return name == e.font; });
  if (entry == catalogue.end()) return std::nullopt;
  const std::string folder = catalogFolder();
  if (folder.empty()) return std::nullopt;
  const std::string path = folder + "/" + entry->file;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::string _filterPath(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (const char c : path) {
    if (c == '\\') {
      out += '/';
    } else if (c == ':') {
      out += "\\:";
    } else if (c == '\'') {
      // Inside quotes a backslash is literal, so the quote is closed first; "\\\'" then reads
      // as "\'" after the graph's unescaping and as "'" after the option parser's.
      out += "'\\\\\\''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string _hex(int r, int g, int b) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%02x%02x%02x", std::clamp(r, 0, 255),
                std::clamp(g, 0, 255), std::clamp(b, 0, 255));
  return buffer;
}

std::string _drawtextFilter(const std::string& fontFile, const std::string& textFile, int fontSize,
                            int r, int g, int b, const CatalogTextStyle& style) {
  const double opacity = clampedOpacity(style.opacity);
  // expansion=none: the line is drawn as written; with expansion a "%" fails the run and a "\"
  // disappears.
  std::string filter =
      "drawtext=fontfile='" + _filterPath(fontFile) + "':textfile='" + _filterPath(textFile) +
      "':expansion=none:fontsize=" + std::to_string(fontSize) + ":fontcolor=" + _hex(r, g, b) +
      "@" + threeDecimals(opacity) + ":x=(w-text_w)/2:y=(h-text_h)/2";
  if (style.shadow) filter += ":shadowcolor=black@0.65:shadowx=2:shadowy=2";
  if (style.strokeWidth > 0) {
    filter += ":borderw=" + std::to_string(style.strokeWidth) +
              ":bordercolor=" + _hex(style.strokeRed, style.strokeGreen, style.strokeBlue);
  }
  return filter;
}

std::optional<std::vector<std::uint8_t>> _drawtextPixels(const std::string& fontFile,
                                                         const std::string& text, int fontSize,
                                                         int r, int g, int b, int width, int height,
                                                         const CatalogTextStyle& style) {
  try {
    const DrawnKey key{fontFile,
                       text,
                       fontSize,
                       r,
                       g,
                       b,
                       width,
                       height,
                       style.opacity,
                       style.shadow,
                       style.strokeWidth,
                       style.strokeRed,
                       style.strokeGreen,
                       style.strokeBlue};
    if (auto known = drawnLines().find(key)) return known;
    auto pixels = runDrawtext(fontFile, text, fontSize, r, g, b, width, height, style);
    if (pixels) drawnLines().keep(key, *pixels);
    return pixels;
  } catch (...) {
    // Any failure (temporary folder, file, process) means no pixels: the painter then draws its
    // bitmap font instead.
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> catalogPixels(const std::string& font,
                                                       const std::string& text, int fontSize, int r,
                                                       int g, int b, int width, int height,
                                                       const CatalogTextStyle& style) {
  if (width <= 1 || height <= 1 || fontSize <= 0) return std::nullopt;
  if (trimUnicodeWhiteSpace(text).empty()) return std::nullopt;
  const std::optional<std::string> fontFile = catalogFont(font);
  if (!fontFile) return std::nullopt;
  return _drawtextPixels(*fontFile, text, fontSize, r, g, b, width, height, style);
}

}  // namespace vantle
