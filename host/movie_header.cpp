#include "host/movie_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
  // ffprobe takes a timescale as a signed number and puts 1 for one that reads negative.
  const bool signedScale = timing.timescale <= 0x7FFFFFFFu;
  if (!reader.ok() || timing.timescale == 0 || timing.duration == 0 || timing.duration == unknown ||
      !sane || !signedScale) {
    return std::nullopt;
  }
  return timing;
}

// The track header's picture size, when it shows the picture as stored. A turned picture changes
// what ffprobe reports (side data, and the caller's swapped sides), so it is left to ffprobe.
struct TrackHeader {
  std::uint32_t width = 0;  // 16.16 fixed point, as stored
  std::uint32_t height = 0;
};

std::optional<TrackHeader> unturnedHeader(const Box& tkhd) {
  Reader reader(tkhd.body, tkhd.size);
  const std::uint32_t version = reader.u8();
  if (version > 1) return std::nullopt;
  reader.skip(3);
  // Times, track id, reserved and duration; then reserved, layer, group, volume, reserved.
  reader.skip(version == 1 ? 32 : 20);
  reader.skip(16);
  constexpr std::array<std::uint32_t, 9> identity = {0x10000, 0, 0, 0,         0x10000,
                                                     0,       0, 0, 0x40000000};
  for (std::uint32_t expected : identity) {
    if (reader.u32() != expected) return std::nullopt;
  }
  TrackHeader header;
  header.width = reader.u32();
  header.height = reader.u32();
  if (!reader.ok() || reader.left() != 0) return std::nullopt;
  return header;
}

std::optional<std::uint32_t> handlerOf(const Box& hdlr) {
  Reader reader(hdlr.body, hdlr.size);
  reader.skip(8);  // version, flags, pre-defined
  const std::uint32_t handler = reader.u32();
  return reader.ok() ? std::optional(handler) : std::nullopt;
}

// A big-endian number of `bytes` bytes at `at`, inside a table whose bounds the caller checked.
std::uint64_t numberAt(const unsigned char* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// The bits of a parameter set, first bit first, with the bytes the stream inserts so that no start
// code appears (00 00 03) taken out. A read past the end gives zero and marks the reader failed.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size) {
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      _bytes.push_back(data[i]);
    }
  }

  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (_at >= _bytes.size() * 8) {
        _ok = false;
        return 0;
      }
      value = value << 1 | ((_bytes[_at / 8] >> (7 - _at % 8)) & 1u);
      ++_at;
    }
    return value;
  }
  // Exp-Golomb codes; one longer than 31 bits is no parameter set of a movie.
  std::uint32_t unsignedCode() {
    int zeros = 0;
    while (_ok && bits(1) == 0) {
      if (++zeros > 31) _ok = false;
    }
    if (!_ok) return 0;
    const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + bits(zeros);
    if (value > std::numeric_limits<std::uint32_t>::max()) _ok = false;
    return _ok ? static_cast<std::uint32_t>(value) : 0;
  }
  void signedCode() { unsignedCode(); }
  bool ok() const { return _ok; }

 private:
  std::vector<unsigned char> _bytes;
  std::size_t _at = 0;
  bool _ok = true;
};

struct PictureSize {
  int width = 0;
  int height = 0;
};

