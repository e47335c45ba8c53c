/*
 * Checks the header reader against ffprobe on real movies. ffmpeg makes one movie per shape before
 * the first test, and the tests then read those movies whole, or read copies that were cut,
 * patched or spoilt. A whole movie must give the same facts as an ffprobe run, while a file that
 * is cut short or contradicts itself must give nullopt. Random damage may end either way, but an
 * answer has to match ffprobe's. The shared movies are only read: each test writes its own working
 * files beside them in the same folder, and both ffmpeg and ffprobe are started by bare name.
 */
#include "host/movie_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/media.h"
#include "host/render_video.h"
#include "local/channel/run_to_end.h"
#include "local/process/child_process.h"
#include "local/testing/test_folders.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The static local makes processFolder run once, on the first call, so every helper and test gets
// the same path for the whole run.
fs::path folder() {
  static const fs::path own =
      vantle::testing::processFolder(fs::path(VANTLE_TEST_OUTPUT_DIR) / "host-movie-header");
  return own;
}

// A failed run is only reported in the result, because callers treat it differently: makeMovie
// asserts on it, while the threaded check below turns it into a missing answer.
ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
  ProcessRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.timeLimit = std::chrono::seconds(60);
  return runProcessSync(request);
}

// A movie shape: its picture (size, rate, length), its sound's length (0: none), and whether
// its index is moved to the front as the renderer asks.
struct Shape {
  // Also the file name without its extension, and the key by which tests ask for the movie, so
  // renaming a shape means changing the movie() calls that name it.
  const char* name;
  const char* size;
  const char* rate;
  const char* pictureSec;
  // A null pointer marks a silent movie: makeMovie then adds no second input and passes -an.
  const char* soundSec;
  // With the index in front, a search for a box name from the start of the file meets the index
  // before the media. The tests that patch bytes by name rely on this.
  bool faststart = true;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"sound-30", "160x90", "30", "2", "2"},
      {"silent-30", "160x90", "30", "2", nullptr},
      {"sound-29.97-odd", "160x90", "30000/1001", "1.033", "1.033"},
      {"silent-29.97", "160x90", "30000/1001", "2", nullptr},
      {"sound-25-odd", "160x90", "25", "1.033", "1.033"},
      {"silent-25-half", "160x90", "25", "0.5", nullptr},
      {"portrait-30-half", "180x320", "30", "0.5", "0.5"},
      {"picture-shorter-than-sound", "160x90", "30", "1", "2"},
      {"sound-shorter-than-picture", "160x90", "30", "2", "1"},
      {"index-at-the-end", "160x90", "30", "2", "2", false},
  };
  return all;
}

fs::path movieOf(const Shape& shape) { return folder() / (std::string(shape.name) + ".mp4"); }

// The renderer's encoder settings on a lavfi clip.
void makeMovie(const Shape& shape) {
  // ffmpeg applies options to the next file named after them, so the order counts: both inputs
  // first, then the encoder settings, then the output path last.
  std::vector<std::string> arguments = {
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      std::string("testsrc2=s=") + shape.size + ":r=" + shape.rate + ":d=" + shape.pictureSec};
  if (shape.soundSec) {
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", std::string("sine=f=440:d=") + shape.soundSec});
  }
  arguments.insert(arguments.end(),
                   {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"});
  if (shape.soundSec) {
    arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "128k"});
  } else {
    arguments.push_back("-an");
  }
  if (shape.faststart) arguments.insert(arguments.end(), {"-movflags", "+faststart"});
  arguments.insert(arguments.end(), {"-f", "mp4", movieOf(shape).string()});
  // ASSERT_TRUE returns from the enclosing function, which therefore has to be void. A failure
  // ends only this shape; the loop in SetUpTestSuite goes on to the next one.
  ASSERT_TRUE(run("ffmpeg", arguments).succeeded()) << shape.name;
}

