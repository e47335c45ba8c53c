// The command line as the application sees it: output bytes, error bytes and exit status.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/tool_process_test.h"

namespace core::testing {
namespace {

// It has no design section, and validate answers it with empty_mark; the tests below derive their
// other documents from it by replacing text.
constexpr char kDocument[] =
    R"({"aspect":"r9x16","quality":"high","locale":"en","merge":{"enabled":false,)"
    R"("trimStartSec":0,"trimEndSec":0,"transition":"fade","transitionDurationSec":0.5},)"
    R"("logo":null,"texts":[]})";

// The file is closed when the function returns, so the content is flushed before the tool opens
// it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
  return path;
}

TEST(CoreCommandLine, UsageAndUnknownCommand) {
  const auto bare = runTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "usage: vantle-core blocks|order|validate|inspect|extract|graph|encode\n");
  // Names match exactly, including case and trailing spaces. The empty name is still an argument,
  // so it is reported as unknown instead of bringing up the usage text.
  for (const QString name : {"Order", "help", "", "validate "}) {
    const auto run = runTool({name, "a", "a"});
    EXPECT_EQ(run.status, 2) << name.toStdString();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "unknown command\n");
  }
}

// Status and error text are not part of a row because every answer here, "false" included, ends
// with status 0 and no error output.
struct Question {
  QStringList args;
  QByteArray out;
};