bool hasChromaFields(std::uint32_t profile) {
  for (std::uint32_t high :
       {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    if (profile == high) return true;
  }
  return false;
}

// The picture size an H.264 sequence parameter set gives: what the decoder, and so ffprobe,
// reports whatever the sample entry says. Scaling matrices and a crop on the left or top, which
// our encoders do not write, are left to ffprobe.
std::optional<PictureSize> pictureOfSequenceSet(const unsigned char* data, std::size_t size) {
  if (size < 4 || (data[0] & 0x80) != 0 || (data[0] & 0x1F) != 7) return std::nullopt;
  BitReader bits(data + 1, size - 1);
  const std::uint32_t profile = bits.bits(8);
  bits.bits(16);  // constraints and level
  if (bits.unsignedCode() > 31) return std::nullopt;
  std::uint32_t chroma = 1;
  bool separatePlanes = false;
  if (hasChromaFields(profile)) {
    chroma = bits.unsignedCode();
    if (chroma > 3) return std::nullopt;
    if (chroma == 3) separatePlanes = bits.bits(1) != 0;
    if (bits.unsignedCode() > 6 || bits.unsignedCode() > 6) return std::nullopt;  // depths
    bits.bits(1);
    if (bits.bits(1) != 0) return std::nullopt;  // scaling matrices
  }
  if (bits.unsignedCode() > 12) return std::nullopt;  // frame number bits
  const std::uint32_t orderType = bits.unsignedCode();
  if (orderType == 0) {
    if (bits.unsignedCode() > 12) return std::nullopt;
  } else if (orderType == 1) {
    bits.bits(1);
    bits.signedCode();
    bits.signedCode();
    const std::uint32_t cycle = bits.unsignedCode();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && bits.ok(); ++i) bits.signedCode();
  } else if (orderType != 2) {
    return std::nullopt;
  }
  bits.unsignedCode();  // reference frames
  bits.bits(1);
  const std::uint32_t widthInBlocks = bits.unsignedCode();
  const std::uint32_t heightInUnits = bits.unsignedCode();
  const bool framesOnly = bits.bits(1) != 0;
  if (!framesOnly) bits.bits(1);
  bits.bits(1);
  std::uint32_t cropRight = 0;
  std::uint32_t cropBottom = 0;
  if (bits.bits(1) != 0) {
    if (bits.unsignedCode() != 0) return std::nullopt;
    cropRight = bits.unsignedCode();
    if (bits.unsignedCode() != 0) return std::nullopt;
    cropBottom = bits.unsignedCode();
  }
  // Sizes past this are no picture our encoders write; below it nothing overflows.
  if (!bits.ok() || widthInBlocks >= 1024 || heightInUnits >= 1024) return std::nullopt;
  const std::uint64_t width = (widthInBlocks + 1) * 16;
  const std::uint64_t height = (heightInUnits + 1) * 16 * (framesOnly ? 1 : 2);
  const bool monochrome = chroma == 0 || separatePlanes;
  const std::uint64_t stepX = monochrome || chroma == 3 ? 1 : 2;
  const std::uint64_t stepY = (monochrome || chroma != 1 ? 1 : 2) * (framesOnly ? 1 : 2);
  if (cropRight >= width || cropBottom >= height || cropRight * stepX >= width ||
      cropBottom * stepY >= height) {
    return std::nullopt;
  }
  return PictureSize{static_cast<int>(width - cropRight * stepX),
                     static_cast<int>(height - cropBottom * stepY)};
}

// The avcC box as the muxer writes it from the encoder: four-byte sample lengths, one sequence
// parameter set and at least one picture parameter set, then nothing or the four bytes of the
// high profiles' extension without extra sets.
std::optional<PictureSize> pictureOfAvcConfiguration(const Box& avcC) {
  Reader reader(avcC.body, avcC.size);
  if (reader.u8() != 1) return std::nullopt;
  reader.skip(3);  // profile, compatibility and level, as in the parameter set
  if (reader.u8() != 0xFF || reader.u8() != 0xE1) return std::nullopt;
  const std::size_t sequenceSize = reader.u16();
  if (!reader.ok() || reader.left() < sequenceSize) return std::nullopt;
  const unsigned char* sequence = reader.here();
  reader.skip(sequenceSize);
  const std::uint32_t pictureSets = reader.u8();
  if (pictureSets == 0) return std::nullopt;
  for (std::uint32_t i = 0; i < pictureSets && reader.ok(); ++i) {
    const std::size_t pictureSetSize = reader.u16();
    if (pictureSetSize == 0 || reader.left() < pictureSetSize) return std::nullopt;
    if ((reader.here()[0] & 0x9F) != 8) return std::nullopt;
    reader.skip(pictureSetSize);
  }
  if (!reader.ok()) return std::nullopt;
  if (reader.left() != 0) {
    if (reader.left() != 4 || reader.here()[3] != 0) return std::nullopt;
  }
  return pictureOfSequenceSet(sequence, sequenceSize);
}

// The first (and only) sample entry: its type and, for a picture, the size its codec box gives,
// which must be the one the entry and the track header state.
struct SampleEntry {
  std::uint32_t type = 0;
  int width = 0;
  int height = 0;
};

bool onlyKnownChildren(const std::vector<Box>& boxes,
                       std::initializer_list<std::string_view> known) {
  for (const Box& box : boxes) {
    bool found = false;
    for (std::string_view name : known) found = found || box.type == fourCc(name);
    if (!found || countOf(boxes, box.type) != 1) return false;
  }
  return true;
}