// A failed ffprobe run fails the calling test, so this suits only files ffprobe is expected to
// read. The spoilt index comparison runs ffprobe itself, as it also needs the error output and
// handles refusal on its own.
std::optional<MediaFacts> probed(const fs::path& movie) {
  ProcessResult result = run("ffprobe", mediaProbeArguments(movie.string()));
  EXPECT_TRUE(result.succeeded()) << movie;
  return parseMediaProbe(result.standardOutput);
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, not an error.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// reader can open the finished file straight away.
void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Box headers store numbers with the highest byte first. bigEndian(20, 4) shifts by 24, 16, 8 and
// 0 and gives 00 00 00 14, the size of the file type box below: 4 for the size, 8 for "ftypisom",
// 4 for the version and 4 for the last brand.
std::string bigEndian(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = bytes - 1; i >= 0; --i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return text;
}

// The file type box the muxer starts with.
std::string fileTypeBox() { return bigEndian(20, 4) + "ftypisom" + bigEndian(512, 4) + "isom"; }

class MovieHeaderTest : public ::testing::Test {
 protected:
  // Runs once for the suite, as encoding is the slow part. Tests must therefore change copies,
  // never these movies.
  static void SetUpTestSuite() {
    fs::create_directories(folder());
    for (const Shape& shape : shapes()) makeMovie(shape);
  }
  static fs::path movie(const char* name) { return folder() / (std::string(name) + ".mp4"); }
};

TEST_F(MovieHeaderTest, FactsAreThoseOfFfprobe) {
  for (const Shape& shape : shapes()) {
    const std::optional<MediaFacts> read = readMovieHeader(movieOf(shape).string());
    const std::optional<MediaFacts> expected = probed(movieOf(shape));
    ASSERT_TRUE(read.has_value()) << shape.name;
    ASSERT_TRUE(expected.has_value()) << shape.name;
    // Exact equality: the facts are kept and answered later as ffprobe's own.
    EXPECT_EQ(read->durationSec, expected->durationSec) << shape.name;
    EXPECT_EQ(read->videoDurationSec, expected->videoDurationSec) << shape.name;
    EXPECT_EQ(read->hasVideo, expected->hasVideo) << shape.name;
    EXPECT_EQ(read->hasAudio, expected->hasAudio) << shape.name;
    EXPECT_EQ(read->width, expected->width) << shape.name;
    EXPECT_EQ(read->height, expected->height) << shape.name;
    EXPECT_EQ(read->videoCodec, expected->videoCodec) << shape.name;
    // Checked against the shape as well, so that reader and ffprobe agreeing on a wrong answer
    // would still show.
    EXPECT_EQ(read->hasAudio, shape.soundSec != nullptr) << shape.name;
  }
}

TEST_F(MovieHeaderTest, LengthsOfPictureAndMovieAreTheirOwn) {
  const std::optional<MediaFacts> shorter = readMovieHeader(movie("picture-shorter-than-sound"));
  ASSERT_TRUE(shorter.has_value());
  // The movie lasts as long as its longest track, here the 2 second sound, while the picture keeps
  // its own length of 1 second.
  EXPECT_EQ(shorter->durationSec, 2.0);
  EXPECT_EQ(shorter->videoDurationSec, 1.0);
  const std::optional<MediaFacts> odd = readMovieHeader(movie("sound-29.97-odd"));
  ASSERT_TRUE(odd.has_value());
  // 1.033 seconds at 30000/1001 frames a second is about 30.96 frames. The picture can only last a
  // whole number of frames, so its length differs from that of the movie.
  EXPECT_NE(odd->durationSec, odd->videoDurationSec);
}

TEST_F(MovieHeaderTest, MovieCutShortIsNotRead) {
  struct Case {
    const char* name;
    const char* source;
    // Number of bytes taken off the end of the file. Where the index is in front these are media
    // bytes; in the movie with its index at the end they belong to the index.
    std::uintmax_t cut;
  };
  const std::vector<Case> cases = {
      {"last bytes of the media", "sound-30", 100},
      {"one byte of the media", "silent-25-half", 1},
      {"half of the media", "sound-30", fs::file_size(movie("sound-30")) / 2},
      {"end of the index after the media", "index-at-the-end", 100},
  };
  for (const Case& c : cases) {
    const fs::path cut = folder() / "cut.mp4";
    // The previous case's shortened file is still there, so the copy has to overwrite it.
    fs::copy_file(movie(c.source), cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(cut) - c.cut);
    EXPECT_FALSE(readMovieHeader(cut.string()).has_value()) << c.name;
  }
}

TEST_F(MovieHeaderTest, OtherFilesAreNotRead) {
  // A fixed seed and the engine's raw output, whose sequence the C++ standard defines, give the
  // same noise on every run and platform.
  std::mt19937 random(20240611);
  std::string noise(64 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random() & 0xFF);
  const std::string movieBytes = bytesOf(movie("sound-30"));
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A box starts with a 4 byte size and a 4 byte type. Size 1 means that an 8 byte size follows
  // the type, and size 0 that the box runs to the end of the file. The size counts the header too,
  // hence 8 + noise.size() for a media box that fits exactly, and 4 is too small for any box.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"text", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n"},
      {"random bytes", noise},
      {"random bytes after the file type", fileTypeBox() + noise},
      {"huge box size", fileTypeBox() + bigEndian(0xFFFFFFF0u, 4) + "moov" + noise},
      {"huge wide box size",
       fileTypeBox() + bigEndian(1, 4) + "mdat" + bigEndian(std::uint64_t{1} << 62, 8) + noise},
      {"box size below its header", fileTypeBox() + bigEndian(4, 4) + "moov" + noise},
      {"media to the end of the file", fileTypeBox() + bigEndian(0, 4) + "mdat" + noise},
      {"no index", fileTypeBox() + bigEndian(8 + noise.size(), 4) + "mdat" + noise},
      {"index without media", movieBytes.substr(0, movieBytes.find("mdat") - 4)},
      {"media box to the end of the file",
       [&] {
         std::string bytes = movieBytes;
         // find gives the position of the type, and the size field is the 4 bytes before it. Only
         // that field changes, so a complete movie is refused merely for leaving its media length
         // open.
         bytes.replace(bytes.find("mdat") - 4, 4, bigEndian(0, 4));
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    const fs::path file = folder() / "other.mp4";
    writeBytes(file, c.bytes);
    EXPECT_FALSE(readMovieHeader(file.string()).has_value()) << c.name;
  }
  EXPECT_FALSE(readMovieHeader((folder() / "no-such.mp4").string()).has_value());
  // A folder is a path that exists but has no bytes to read, and must give nullopt like a missing
  // file.
  EXPECT_FALSE(readMovieHeader(folder().string()).has_value());
}

// The renderer's own movies, one clip and a merge with a transition, with and without sound.
TEST_F(MovieHeaderTest, RenderedMoviesAreRead) {
  MediaTools tools;
  tools.fontsFolder = fs::path(VANTLE_BIN_DIR) / "fonts";
  const std::string withSound = movie("sound-29.97-odd").string();
  const std::string silent = movie("silent-25-half").string();
  const std::vector<std::vector<std::string>> sourceLists = {
      {withSound}, {silent}, {withSound, movie("sound-30").string()}, {silent, silent}};
  for (const auto& sources : sourceLists) {
    // Each round renders to the same path, so reading and probing have to happen before the next
    // round.
    const fs::path rendered = folder() / "rendered.mp4";
    Json map = {{"design", nullptr},   {"subtitles", Json::array()},
                {"sources", sources},  {"clipOverlays", Json::array()},
                {"overlay", nullptr},  {"dest", rendered.string()},
                {"width", 480},        {"height", 270},
                {"trimStart", 0.1},    {"trimEnd", 0.0},
                {"transition", 0.2},   {"transitionName", "fade"},
                {"videoLogo", nullptr}};
    runToEnd(renderVideo(tools, map));
    const std::optional<MediaFacts> read = readMovieHeader(rendered.string());
    const std::optional<MediaFacts> expected = probed(rendered);
    ASSERT_TRUE(read.has_value()) << sources.size() << " " << sources.front();
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(read->durationSec, expected->durationSec);
    EXPECT_EQ(read->videoDurationSec, expected->videoDurationSec);
    EXPECT_EQ(read->hasAudio, expected->hasAudio);
    EXPECT_EQ(read->width, expected->width);
    EXPECT_EQ(read->height, expected->height);
    EXPECT_EQ(read->videoCodec, expected->videoCodec);
  }
}

// Shapes ffmpeg can write but this reader leaves to ffprobe.
TEST_F(MovieHeaderTest, ShapesLeftToFfprobe) {
  const std::vector<std::string> encoded = {"-f",   "lavfi",  "-i", "testsrc2=s=160x90:r=30:d=1",
                                            "-c:v", "libx264"};
  const std::vector<std::string> copied = {"-i", movie("silent-30").string(), "-c", "copy"};
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> output;
  };
  const std::vector<Case> cases = {
      {"fragmented", encoded, {"-movflags", "+frag_keyframe+empty_moov"}},
      {"turned", copied, {"-metadata:s:v:0", "rotate=90"}},
      {"starting late", encoded, {"-vf", "setpts=PTS+0.3/TB"}},
      {"other picture codec",
       {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1", "-c:v", "mpeg4"},
       {}},
  };
  for (const Case& c : cases) {
    const fs::path file = folder() / "shape.mp4";
    std::vector<std::string> arguments = {"-v", "error", "-y"};
    arguments.insert(arguments.end(), c.input.begin(), c.input.end());
    arguments.insert(arguments.end(), c.output.begin(), c.output.end());
    arguments.insert(arguments.end(), {"-f", "mp4", file.string()});
    // Without this stop, a failed run could leave the previous case's file in place, and the
    // checks below would judge that one.
    ASSERT_TRUE(run("ffmpeg", arguments).succeeded()) << c.name;
    EXPECT_FALSE(readMovieHeader(file.string()).has_value()) << c.name;
    // Shows that the file itself is sound, so the refusal above comes from the reader's limits and
    // not from a broken movie.
    EXPECT_TRUE(probed(file).has_value()) << c.name;
  }
}

// An index whose tables, codec box or sizes disagree with each other or with the file.
TEST_F(MovieHeaderTest, IndexThatDisagreesIsNotRead) {
  const std::string original = bytesOf(movie("sound-30"));
  // The first entry of a table: after its type, version and flags and its count.
  auto firstEntry = [&](const char* table) { return original.find(table) + 12; };
  // Reads 4 bytes, highest first. The cast to unsigned char matters where char is signed: a byte
  // of 0x80 or more would otherwise be extended with one bits and spoil the higher bytes.
  auto numberAt = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(original[at + i]);
    return value;
  };
  // The file type box can list avc1 as a brand, so the search starts at the sample description
  // table. The width lies 28 bytes after the type: 4 for the type, 8 for the reserved bytes and
  // data reference index, 16 for further reserved fields.
  const std::size_t entry = original.find("avc1", original.find("stsd"));
  // This table has a common sample size before its count, which puts its first entry 4 bytes later
  // than in the other tables.
  const std::size_t firstSize = firstEntry("stsz") + 4;
  // An entry starts with the number of its first chunk, so the samples per chunk come 4 bytes in.
  const std::size_t firstRunSamples = firstEntry("stsc") + 4;
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
  };
  // The other offsets also count from the box type. In "url " the last flag byte is at 7, after
  // the type, the version and two flag bytes, and its lowest bit says the media is in this same
  // file. In mdhd the timescale is at 16, after the type, the version and flags and two 4 byte
  // times; 0x80000000 is negative as a signed 32 bit number.
  const std::vector<Case> cases = {
      {"sample entry of another size", entry + 28, bigEndian(1920, 2)},
      {"chunk past the end of the file", firstEntry("stco"), bigEndian(original.size() + 100, 4)},
      {"chunk inside the index", firstEntry("stco"), bigEndian(original.find("moov"), 4)},
      {"sample size off by one", firstSize, bigEndian(numberAt(firstSize) + 1, 4)},
      {"one sample more per chunk", firstRunSamples, bigEndian(numberAt(firstRunSamples) + 1, 4)},
      {"media in another file", original.find("url ") + 7, std::string(1, '\0')},
      {"no codec box", original.find("avcC"), "avcX"},
      {"timescale read as negative", original.find("mdhd") + 16, bigEndian(0x80000000u, 4)},
  };
  for (const Case& c : cases) {
    std::string bytes = original;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    // A patch that happened to write the bytes already there would test nothing.
    ASSERT_NE(bytes, original) << c.name;
    const fs::path file = folder() / "disagreeing.mp4";
    writeBytes(file, bytes);
    EXPECT_FALSE(readMovieHeader(file.string()).has_value()) << c.name;
  }
}

