// "extract" against a stand-in curl on the search path, and "inspect" on answers given directly.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/tool_process_test.h"

namespace core::testing {
namespace {

class Extract : public ::testing::Test {
 protected:
  QTemporaryDir dir;

  // Writes the reply first and then returns an environment that points to it. The fixture's bin
  // directory leads the search path, so its curl is found before one in /usr/bin. A path that is
  // given replaces the search path altogether, which is how a test leaves the tool with no curl.
  QProcessEnvironment env(const QByteArray& reply, const QString& path = {}) {
    QFile file(dir.filePath("reply"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reply);
    file.close();
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert("PATH", path.isEmpty() ? fixturePath("bin") + ":/usr/bin:/bin" : path);
    e.insert("CURL_STANDIN_REPLY", dir.filePath("reply"));
    e.insert("CURL_STANDIN_ARGS", dir.filePath("args"));
    return e;
  }

  // An empty list means that no record exists, so curl was not started.
  QList<QByteArray> curlArgs() {
    QFile file(dir.filePath("args"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    auto args = file.readAll().split('\0');
    // The arguments each end with a NUL byte, so the split leaves an empty piece after the last
    // one.
    args.removeLast();
    // The tests run the tool many times in one directory; without the removal, a case that starts
    // no curl would be judged by the record of the case before.
    file.remove();
    return args;
  }

  // The lists are compared whole, so order counts as well. The -w text makes curl write a line
  // feed and the status code after the body, which is the layout of the replies in these tests.
  // --globoff keeps curl from expanding brackets and braces in an address, and the two protocol
  // options hold both the first request and its redirects to https.
  static QList<QByteArray> expectedArgs(const QByteArray& seconds, const QByteArray& address) {
    return {"-sS",       "-L",      "--max-time", seconds,         "-w",     "\n%{http_code}",
            "--globoff", "--proto", "=https",     "--proto-redir", "=https", address};
  }
};

TEST_F(Extract, FetchesTheOembedOrThePage) {
  struct Case {
    QStringList args;
    QByteArray seconds;
    QByteArray address;
  };
  // The time limit is 20 when it is absent, unreadable ("x") or negative ("-1"). "0" is raised to
  // 1, "+7" loses its sign, and the largest unsigned 64-bit number passes unchanged. Hosts match
  // in either case, but the link keeps its own spelling inside the address. In the last link the
  // host is youtu.be: what stands before the @ is user information and 443 is a port, and neither
  // takes part in the match.
  const Case cases[] = {
      {{"https://www.youtube.com/watch?v=a1&t=2"},
       "20",
       "https://www.youtube.com/oembed?format=json&url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%"
       "3Da1%26t%3D2"},
      {{"https://youtu.be/a1", "0"},
       "1",
       "https://www.youtube.com/oembed?format=json&url=https%3A%2F%2Fyoutu.be%2Fa1"},
      {{"https://M.YouTube.com/shorts/x~y", "x"},
       "20",
       "https://www.youtube.com/oembed?format=json&url=https%3A%2F%2FM.YouTube.com%2Fshorts%2Fx~y"},
      {{"https://x.com/u/status/1", "+7"},
       "7",
       "https://publish.twitter.com/oembed?url=https%3A%2F%2Fx.com%2Fu%2Fstatus%2F1"},
      {{"https://mobile.twitter.com/u/status/1", "18446744073709551615"},
       "18446744073709551615",
       "https://publish.twitter.com/oembed?url=https%3A%2F%2Fmobile.twitter.com%2Fu%2Fstatus%2F1"},
      {{"https://www.instagram.com/p/[a]{b,c}/", "-1"},
       "20",
       "https://www.instagram.com/p/[a]{b,c}/"},
      // Only youtu.be itself has an oEmbed answer; its subdomains are fetched as they stand.
      {{"https://m.youtu.be/a1"}, "20", "https://m.youtu.be/a1"},
      {{"https://evil.com@youtu.be:443/a1"},
       "20",
       "https://www.youtube.com/"
       "oembed?format=json&url=https%3A%2F%2Fevil.com%40youtu.be%3A443%2Fa1"},
  };
  for (const auto& c : cases) {
    // This one reply serves all the cases: the title's outer blanks go, the extension is mp4
    // although none is given, and the size is 0.
    const auto run = runTool(QStringList{"extract"} + c.args, {},
                             env(R"({"type":"video","title":"  Clip  "})"
                                 "\n200"));
    EXPECT_EQ(run.out, R"({"ok":true,"ext":"mp4","title":"Clip","filesize":0})"
                       "\n")
        << c.args.join(' ').toStdString();
    EXPECT_EQ(run.err, "");  // curl's diagnostics are dropped
    EXPECT_EQ(run.status, 0);
    // Reading the record also deletes it, so this must be called once for each run.
    EXPECT_EQ(curlArgs(), expectedArgs(c.seconds, c.address)) << c.args.join(' ').toStdString();
  }
}

TEST_F(Extract, RefusesOtherHostsWithoutFetching) {
  const QString links[] = {"http://www.youtube.com/watch?v=a1",
                           "HTTPS://www.youtube.com/watch?v=a1",
                           "https://",
                           "https:///watch",
                           "https://evil.com/www.youtube.com",
                           "https://youtube.com.evil.com/",
                           "https://notyoutube.com/",
                           "https://youtube.com@evil.com/",
                           "https://vimeo.com/1",
                           ""};
  for (const auto& link : links) {
    // The reply carries a good status, so a link that was fetched by mistake would not end in the
    // bad_host answer.
    const auto run = runTool({"extract", link}, {}, env("{}\n200"));
    EXPECT_EQ(run.out, R"({"ok":false,"code":"bad_host","error":"bad host"})"
                       "\n")
        << link.toStdString();
    // A refusal is an answer like the others; the program's status stays 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(curlArgs().isEmpty());
  }
}

TEST_F(Extract, ClassifiesWhatCurlReturns) {
  struct Case {
    QByteArray reply;
    QByteArray out;
  };
  const QByteArray transport = R"({"ok":false,"code":"unreachable","error":"transport"})";
  // Blanks around the status are accepted, but "200x" and 70000 are not. "000" is what curl writes
  // when it got no response. Line feeds inside the page do no harm, because just the last one
  // divides page from status. A byte that is not UTF-8 becomes U+FFFD in the title, and a page
  // without a title is named by its link.
  const Case cases[] = {
      {"{}\n000", transport},
      {"{}\n", transport},
      {"", transport},
      {"{}\n 200x", transport},
      {"{}\n70000", transport},
      {R"({"type":"rich"})"
       "\n 200 \n",
       transport},  // the status is what follows the last line feed
      {R"({"type":"rich"})"
       "\n 200 ",
       R"({"ok":false,"code":"not_a_video","error":"not a video"})"},
      {"<html>Sign in to continue</html>\n200",
       R"({"ok":false,"code":"private_or_login","error":"login required"})"},
      {"<html>nothing</html>\n403",
       R"({"ok":false,"code":"private_or_login","error":"login required"})"},
      {"line one\nline two og:video\n200", R"({"ok":true,"ext":"mp4","title":)"
                                           R"("https://www.instagram.com/p/x/","filesize":0})"},
      {"caf\xe9 og:video <meta property=\"og:title\" content=\"A \xff B\">\n200",
       "{\"ok\":true,\"ext\":\"mp4\",\"title\":\"A \xef\xbf\xbd B\",\"filesize\":0}"},
  };
  for (const auto& c : cases) {
    const auto run = runTool({"extract", "https://www.instagram.com/p/x/"}, {}, env(c.reply));
    EXPECT_EQ(run.out, c.out + "\n") << c.reply.toStdString();
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(Extract, CurlThatCannotRunIsTransport) {
  // The directory "none" is never created, so the search for curl finds nothing, and the empty
  // reply plays no part.
  const auto run = runTool({"extract", "https://youtu.be/a1"}, {}, env("", dir.filePath("none")));
  EXPECT_EQ(run.out, R"({"ok":false,"code":"unreachable","error":"transport"})"
                     "\n");
  EXPECT_EQ(run.status, 0);
}

// One run of "inspect": the page goes in on standard input, and the expected answer is kept
// without its final line feed, which the test adds.
struct Inspection {
  QStringList args;  // status, fallback name
  QByteArray page;
  QByteArray out;
};

TEST(Inspect, ClassifiesAnswers) {
  // A size of 0 stands for a size that was not given. An og:video marker leads here even with
  // status 401.
  const QByteArray video = R"({"ok":true,"ext":"mp4","title":"Fallback","filesize":0})";
  // Comes from the word "login" in either case, or from 401 and 403 when the page shows no video.
  const QByteArray login = R"({"ok":false,"code":"private_or_login","error":"login required"})";
  // Comes from an extension or type that is no video, or from an extractor's message. With 403 the
  // same "Unsupported URL" message counts as a login page, so the status weighs more there.
  const QByteArray notVideo = R"({"ok":false,"code":"not_a_video","error":"not a video"})";
  // The status was readable but the page gives no clue; an empty page ends here too.
  const QByteArray noVideo = R"({"ok":false,"code":"unreachable","error":"no video"})";
  // The status itself is unusable: negative, empty or past 65535. The page is then not considered,
  // even if it holds og:video.
  const QByteArray transport = R"({"ok":false,"code":"unreachable","error":"transport"})";
  // The max-filesize text wins over the rest, even inside a readable JSON answer that names an
  // mp4.
  const QByteArray tooLarge = R"({"ok":false,"code":"too_large","error":"file is larger"})";
  // Used when the page has no title or one of blanks only. An empty fallback is allowed and gives
  // an empty title.
  const QString name = "Fallback";
  // For sizes, a fraction is cut off (12.9 gives 12) and a negative number is passed on. The
  // approximate size counts only when "filesize" is absent: a null there gives 0, not the 5 beside
  // it. A size written as text is ignored.
  const Inspection cases[] = {
      {{"-200", name}, "og:video", transport},
      {{"", name}, "og:video", transport},
      {{"65536", name}, "og:video", transport},
      {{"+200", name}, "og:video", video},
      {{"200", name}, "ERROR: File is larger than max-filesize", tooLarge},
      {{"200", name}, R"({"ext":"mp4","filesize":10,"x":"MAX-FILESIZE"})", tooLarge},
      {{"200", name},
       R"({"ext":"MP4","title":"  ","filesize":12.9})",
       R"({"ok":true,"ext":"mp4","title":"Fallback","filesize":12})"},
      {{"200", name},
       R"({"ext":"webm","title":" T ","filesize_approx":5})",
       R"({"ok":true,"ext":"webm","title":"T","filesize":5})"},
      {{"200", name},
       R"({"ext":"mkv","filesize":null,"filesize_approx":5})",
       R"({"ok":true,"ext":"mkv","title":"Fallback","filesize":0})"},
      {{"200", name},
       R"({"ext":"mov","filesize":-3})",
       R"({"ok":true,"ext":"mov","title":"Fallback","filesize":-3})"},
      {{"200", name},
       R"({"ext":"mov","filesize":9223372036854775807})",
       R"({"ok":true,"ext":"mov","title":"Fallback","filesize":9223372036854775807})"},
      // A size outside the signed 64-bit range counts as not given.
      {{"200", name},
       R"({"ext":"mov","filesize":9223372036854775808})",
       R"({"ok":true,"ext":"mov","title":"Fallback","filesize":0})"},
      {{"200", name},
       R"({"ext":"mov","filesize":1e30})",
       R"({"ok":true,"ext":"mov","title":"Fallback","filesize":0})"},
      {{"200", name},
       R"({"ext":"mov","filesize":"12"})",
       R"({"ok":true,"ext":"mov","title":"Fallback","filesize":0})"},
      {{"200", name}, R"({"ext":"jpg","title":"x"})", notVideo},
      {{"200", name}, R"({"type":"photo"})", notVideo},
      {{"200", name}, R"({"type":"link"})", notVideo},
      {{"200", name},
       R"({"type":"video","title":"a\"b\tc\\d\ne"})",
       "{\"ok\":true,\"ext\":\"mp4\",\"title\":\"a\\\"b\tc\\\\d\\ne\",\"filesize\":0}"},
      {{"200", name}, R"({"status":"login_required"})", login},
      {{"200", name}, R"({"type":"other","status":"login_required"})", login},
      {{"200", name}, R"({"playabilityStatus":{"status":"OK"}})", video},
      {{"200", name}, R"(<meta property="og:video" content="x"> please log in)", video},
      {{"200", name}, "og:video but LOGIN first", login},
      {{"401", name}, "og:video", video},
      {{"401", name}, "nothing here", login},
      {{"403", name}, "Unsupported URL", login},
      {{"200", name}, "ERROR: Unsupported URL", notVideo},
      {{"200", name}, "no video formats found", notVideo},
      {{"200", name}, "nothing here", noVideo},
      {{"200", name}, "", noVideo},
      // The marker is found in ASCII-folded text, so the title comes from the same place.
      {{"200", name},
       "\xc4\xb0\xc4\xb0 <META PROPERTY=\"OG:TITLE\" CONTENT=\"  \xc3\x9c"
       "ber Title \">og:video",
       "{\"ok\":true,\"ext\":\"mp4\",\"title\":\"\xc3\x9c"
       "ber Title\",\"filesize\":0}"},
      {{"200", name}, R"(og:video <meta property="og:title" content="   ">)", video},
      {{"200", ""}, "og:video", R"({"ok":true,"ext":"mp4","title":"","filesize":0})"},
  };
  for (const auto& c : cases) {
    const auto run = runTool(QStringList{"inspect"} + c.args, c.page);
    EXPECT_EQ(run.out, c.out + "\n")
        << c.args.join(' ').toStdString() << " " << c.page.toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// The title has 200 signs of three bytes, 600 bytes in all. The limit counts code points, so 180
// signs remain, which are the first 540 bytes; a limit on bytes would cut elsewhere.
TEST(Inspect, TitlesKeep180CodePoints) {
  QByteArray title;
  for (int i = 0; i < 200; ++i) title += "\xe2\x82\xac";  // the euro sign, three bytes
  const auto run = runTool({"inspect", "200", "x"}, R"({"type":"video","title":")" + title + "\"}");
  EXPECT_EQ(run.out, R"({"ok":true,"ext":"mp4","title":")" + title.left(540) +
                         R"(","filesize":0})"
                         "\n");
}

TEST(Inspect, ReadsThePageFromAFile) {
  QTemporaryDir dir;
  QFile page(dir.filePath("page.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write(R"(<meta property="og:title" content="From file"> og:video)");
  // Closing flushes the page to disk before the tool opens it.
  page.close();
  EXPECT_EQ(runTool({"inspect", "200", "x", page.fileName()}).out,
            R"({"ok":true,"ext":"mp4","title":"From file","filesize":0})"
            "\n");
  // A file that cannot be opened gives the same answer as an empty page.
  EXPECT_EQ(runTool({"inspect", "200", "x", dir.filePath("missing")}).out,
            R"({"ok":false,"code":"unreachable","error":"no video"})"
            "\n");
}

}  // namespace
}  // namespace core::testing