// A picture entry: 78 bytes of fields, then the codec box and the boxes the muxer adds.
std::optional<SampleEntry> pictureEntryOf(const Box& entry, const TrackHeader& header) {
  Reader fields(entry.body, entry.size);
  fields.skip(6);
  if (fields.u16() != 1) return std::nullopt;  // data reference
  fields.skip(16);
  SampleEntry sample;
  sample.type = entry.type;
  sample.width = static_cast<int>(fields.u16());
  sample.height = static_cast<int>(fields.u16());
  if (!fields.ok() || entry.size < 78) return std::nullopt;
  std::optional<std::vector<Box>> children = childBoxes(entry, 78);
  if (!children || !onlyKnownChildren(*children, {"avcC", "pasp", "btrt", "colr"})) {
    return std::nullopt;
  }
  std::optional<Box> configuration = onlyChild(*children, fourCc("avcC"));
  if (sample.type != fourCc("avc1") || !configuration) return std::nullopt;
  if (std::optional<Box> aspect = onlyChild(*children, fourCc("pasp"))) {
    Reader spacing(aspect->body, aspect->size);
    const std::uint32_t horizontal = spacing.u32();
    if (!spacing.ok() || spacing.left() != 4 || spacing.u32() != horizontal) return std::nullopt;
  }
  std::optional<PictureSize> coded = pictureOfAvcConfiguration(*configuration);
  if (!coded || coded->width != sample.width || coded->height != sample.height ||
      header.width != static_cast<std::uint32_t>(sample.width) << 16 ||
      header.height != static_cast<std::uint32_t>(sample.height) << 16) {
    return std::nullopt;
  }
  return sample;
}

// A descriptor of the stream description: its tag and contents; the size's 7-bit groups may
// take up to four bytes, as the muxer writes them.
struct Descriptor {
  std::uint32_t tag = 0;
  const unsigned char* body = nullptr;
  std::size_t size = 0;
};

std::optional<Descriptor> descriptorOf(Reader& reader) {
  Descriptor descriptor;
  descriptor.tag = reader.u8();
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = reader.u8();
    descriptor.size = descriptor.size << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
    if (i == 3) return std::nullopt;
  }
  if (!reader.ok() || reader.left() < descriptor.size) return std::nullopt;
  descriptor.body = reader.here();
  reader.skip(descriptor.size);
  return descriptor;
}

// The AAC stream description as the muxer writes it from the encoder: one elementary stream of
// MPEG-4 audio, its configuration of the low-complexity profile with a known rate and channel
// layout (and, if any, the encoder's own note that no SBR follows), and the predefined sync layer.
bool aacDescription(const Box& esds) {
  Reader reader(esds.body, esds.size);
  if (reader.u32() != 0) return false;
  std::optional<Descriptor> stream = descriptorOf(reader);
  if (!stream || stream->tag != 3 || reader.left() != 0) return false;
  Reader streamFields(stream->body, stream->size);
  streamFields.skip(2);  // stream id
  if (streamFields.u8() != 0) return false;
  std::optional<Descriptor> decoder = descriptorOf(streamFields);
  std::optional<Descriptor> sync = descriptorOf(streamFields);
  if (!decoder || !sync || decoder->tag != 4 || sync->tag != 6 || streamFields.left() != 0 ||
      sync->size != 1 || sync->body[0] != 2) {
    return false;
  }
  Reader decoderFields(decoder->body, decoder->size);
  if (decoderFields.u8() != 0x40 || decoderFields.u8() != 0x15) return false;
  decoderFields.skip(11);  // buffer size and bit rates
  std::optional<Descriptor> specific = descriptorOf(decoderFields);
  if (!specific || specific->tag != 5 || decoderFields.left() != 0) return false;
  constexpr std::array<unsigned char, 3> noSbr = {0x56, 0xE5, 0x00};
  const bool plain =
      specific->size == 2 ||
      (specific->size == 5 && std::equal(noSbr.begin(), noSbr.end(), specific->body + 2));
  const std::uint32_t config = static_cast<std::uint32_t>(numberAt(specific->body, 2));
  const std::uint32_t profile = config >> 11;
  const std::uint32_t rate = (config >> 7) & 0xF;
  const std::uint32_t channels = (config >> 3) & 0xF;
  return plain && profile == 2 && rate <= 12 && channels >= 1 && channels <= 7 && (config & 7) == 0;
}