// Every byte of a real index spoilt in turn: each read ends, with facts or without, and the
// sanitizer build sees no read out of bounds and no overflow.
TEST_F(MovieHeaderTest, SpoiltIndexIsReadSafely) {
  const std::string original = bytesOf(movie("portrait-30-half"));
  const std::size_t indexStart = original.find("moov") - 4;
  // Position of the media box's type, so the range spoilt also takes in that box's size field and
  // whatever lies between the index and the media.
  const std::size_t indexEnd = original.find("mdat");
  ASSERT_LT(indexStart, indexEnd);
  const fs::path file = folder() / "spoilt.mp4";
  int refused = 0;
  for (std::size_t at = indexStart; at < indexEnd; ++at) {
    for (char value : {'\xFF', '\x00', '\x01'}) {
      std::string bytes = original;
      // The byte already has this value, so the file would be the whole movie and no spoilt case.
      if (bytes[at] == value) continue;
      bytes[at] = value;
      writeBytes(file, bytes);
      refused += readMovieHeader(file.string()).has_value() ? 0 : 1;
    }
  }
  EXPECT_GT(refused, 0);
}

// Whether every line ffprobe wrote is the picture decoder's, on a parameter set spoilt in a way
// that changes no fact (its decoder reads on past the end of the set, or finds no picture); the
// container's reader may not complain of a file the header reader answered for.
bool onlyDecoderComplaints(const std::string& errors) {
  std::size_t at = 0;
  while (at < errors.size()) {
    // Each line is judged by its first characters alone. compare finds no match when fewer
    // characters are left than the prefix has, so a short last line is refused without reading
    // past the end.
    const bool decoder = errors.compare(at, 7, "[h264 @") == 0;
    // This line stands for the one before it, which has already passed, or the loop would have
    // returned. Empty output never enters the loop and counts as no complaint.
    const bool repeated = errors.compare(at, 25, "    Last message repeated") == 0;
    if (!decoder && !repeated) return false;
    const std::size_t end = errors.find('\n', at);
    at = end == std::string::npos ? errors.size() : end + 1;
  }
  return true;
}

