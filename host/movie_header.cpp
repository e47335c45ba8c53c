#include "host/movie_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "local/process/file_descriptor.h"

namespace vantle {
namespace {

// Our movies' index holds a few kB per minute; one far larger is left to ffprobe, and so is a
// container holding more boxes than any the muxer writes.
constexpr std::uint64_t kLargestIndex = 64u << 20;
constexpr std::size_t kMostChildren = 1024;
constexpr std::size_t kMostTopLevelBoxes = 64;

constexpr std::uint32_t fourCc(std::string_view name) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// Big-endian numbers from bytes in memory. A read past the end gives zero and marks the reader
// failed, so a parser checks ok() once after its reads.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}

  std::uint64_t number(std::size_t bytes) {
    if (!_ok || _size - _at < bytes) {
      _ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | _data[_at + i];
    _at += bytes;
    return value;
  }
  std::uint32_t u8() { return static_cast<std::uint32_t>(number(1)); }
  std::uint32_t u16() { return static_cast<std::uint32_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::uint64_t u64() { return number(8); }
  void skip(std::size_t bytes) {
    if (!_ok || _size - _at < bytes) _ok = false;
    if (_ok) _at += bytes;
  }
  bool ok() const { return _ok; }
  std::size_t left() const { return _ok ? _size - _at : 0; }
  const unsigned char* here() const { return _data + _at; }

 private:
  const unsigned char* _data;
  std::size_t _size;
  std::size_t _at = 0;
  bool _ok = true;
};

struct Box {
  std::uint32_t type = 0;
  const unsigned char* body = nullptr;
  std::size_t size = 0;
};

// The boxes directly inside a container; nullopt when one's size does not fit inside it. Inside
// the index every box states its size: a zero ("to the end") is not written there by the muxer.
std::optional<std::vector<Box>> childBoxes(const Box& parent, std::size_t skipFirst = 0) {
  Reader reader(parent.body, parent.size);
  reader.skip(skipFirst);
  std::vector<Box> boxes;
  while (reader.ok() && reader.left() > 0) {
    const std::size_t available = reader.left();
    std::uint64_t size = reader.u32();
    const std::uint32_t type = reader.u32();
    std::uint64_t header = 8;
    if (size == 1) {
      size = reader.u64();
      header = 16;
    }
    if (!reader.ok() || size < header || size > available || boxes.size() >= kMostChildren) {
      return std::nullopt;
    }
    boxes.push_back({type, reader.here(), static_cast<std::size_t>(size - header)});
    reader.skip(static_cast<std::size_t>(size - header));
  }
  if (!reader.ok()) return std::nullopt;
  return boxes;
}

std::size_t countOf(const std::vector<Box>& boxes, std::uint32_t type) {
  std::size_t count = 0;
  for (const Box& box : boxes) count += box.type == type ? 1 : 0;
  return count;
}

// The one child of `type`; none or several is a shape this reader leaves to ffprobe.
std::optional<Box> onlyChild(const std::vector<Box>& boxes, std::uint32_t type) {
  if (countOf(boxes, type) != 1) return std::nullopt;
  for (const Box& box : boxes) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

std::optional<Box> onlyChild(const std::optional<Box>& parent, std::uint32_t type) {
  if (!parent) return std::nullopt;
  std::optional<std::vector<Box>> children = childBoxes(*parent);
  return children ? onlyChild(*children, type) : std::nullopt;
}

// A timescale and a duration in it, as mvhd and mdhd give them.
struct Timing {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};

// mvhd and mdhd begin alike: version and flags, two times, then timescale and duration. A zero
// timescale or duration, or the all-ones "unknown" duration, is not a movie we wrote.
std::optional<Timing> readTiming(const Box& box) {
  Reader reader(box.body, box.size);
  const std::uint32_t version = reader.u8();
  reader.skip(3);
  if (version > 1) return std::nullopt;
  reader.skip(version == 1 ? 16 : 8);
  Timing timing;
  timing.timescale = reader.u32();
  timing.duration = version == 1 ? reader.u64() : reader.u32();
  const std::uint64_t unknown =
      version == 1 ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFu;
  // Durations past this bound would overflow the rescaling below; no real movie lasts that long.
  const bool sane = timing.duration < (std::uint64_t{1} << 40);
  if (!reader.ok() || timing.timescale == 0 || timing.duration == 0 || timing.duration == unknown ||
      !sane) {
    return std::nullopt;
  }
  return timing;
}

// Whether the track header shows the picture as stored. A turned picture changes what ffprobe
// reports (side data, and the caller's swapped sides), so it is left to ffprobe.
bool unturned(const Box& tkhd) {
  Reader reader(tkhd.body, tkhd.size);
  const std::uint32_t version = reader.u8();
  if (version > 1) return false;
  reader.skip(3);
  // Times, track id, reserved and duration; then reserved, layer, group, volume, reserved.
  reader.skip(version == 1 ? 32 : 20);
  reader.skip(16);
  constexpr std::array<std::uint32_t, 9> identity = {0x10000, 0, 0, 0,         0x10000,
                                                     0,       0, 0, 0x40000000};
  for (std::uint32_t expected : identity) {
    if (reader.u32() != expected) return false;
  }
  return reader.ok();
}

std::optional<std::uint32_t> handlerOf(const Box& hdlr) {
  Reader reader(hdlr.body, hdlr.size);
  reader.skip(8);  // version, flags, pre-defined
  const std::uint32_t handler = reader.u32();
  return reader.ok() ? std::optional(handler) : std::nullopt;
}

// The first (and only) sample entry: its type and, for a picture, the stored size.
struct SampleEntry {
  std::uint32_t type = 0;
  int width = 0;
  int height = 0;
};

std::optional<SampleEntry> sampleEntryOf(const Box& stsd) {
  Reader reader(stsd.body, stsd.size);
  reader.skip(4);  // version, flags
  if (reader.u32() != 1) return std::nullopt;
  std::optional<std::vector<Box>> entries = childBoxes(stsd, 8);
  if (!reader.ok() || !entries || entries->size() != 1) return std::nullopt;
  const Box& entry = entries->front();
  Reader fields(entry.body, entry.size);
  // Reserved, data reference, pre-defined and reserved words, then width and height.
  fields.skip(24);
  SampleEntry sample;
  sample.type = entry.type;
  sample.width = static_cast<int>(fields.u16());
  sample.height = static_cast<int>(fields.u16());
  if (!fields.ok()) return std::nullopt;
  return sample;
}

// Whether the track's edit list, if any, shows all of its media from one point on: a single
// edit at normal rate, starting inside the media, lasting at least as long as the media after
// rescaling (the muxer rounds it up to the movie's timescale). ffprobe then reports the media's
// own duration. Empty edits, several edits or an edit cutting the media short are left to it.
bool editKeepsWholeMedia(const std::vector<Box>& trakChildren, const Timing& movie,
                         const Timing& media) {
  const std::size_t lists = countOf(trakChildren, fourCc("edts"));
  if (lists == 0) return true;
  std::optional<Box> elst = onlyChild(onlyChild(trakChildren, fourCc("edts")), fourCc("elst"));
  if (!elst) return false;
  Reader reader(elst->body, elst->size);
  const std::uint32_t version = reader.u8();
  reader.skip(3);
  if (version > 1 || reader.u32() != 1) return false;
  const std::uint64_t segment = version == 1 ? reader.u64() : reader.u32();
  const std::uint64_t rawStart = version == 1 ? reader.u64() : reader.u32();
  const std::uint32_t rate = reader.u32();
  if (!reader.ok() || rate != 0x10000) return false;
  // The start is signed; a negative one (an empty edit) shows as a top bit set.
  const std::uint64_t topBit = std::uint64_t{1} << (version == 1 ? 63 : 31);
  if ((rawStart & topBit) != 0 || rawStart >= media.duration) return false;
  if (segment > std::numeric_limits<std::uint64_t>::max() / media.timescale) return false;
  const std::uint64_t segmentInMedia = segment * media.timescale / movie.timescale;
  return segmentInMedia >= media.duration;
}

struct Track {
  std::uint32_t handler = 0;
  Timing timing;
  SampleEntry sample;
};

std::optional<Track> readTrack(const Box& trak, const Timing& movie) {
  std::optional<std::vector<Box>> children = childBoxes(trak);
  if (!children) return std::nullopt;
  std::optional<Box> tkhd = onlyChild(*children, fourCc("tkhd"));
  std::optional<Box> mdia = onlyChild(*children, fourCc("mdia"));
  if (!tkhd || !mdia || !unturned(*tkhd)) return std::nullopt;
  std::optional<std::vector<Box>> media = childBoxes(*mdia);
  if (!media) return std::nullopt;
  std::optional<Box> mdhd = onlyChild(*media, fourCc("mdhd"));
  std::optional<Box> hdlr = onlyChild(*media, fourCc("hdlr"));
  std::optional<Box> stsd =
      onlyChild(onlyChild(onlyChild(*media, fourCc("minf")), fourCc("stbl")), fourCc("stsd"));
  if (!mdhd || !hdlr || !stsd) return std::nullopt;
  std::optional<Timing> timing = readTiming(*mdhd);
  std::optional<std::uint32_t> handler = handlerOf(*hdlr);
  std::optional<SampleEntry> sample = sampleEntryOf(*stsd);
  if (!timing || !handler || !sample) return std::nullopt;
  Track track{*handler, *timing, *sample};
  if (track.handler == fourCc("vide") && !editKeepsWholeMedia(*children, movie, *timing)) {
    return std::nullopt;
  }
  return track;
}

// ffprobe's name of the picture codecs our movies carry; others are left to it.
std::optional<std::string> videoCodecName(std::uint32_t sampleType) {
  if (sampleType == fourCc("avc1")) return "h264";
  if (sampleType == fourCc("hvc1") || sampleType == fourCc("hev1")) return "hevc";
  return std::nullopt;
}

// A duration of `ticks` in 1/`timescale` seconds as ffprobe prints it ("%f": six decimals of the
// product with the time base) and parseMediaProbe reads it back: the very same double.
double asProbePrints(std::uint64_t ticks, std::uint32_t timescale) {
  const double seconds = static_cast<double>(ticks) * (1.0 / static_cast<double>(timescale));
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
  if (error != std::errc()) return 0.0;
  double parsed = 0.0;
  auto [parsedEnd, parseError] = std::from_chars(text, end, parsed);
  return parseError == std::errc() && parsedEnd == end ? parsed : 0.0;
}

std::optional<MediaFacts> factsOfIndex(const Box& moov) {
  std::optional<std::vector<Box>> children = childBoxes(moov);
  if (!children || countOf(*children, fourCc("mvex")) != 0) return std::nullopt;
  std::optional<Box> mvhd = onlyChild(*children, fourCc("mvhd"));
  std::optional<Timing> movie = mvhd ? readTiming(*mvhd) : std::nullopt;
  if (!movie) return std::nullopt;
  MediaFacts facts;
  // The container's length: the movie's duration in microseconds, rounded to nearest.
  const std::uint64_t micros =
      (movie->duration * 1000000 + movie->timescale / 2) / movie->timescale;
  // A length that rounds to nothing makes parseMediaProbe take the longest stream's instead.
  if (micros == 0) return std::nullopt;
  facts.durationSec = asProbePrints(micros, 1000000);
  bool videoSeen = false;
  for (const Box& box : *children) {
    if (box.type != fourCc("trak")) continue;
    std::optional<Track> track = readTrack(box, *movie);
    if (!track) return std::nullopt;
    if (track->handler == fourCc("soun")) {
      if (track->sample.type != fourCc("mp4a")) return std::nullopt;
      facts.hasAudio = true;
      continue;
    }
    if (track->handler != fourCc("vide")) return std::nullopt;
    std::optional<std::string> codec = videoCodecName(track->sample.type);
    if (!codec || track->sample.width <= 0 || track->sample.height <= 0) return std::nullopt;
    if (videoSeen) continue;
    videoSeen = true;
    facts.hasVideo = true;
    facts.videoCodec = *codec;
    facts.width = track->sample.width;
    facts.height = track->sample.height;
    facts.videoDurationSec = asProbePrints(track->timing.duration, track->timing.timescale);
  }
  return facts;
}

// One top-level box as found in the file: where its contents start and how long they are.
struct FileBox {
  std::uint32_t type = 0;
  std::uint64_t body = 0;
  std::uint64_t size = 0;
  bool toEnd = false;  // written with size zero: "to the end of the file"
};

bool readAt(int fd, std::uint64_t offset, unsigned char* into, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The box starting at `at`; nullopt when its header or its contents do not fit in the file.
// A zero size ("to the end of the file") is taken for the last box; the caller refuses it for
// the media data, whose real length it then cannot check.
std::optional<FileBox> fileBoxAt(int fd, std::uint64_t at, std::uint64_t fileSize) {
  if (fileSize - at < 8) return std::nullopt;
  std::array<unsigned char, 16> header{};
  if (!readAt(fd, at, header.data(), 8)) return std::nullopt;
  Reader reader(header.data(), header.size());
  std::uint64_t size = reader.u32();
  FileBox box;
  box.type = reader.u32();
  std::uint64_t headerSize = 8;
  if (size == 1) {
    if (fileSize - at < 16 || !readAt(fd, at + 8, header.data() + 8, 8)) return std::nullopt;
    size = reader.u64();
    headerSize = 16;
  } else if (size == 0) {
    size = fileSize - at;
    box.toEnd = true;
  }
  if (size < headerSize || size > fileSize - at) return std::nullopt;
  box.body = at + headerSize;
  box.size = size - headerSize;
  return box;
}

bool allowedTopLevel(std::uint32_t type) {
  for (std::string_view name : {"moov", "mdat", "free", "skip", "wide"}) {
    if (type == fourCc(name)) return true;
  }
  return false;
}

}  // namespace

std::optional<MediaFacts> readMovieHeader(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!file.open() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= 0) {
    return std::nullopt;
  }
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);
  std::optional<FileBox> index;
  bool mediaSeen = false;
  std::size_t seen = 0;
  for (std::uint64_t at = 0; at < fileSize; ++seen) {
    std::optional<FileBox> box = fileBoxAt(file.get(), at, fileSize);
    if (!box || seen >= kMostTopLevelBoxes) return std::nullopt;
    // The muxer starts with the file type; after it, only the index, the media and padding.
    if (seen == 0 ? box->type != fourCc("ftyp") : !allowedTopLevel(box->type)) return std::nullopt;
    if (box->type == fourCc("moov")) {
      if (index) return std::nullopt;
      index = box;
    }
    if (box->type == fourCc("mdat")) {
      // A media box said to run to the end of the file cannot show that the file was cut short.
      if (box->toEnd) return std::nullopt;
      mediaSeen = true;
    }
    at = box->body + box->size;
  }
  if (!index || !mediaSeen || index->size > kLargestIndex) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(index->size));
  if (!readAt(file.get(), index->body, bytes.data(), bytes.size())) return std::nullopt;
  return factsOfIndex(Box{fourCc("moov"), bytes.data(), bytes.size()});
}

}  // namespace vantle