// A sound entry of version 0: 28 bytes of fields, then the stream description.
std::optional<SampleEntry> soundEntryOf(const Box& entry, const TrackHeader& header) {
  Reader fields(entry.body, entry.size);
  fields.skip(6);
  const std::uint32_t reference = fields.u16();
  const std::uint32_t version = fields.u16();
  if (!fields.ok() || entry.size < 28 || reference != 1 || version != 0) return std::nullopt;
  if (header.width != 0 || header.height != 0) return std::nullopt;
  std::optional<std::vector<Box>> children = childBoxes(entry, 28);
  if (!children || !onlyKnownChildren(*children, {"esds", "btrt"}) ||
      entry.type != fourCc("mp4a")) {
    return std::nullopt;
  }
  std::optional<Box> esds = onlyChild(*children, fourCc("esds"));
  if (!esds || !aacDescription(*esds)) return std::nullopt;
  return SampleEntry{entry.type, 0, 0};
}

std::optional<SampleEntry> sampleEntryOf(const Box& stsd, std::uint32_t handler,
                                         const TrackHeader& header) {
  Reader reader(stsd.body, stsd.size);
  if (reader.u32() != 0 || reader.u32() != 1) return std::nullopt;
  std::optional<std::vector<Box>> entries = childBoxes(stsd, 8);
  if (!reader.ok() || !entries || entries->size() != 1) return std::nullopt;
  if (handler == fourCc("vide")) return pictureEntryOf(entries->front(), header);
  if (handler == fourCc("soun")) return soundEntryOf(entries->front(), header);
  return std::nullopt;
}

// The one data reference the muxer writes: the media is in this file.
bool mediaInThisFile(const std::optional<Box>& dinf) {
  std::optional<Box> dref = onlyChild(dinf, fourCc("dref"));
  if (!dref) return false;
  Reader reader(dref->body, dref->size);
  if (reader.u32() != 0 || reader.u32() != 1 || !reader.ok()) return false;
  std::optional<std::vector<Box>> entries = childBoxes(*dref, 8);
  if (!entries || entries->size() != 1) return false;
  const Box& entry = entries->front();
  return entry.type == fourCc("url ") && entry.size == 4 && numberAt(entry.body, 4) == 1;
}

// A table of fixed-size entries after version, flags, `before` bytes of fields and a count,
// filling its box exactly.
struct Table {
  const unsigned char* entries = nullptr;
  std::uint32_t count = 0;
};

std::optional<Table> tableOf(const Box& box, std::size_t before, std::size_t entryBytes,
                             std::uint32_t highestVersion = 0) {
  Reader reader(box.body, box.size);
  const std::uint32_t version = reader.u8();
  const std::uint32_t flags = static_cast<std::uint32_t>(reader.number(3));
  reader.skip(before);
  Table table;
  table.count = reader.u32();
  if (!reader.ok() || version > highestVersion || flags != 0 ||
      reader.left() != std::uint64_t{table.count} * entryBytes) {
    return std::nullopt;
  }
  table.entries = reader.here();
  return table;
}