// Spoilt indexes against ffprobe: whatever the reader answers for, ffprobe reads without a
// complaint and to the same facts. A file the reader refuses costs only an ffprobe run, so
// refusals are free here; a wrong answer would be kept as ffprobe's own.
TEST_F(MovieHeaderTest, SpoiltIndexIsReadAsFfprobeReadsItOrNotAtAll) {
  struct Spoil {
    std::string name;
    fs::path file;
    std::optional<MediaFacts> read;
  };
  const std::vector<const char*> sources = {"sound-30", "silent-25-half", "index-at-the-end",
                                            "sound-29.97-odd"};
  std::mt19937 random(20270102);
  std::vector<Spoil> accepted;
  int cases = 0;
  for (int n = 0; n < 400; ++n) {
    const char* source = sources[n % sources.size()];
    std::string bytes = bytesOf(movie(source));
    const std::size_t start = bytes.find("moov") - 4;
    // The length comes from the index's own size field and not from the position of the media,
    // because one of the sources has its index after the media.
    const std::size_t size =
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[start])) << 24) |
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[start + 1])) << 16) |
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[start + 2])) << 8) |
        static_cast<std::size_t>(static_cast<unsigned char>(bytes[start + 3]));
    const std::size_t at = start + random() % size;
    std::string name = std::string(source) + " at " + std::to_string(at - start);
    if (n % 4 == 3) {
      // A whole number spoilt: an offset, a count or a size far from its own.
      const std::size_t word = std::min(at & ~std::size_t{3}, start + size - 4);
      bytes.replace(word, 4, bigEndian(random(), 4));
      name += " (word)";
    } else {
      // Adds 1 to 255 to the old byte, and the cast wraps at 256, so the result always differs. A
      // byte of 16 with 255 added makes 271, which wraps to 15.
      const char value =
          static_cast<char>(1 + random() % 255 + static_cast<unsigned char>(bytes[at]));
      bytes[at] = value;
      name += " = " + std::to_string(static_cast<unsigned char>(value));
    }
    // Every case keeps its own file, as the accepted ones are probed later, several at a time.
    const fs::path file = folder() / ("spoilt-" + std::to_string(n) + ".mp4");
    writeBytes(file, bytes);
    ++cases;
    if (std::optional<MediaFacts> read = readMovieHeader(file.string())) {
      accepted.push_back({name, file, read});
    }
  }
  // Each worker takes the next index from this counter, so no case is checked twice. accepted is
  // complete before the threads start and is only read from then on, which is why it needs no
  // lock, unlike failures.
  std::atomic<std::size_t> next{0};
  std::mutex failuresGuard;
  std::vector<std::string> failures;
  auto check = [&] {
    for (std::size_t i = next++; i < accepted.size(); i = next++) {
      const Spoil& spoil = accepted[i];
      const ProcessResult result = run("ffprobe", mediaProbeArguments(spoil.file.string()));
      const std::optional<MediaFacts> expected =
          result.succeeded() ? parseMediaProbe(result.standardOutput) : std::nullopt;
      const MediaFacts& read = *spoil.read;
      // expected is tested first, as the comparisons after it dereference it. A file ffprobe
      // refuses is therefore a mismatch too.
      const bool same = expected && onlyDecoderComplaints(result.standardError) &&
                        read.durationSec == expected->durationSec &&
                        read.videoDurationSec == expected->videoDurationSec &&
                        read.hasVideo == expected->hasVideo &&
                        read.hasAudio == expected->hasAudio && read.width == expected->width &&
                        read.height == expected->height && read.videoCodec == expected->videoCodec;
      if (!same) {
        std::lock_guard lock(failuresGuard);
        failures.push_back(
            spoil.name + ": " +
            (expected ? std::to_string(expected->width) + "x" + std::to_string(expected->height) +
                            " " + std::to_string(expected->durationSec)
                      : std::string("refused")) +
            " / read " + std::to_string(read.width) + "x" + std::to_string(read.height) + " " +
            std::to_string(read.durationSec) + " " + result.standardError.substr(0, 200));
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(check);
  for (std::thread& worker : workers) worker.join();
  // Workers finish in varying order, so sorting gives the same report for the same failures. They
  // are reported here, after the join, from the test's own thread.
  std::sort(failures.begin(), failures.end());
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_EQ(cases, 400);
  // If the reader refused everything, the comparison above would pass without having compared a
  // single file.
  EXPECT_GT(accepted.size(), 0u);
  std::cout << accepted.size() << " of " << cases << " spoilt indexes read\n";
}

}  // namespace
}  // namespace vantle