TEST(CoreCommandLine, BlocksAndOrder) {
  // A clip keeps its duration minus both trims. In "3,3,3" each keeps 3-1-1 = 1, and the middle
  // one takes part in two transitions: 2*0.5 = 1.0 just fits, while 2*0.6 = 1.2 blocks. The lone
  // clip of 3 with trims 2 and 2 keeps -1. The order rows show that a permutation matches, that
  // repeated ids fail even against an identical list, and that case matters.
  const Question questions[] = {
      {{"blocks", "10,abc,, 5", "1", "1", "0.5"}, "false\n"},   // durations 10 and 5
      {{"blocks", "10,abc,, 0.5", "1", "1", "0.5"}, "true\n"},  // 0.5 is read, not dropped
      {{"blocks", "3,3,3", "1", "1", "0.5"}, "false\n"},        // middle needs 1.0, has 1.0
      {{"blocks", "3,3,3", "1", "1", "0.6"}, "true\n"},
      {{"blocks", "3", "2", "2", "0.5"}, "true\n"},  // a lone clip blocks when negative
      {{"blocks", "5", "1", "1", "0.5"}, "false\n"},
      {{"blocks", "", "1", "1", "0.5"}, "false\n"},
      {{"blocks", "3,3", " 1", "1", "0.5"}, "false\n"},    // " 1" does not read: trim 0
      {{"blocks", "3,3", "nan", "0", "0.5"}, "false\n"},   // NaN never blocks
      {{"blocks", "2,2", "1e0", "0.5", "0.6"}, "true\n"},  // 0.5 left, 0.6 needed
      {{"blocks"}, "false\n"},
      {{"order", "a, b,,c ", "c,a,b"}, "true\n"},
      {{"order", "a,b,c", "a,b"}, "false\n"},
      {{"order", "a,b,c", "a,a,b"}, "false\n"},
      {{"order", "a,b,c", "a,b,d"}, "false\n"},
      {{"order", "a,a", "a,a"}, "false\n"},
      {{"order", "a,B", "b,a"}, "false\n"},
      {{"order", "", ""}, "true\n"},
      {{"order"}, "true\n"},
      {{"order", " , ,", ""}, "true\n"},
  };
  for (const auto& q : questions) {
    const auto run = runTool(q.args);
    EXPECT_EQ(run.out, q.out) << q.args.join(' ').toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(CoreCommandLine, ValidateReadsFileOrStandardInput) {
  QTemporaryDir dir;
  // The added design lists its last colour as b, g, r, while the expected answer has r, g, b. A
  // tool that merely echoed its input would therefore fail.
  const auto valid =
      writeFile(dir, "valid.json",
                QByteArray(kDocument).replace(R"("texts":[])", R"("texts":[],)"
                                                               R"("design":{"background":"blur",)"
                                                               R"("blur":4,"border":"none",)"
                                                               R"("borderWidth":0,"borderColor":)"
                                                               R"({"r":0,"g":0,"b":0},)"
                                                               R"("logoOpacity":1,)"
                                                               R"("logoBackground":"none",)"
                                                               R"("logoBackgroundOpacity":0,)"
                                                               R"("logoBackgroundColor":)"
                                                               R"({"b":1,"g":2,"r":3}})"));
  const auto empty = writeFile(dir, "empty.json", kDocument);
  // The byte 0xE9 opens a three-byte UTF-8 sequence, and "n" cannot continue it, so the text is
  // invalid. The replacement also hits "enabled", which does not matter because the whole document
  // is refused as text before any of it is parsed.
  const auto latin1 = writeFile(dir, "latin1.json", QByteArray(kDocument).replace("en", "\xe9n"));
  const QByteArray canonical =
      R"({"aspect":"r9x16","quality":"high","locale":"en","merge":{"enabled":false,)"
      R"("trimStartSec":0,"trimEndSec":0,"transition":"fade","transitionDurationSec":0.5},)"
      R"("logo":null,"texts":[],"design":{"background":"blur","blur":4,"border":"none",)"
      R"("borderWidth":0,"borderColor":{"r":0,"g":0,"b":0},"logoOpacity":1,)"
      R"("logoBackground":"none","logoBackgroundOpacity":0,)"
      R"("logoBackgroundColor":{"r":3,"g":2,"b":1}}})";
  struct Case {
    QStringList args;
    QByteArray input;
    QByteArray out;
  };
  // A missing file, a folder and invalid UTF-8 all end as the empty document, hence the same
  // invalid_spec. Leaving out the path and passing an empty one both read standard input, and
  // operands after the path are ignored.
  const Case cases[] = {
      {{"validate", "", valid}, {}, "OK\n" + canonical + "\n"},
      {{"validate", "a=png,b=video", valid}, {}, "OK\n" + canonical + "\n"},
      {{"validate", "", empty}, {}, "ERR\nempty_mark\n"},
      // A malformed marks text wins over everything the document says.
      {{"validate", "logo1=png,", valid}, {}, "ERR\ninvalid_spec\n"},
      {{"validate", ",", empty}, {}, "ERR\ninvalid_spec\n"},
      {{"validate", "", dir.filePath("missing.json")}, {}, "ERR\ninvalid_spec\n"},
      {{"validate", "", dir.path()}, {}, "ERR\ninvalid_spec\n"},
      {{"validate", "", latin1}, {}, "ERR\ninvalid_spec\n"},
      {{"validate", ""}, kDocument, "ERR\nempty_mark\n"},
      {{"validate", "", ""}, kDocument, "ERR\nempty_mark\n"},
      {{"validate"}, {}, "ERR\ninvalid_spec\n"},
      {{"validate", "", "", "ignored"}, "\xff", "ERR\ninvalid_spec\n"},
  };
  for (const auto& c : cases) {
    const auto run = runTool(c.args, c.input);
    EXPECT_EQ(run.out, c.out) << c.args.join(' ').toStdString();
    EXPECT_EQ(run.err, "");
    // A rejected document is still a normal answer, so ERR rows exit with 0 too.
    EXPECT_EQ(run.status, 0);
  }
}

TEST(CoreCommandLine, GraphOfTheTwoClipExample) {
  // The clips keep 10-1-2 = 7 and 8-1-2 = 5 seconds, so their trims end at 8 and 6, and the 0.5
  // second transition starts at 7-0.5 = 6.5. The last operand, 2, is the input index of the mark,
  // right after clips 0 and 1.
  const auto run = runTool({"graph", "10,8", "1", "2", "0.5", "fade", "720", "1280", "2"});
  const QByteArray expected =
      "[0:v]trim=start=1.000:end=8.000,setpts=PTS-STARTPTS,fps=30,scale=720:1280:force_original_"
      "aspect_ratio=decrease,pad=720:1280:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=yuv420p["
      "v0];[1:v]trim=start=1.000:end=6.000,setpts=PTS-STARTPTS,fps=30,scale=720:1280:force_"
      "original_aspect_ratio=decrease,pad=720:1280:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format="
      "yuv420p[v1];[v0][v1]xfade=transition=fade:duration=0.500:offset=6.500[vx1];[2:v]format=rgba["
      "mark];[vx1][mark]overlay=0:0:format=auto[out]\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(CoreCommandLine, GraphNumberForms) {
  // Signed integers such as "+64" and "-2" are read, a space inside the duration list is trimmed,
  // and the mark's index 7 is used as given although there are only three clips.
  const auto three =
      runTool({"graph", "4, 5,6", "1.25", "-0.5", "0.3", "wipeup", "+64", "-2", "7"});
  EXPECT_EQ(three.status, 0);
  const QByteArray out = three.out;
  // A negative trim end lengthens every clip; trims print with three decimals.
  EXPECT_TRUE(
      out.startsWith("[0:v]trim=start=1.250:end=4.500,setpts=PTS-STARTPTS,fps=30,"
                     "scale=64:-2:force_original_aspect_ratio=decrease,pad=64:-2:"))
      << out.toStdString();
  EXPECT_TRUE(out.contains("[2:v]trim=start=1.250:end=6.500,"));
  // Kept lengths 3.25, 4.25, 5.25: offsets 3.25-0.3 and 3.25+4.25-0.6.
  EXPECT_TRUE(
      out.contains(";[v0][v1]xfade=transition=wipeup:duration=0.300:offset=2.950[vx1];"
                   "[vx1][v2]xfade=transition=wipeup:duration=0.300:offset=6.900[vx2];"
                   "[7:v]format=rgba[mark];[vx2][mark]overlay=0:0:format=auto[out]\n"))
      << out.toStdString();
  // Ties go to the even digit, as the C library rounds the exact stored value.
  const auto ties = runTool({"graph", "1,1", "0.0625", "0", "0.5", "fade", "1", "1", "0"});
  // 0.0625 is stored exactly in binary, so it lies truly halfway between 0.062 and 0.063, and the
  // even digit 2 wins.
  EXPECT_TRUE(ties.out.contains("trim=start=0.062:end=1.000")) << ties.out.toStdString();
  // Integers that do not read count as 0.
  const auto zeros = runTool({"graph", "2,2", "0", "0", "1", "radial", "1080.0", " 9", "x"});
  // "1080.0" is not an integer, " 9" has a leading space and "x" is no number, so width, height
  // and mark index all become 0.
  EXPECT_TRUE(zeros.out.contains("scale=0:0:") && zeros.out.contains("[0:v]format=rgba[mark]"))
      << zeros.out.toStdString();
}

TEST(CoreCommandLine, GraphFailures) {
  // Transition names are case-sensitive and "dissolve" is not accepted. A graph also needs two
  // clips: "10,x" loses its unreadable item and fails just like "10", and without operands there
  // are no clips at all.
  const QStringList failing[] = {
      {"graph", "10,8", "1", "2", "0.5", "Fade", "720", "1280", "2"},
      {"graph", "10,8", "1", "2", "0.5", "dissolve", "720", "1280", "2"},
      {"graph", "10", "1", "2", "0.5", "fade", "720", "1280", "2"},
      {"graph", "10,x", "1", "2", "0.5", "fade", "720", "1280", "2"},
      {"graph"},
  };
  for (const auto& args : failing) {
    const auto run = runTool(args);
    EXPECT_EQ(run.out, "") << args.join(' ').toStdString();
    // Unlike validate, graph reports the failure on standard error with status 2, so its standard
    // output holds either a graph or nothing.
    EXPECT_EQ(run.err, "invalid_spec\n");
    EXPECT_EQ(run.status, 2);
  }
}

// A stand-in ffmpeg that writes its arguments, each followed by a NUL byte, beside itself.
QProcessEnvironment standInEncoder(const QTemporaryDir& dir, int exitCode) {
  const auto script = writeFile(dir, "ffmpeg",
                                "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"${0%/*}/args\"\n"
                                "exit " +
                                    QByteArray::number(exitCode) + "\n");
  // Without the execute permission the search through PATH could not start the script.
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto env = QProcessEnvironment::systemEnvironment();
  // PATH is replaced, not extended, so a real ffmpeg elsewhere cannot be picked up by mistake.
  env.insert("PATH", dir.path());
  return env;
}

QList<QByteArray> recordedArgs(const QTemporaryDir& dir) {
  QFile file(dir.filePath("args"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  auto args = file.readAll().split('\0');
  // Each argument ends with a NUL, so the split leaves one empty piece after the last one. A
  // missing file gives an empty list before this point.
  args.removeLast();
  return args;
}

TEST(CoreCommandLine, EncodePassesWholeLines) {
  QTemporaryDir dir;
  const auto env = standInEncoder(dir, 0);
  // Covers carriage returns, an empty line, a line holding only a tab and a last line without a
  // newline. Outer whitespace goes, but the space inside "in put.mp4" stays, leaving four
  // arguments.
  const auto lines = writeFile(dir, "lines.txt", "  -y\r\n\n-i\r\n in put.mp4 \n\t\nlast");
  const auto run = runTool({"encode", lines}, {}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(recordedArgs(dir), (QList<QByteArray>{"-y", "-i", "in put.mp4", "last"}));
}

TEST(CoreCommandLine, EncodeWithoutLinesStartsNothing) {
  QTemporaryDir dir;
  const auto env = standInEncoder(dir, 0);
  const auto blank = writeFile(dir, "blank.txt", " \n\r\n\t\n");
  // One invalid byte voids the whole file, so the readable "-i" line must not be passed on either.
  const auto latin1 = writeFile(dir, "latin1.txt", "-i\n\xe9.mp4\n");
  const QStringList noLines[] = {{"encode", blank},
                                 {"encode", latin1},
                                 {"encode", dir.filePath("missing.txt")},
                                 {"encode", ""},
                                 {"encode"}};
  for (const auto& args : noLines) {
    // The input holds a usable line to prove that encode does not take its arguments from standard
    // input when the path is empty or absent.
    const auto run = runTool(args, "-version\n", env);
    EXPECT_EQ(run.status, 2) << args.join(' ').toStdString();
    EXPECT_EQ(run.out + run.err, "");
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("args")));
}

TEST(CoreCommandLine, EncodeFailures) {
  QTemporaryDir dir;
  const auto lines = writeFile(dir, "lines.txt", "-version\n");
  // The encoder's own status 3 is folded into 1, the same status as when no program is found
  // below.
  EXPECT_EQ(runTool({"encode", lines}, {}, standInEncoder(dir, 3)).status, 1);
  auto nowhere = QProcessEnvironment::systemEnvironment();
  nowhere.insert("PATH", dir.filePath("no-such-folder"));
  EXPECT_EQ(runTool({"encode", lines}, {}, nowhere).status, 1);
}

TEST(CoreCommandLine, EncodeRunsTheRealEncoder) {
  QTemporaryDir dir;
  const auto movie = dir.filePath("out put.mp4");
  // The lavfi colour source generates 0.2 seconds of picture, so no input file is needed. The
  // output name contains a space, so it works only if the line stays one argument.
  const auto lines = writeFile(
      dir, "lines.txt",
      "-y\n-v\nerror\n-f\nlavfi\n-i\ncolor=c=red:s=32x32:d=0.2\n" + movie.toUtf8() + "\n");
  const auto run = runTool({"encode", lines});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_GT(QFileInfo(movie).size(), 0);
  const auto broken = writeFile(
      dir, "broken.txt",
      "-v\nerror\n-i\n" + dir.filePath("missing.mp4").toUtf8() + "\n" + movie.toUtf8() + "\n");
  const auto failed = runTool({"encode", broken});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(failed.err.isEmpty());  // the encoder's own output passes through
}

}  // namespace
}  // namespace core::testing