// A run of samples stored one after another in the file.
struct Chunk {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Sample sizes: one for all (no table) or one each.
struct SampleSizes {
  std::uint32_t fixed = 0;
  std::uint32_t count = 0;
  const unsigned char* each = nullptr;
  std::uint64_t of(std::uint64_t sample) const {
    return fixed != 0 ? fixed : numberAt(each + 4 * sample, 4);
  }
};

std::optional<SampleSizes> sampleSizesOf(const Box& stsz) {
  Reader reader(stsz.body, stsz.size);
  SampleSizes sizes;
  const std::uint32_t versionAndFlags = reader.u32();
  sizes.fixed = reader.u32();
  sizes.count = reader.u32();
  const std::uint64_t tableBytes = sizes.fixed != 0 ? 0 : std::uint64_t{sizes.count} * 4;
  if (!reader.ok() || versionAndFlags != 0 || sizes.count == 0 || reader.left() != tableBytes) {
    return std::nullopt;
  }
  sizes.each = reader.here();
  return sizes;
}

// The chunks of a track from its sample tables, which must agree with each other: as many
// samples in the chunks as sizes, as times, as composition offsets, key frames among them, and
// times adding up to the media's duration. Any box of the table beyond those the muxer writes is
// left to ffprobe. Every chunk must lie inside the media, whose bytes it may not exceed.
std::optional<std::vector<Chunk>> chunksOf(const Box& stbl, const Timing& timing,
                                           std::uint64_t mediaSize) {
  std::optional<std::vector<Box>> boxes = childBoxes(stbl);
  if (!boxes || !onlyKnownChildren(*boxes, {"stsd", "stts", "stss", "ctts", "stsc", "stsz", "stco",
                                            "co64", "sgpd", "sbgp"})) {
    return std::nullopt;
  }
  const bool wide = countOf(*boxes, fourCc("co64")) == 1;
  std::optional<Box> stsz = onlyChild(*boxes, fourCc("stsz"));
  std::optional<Box> stsc = onlyChild(*boxes, fourCc("stsc"));
  std::optional<Box> stts = onlyChild(*boxes, fourCc("stts"));
  std::optional<Box> offsetsBox = onlyChild(*boxes, fourCc(wide ? "co64" : "stco"));
  if (!stsz || !stsc || !stts || !offsetsBox || countOf(*boxes, fourCc("stco")) + wide != 1) {
    return std::nullopt;
  }
  std::optional<SampleSizes> sizes = sampleSizesOf(*stsz);
  const std::size_t offsetBytes = wide ? 8 : 4;
  std::optional<Table> offsets = tableOf(*offsetsBox, 0, offsetBytes);
  std::optional<Table> runs = tableOf(*stsc, 0, 12);
  std::optional<Table> times = tableOf(*stts, 0, 8);
  if (!sizes || !offsets || !runs || !times || offsets->count == 0 || runs->count == 0) {
    return std::nullopt;
  }

  std::vector<Chunk> chunks;
  chunks.reserve(offsets->count);
  std::uint64_t sample = 0;
  for (std::uint32_t run = 0; run < runs->count; ++run) {
    const unsigned char* entry = runs->entries + 12 * std::size_t{run};
    const std::uint64_t first = numberAt(entry, 4);
    const std::uint64_t perChunk = numberAt(entry + 4, 4);
    const std::uint64_t next =
        run + 1 < runs->count ? numberAt(entry + 12, 4) : std::uint64_t{offsets->count} + 1;
    const bool firstRunStartsAtOne = run != 0 || first == 1;
    if (!firstRunStartsAtOne || next <= first || next > std::uint64_t{offsets->count} + 1 ||
        perChunk == 0 || numberAt(entry + 8, 4) != 1) {
      return std::nullopt;
    }
    for (std::uint64_t chunk = first; chunk < next; ++chunk) {
      if (perChunk > sizes->count - sample) return std::nullopt;
      Chunk piece{numberAt(offsets->entries + offsetBytes * (chunk - 1), offsetBytes), 0};
      for (std::uint64_t end = sample + perChunk; sample < end; ++sample) {
        piece.size += sizes->of(sample);
        if (piece.size > mediaSize) return std::nullopt;
      }
      chunks.push_back(piece);
    }
  }
  if (sample != sizes->count) return std::nullopt;

  std::uint64_t timed = 0;
  std::uint64_t duration = 0;
  for (std::uint32_t i = 0; i < times->count; ++i) {
    const std::uint64_t count = numberAt(times->entries + 8 * std::size_t{i}, 4);
    const std::uint64_t delta = numberAt(times->entries + 8 * std::size_t{i} + 4, 4);
    if (count == 0 || delta == 0 || count > sizes->count - timed ||
        count * delta > timing.duration - duration) {
      return std::nullopt;
    }
    timed += count;
    duration += count * delta;
  }
  if (timed != sizes->count || duration != timing.duration) return std::nullopt;

  if (std::optional<Box> ctts = onlyChild(*boxes, fourCc("ctts"))) {
    std::optional<Table> shifts = tableOf(*ctts, 0, 8, 1);
    if (!shifts) return std::nullopt;
    std::uint64_t shifted = 0;
    for (std::uint32_t i = 0; i < shifts->count; ++i) {
      const std::uint64_t count = numberAt(shifts->entries + 8 * std::size_t{i}, 4);
      if (count == 0 || count > sizes->count - shifted) return std::nullopt;
      shifted += count;
    }
    if (shifted != sizes->count) return std::nullopt;
  }
  if (std::optional<Box> stss = onlyChild(*boxes, fourCc("stss"))) {
    std::optional<Table> keys = tableOf(*stss, 0, 4);
    if (!keys || keys->count == 0) return std::nullopt;
    std::uint64_t previous = 0;
    for (std::uint32_t i = 0; i < keys->count; ++i) {
      const std::uint64_t key = numberAt(keys->entries + 4 * std::size_t{i}, 4);
      if (key <= previous || key > sizes->count) return std::nullopt;
      previous = key;
    }
  }
  return chunks;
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
  std::vector<Chunk> chunks;
};

std::optional<Track> readTrack(const Box& trak, const Timing& movie, std::uint64_t mediaSize) {
  std::optional<std::vector<Box>> children = childBoxes(trak);
  if (!children) return std::nullopt;
  std::optional<Box> tkhd = onlyChild(*children, fourCc("tkhd"));
  std::optional<Box> mdia = onlyChild(*children, fourCc("mdia"));
  std::optional<TrackHeader> header = tkhd ? unturnedHeader(*tkhd) : std::nullopt;
  if (!header || !mdia) return std::nullopt;
  std::optional<std::vector<Box>> media = childBoxes(*mdia);
  if (!media) return std::nullopt;
  std::optional<Box> mdhd = onlyChild(*media, fourCc("mdhd"));
  std::optional<Box> hdlr = onlyChild(*media, fourCc("hdlr"));
  std::optional<Box> minf = onlyChild(*media, fourCc("minf"));
  std::optional<Box> stbl = onlyChild(minf, fourCc("stbl"));
  std::optional<Box> stsd = onlyChild(stbl, fourCc("stsd"));
  if (!mdhd || !hdlr || !stsd || !mediaInThisFile(onlyChild(minf, fourCc("dinf")))) {
    return std::nullopt;
  }
  std::optional<Timing> timing = readTiming(*mdhd);
  std::optional<std::uint32_t> handler = handlerOf(*hdlr);
  if (!timing || !handler) return std::nullopt;
  std::optional<SampleEntry> sample = sampleEntryOf(*stsd, *handler, *header);
  std::optional<std::vector<Chunk>> chunks = chunksOf(*stbl, *timing, mediaSize);
  if (!sample || !chunks) return std::nullopt;
  Track track{*handler, *timing, *sample, std::move(*chunks)};
  if (track.handler == fourCc("vide") && !editKeepsWholeMedia(*children, movie, *timing)) {
    return std::nullopt;
  }
  return track;
}

// The media box's contents in the file.
struct Media {
  std::uint64_t body = 0;
  std::uint64_t size = 0;
};

// Whether the chunks of all tracks fill the media box, one after another without a gap or an
// overlap, as the muxer lays them out: so every sample is inside the file, and a size or an
// offset spoilt in the index shows.
bool chunksFillMedia(std::vector<Chunk> chunks, const Media& media) {
  std::sort(chunks.begin(), chunks.end(),
            [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  std::uint64_t at = media.body;
  for (const Chunk& chunk : chunks) {
    if (chunk.offset != at || chunk.size > media.body + media.size - at) return false;
    at += chunk.size;
  }
  return at == media.body + media.size;
}

// ffprobe's name of the picture codec our encoders write, whose parameter sets this reader
// reads; others (HEVC too) are left to ffprobe.
std::optional<std::string> videoCodecName(std::uint32_t sampleType) {
  if (sampleType == fourCc("avc1")) return "h264";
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

std::optional<MediaFacts> factsOfIndex(const Box& moov, const Media& media) {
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
  std::vector<Chunk> chunks;
  for (const Box& box : *children) {
    if (box.type != fourCc("trak")) continue;
    std::optional<Track> track = readTrack(box, *movie, media.size);
    if (!track) return std::nullopt;
    chunks.insert(chunks.end(), track->chunks.begin(), track->chunks.end());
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
  if (!chunksFillMedia(std::move(chunks), media)) return std::nullopt;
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
  std::optional<Media> media;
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
      // The muxer writes one media box.
      if (box->toEnd || media) return std::nullopt;
      media = Media{box->body, box->size};
    }
    at = box->body + box->size;
  }
  if (!index || !media || index->size > kLargestIndex) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(index->size));
  if (!readAt(file.get(), index->body, bytes.data(), bytes.size())) return std::nullopt;
  return factsOfIndex(Box{fourCc("moov"), bytes.data(), bytes.size()}, *media);
}

}  // namespace vantle
