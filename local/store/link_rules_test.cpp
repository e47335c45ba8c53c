/*
 * Checks the link rules through tables of inputs and expected results. One table runs every link
 * through both normalizeLink and classifyLink, which shows that the two answers are independent. A
 * second covers splitting, trimming and removal of repeats, and a last test pins the domain list.
 */
#include "local/store/link_rules.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

struct LinkCase {
  std::string link;
  // Equal to `link` where no rewriting rule applies, as for a subdomain without a rule, another
  // scheme or text that is no URI.
  std::string canonical;
  // Does not follow from `canonical`: the "music.youtube.com" link comes back unchanged and is
  // accepted, the "http" one comes back unchanged and is refused.
  bool accepted;
};

// Each link with its canonical form and whether the rules accept it.
const LinkCase kLinks[] = {
    {"https://www.youtube.com/watch?v=abc&si=XyZ&feature=share&list=PL1&index=2&t=30#c",
     "https://www.youtube.com/watch?v=abc&t=30#c", true},
    {"https://youtube.com/watch?v=abc", "https://youtube.com/watch?v=abc", true},
    {"https://m.YouTube.com/watch?si=1&v=abc", "https://m.youtube.com/watch?v=abc", true},
    {"https://music.youtube.com/watch?v=abc&si=1", "https://music.youtube.com/watch?v=abc&si=1",
     true},
    {"https://youtu.be/abc?si=tracking#x", "https://youtu.be/abc", true},
    {"https://x.com/user/status/1?s=20&t=abc", "https://x.com/user/status/1", true},
    {"https://www.x.com/user/status/1?s=20", "https://www.x.com/user/status/1", true},
    {"https://twitter.com/user/status/1?s=20", "https://twitter.com/user/status/1", true},
    {"https://mobile.twitter.com/user/status/1?s=20",
     "https://mobile.twitter.com/user/status/1?s=20", true},
    {"https://www.instagram.com/reel/abc/?igsh=1", "https://www.instagram.com/reel/abc/?igsh=1",
     true},
    {"http://www.youtube.com/watch?v=abc&si=1", "http://www.youtube.com/watch?v=abc&si=1", false},
    {"https://vimeo.com/1?si=1", "https://vimeo.com/1?si=1", false},
    {"https://notyoutube.com/watch?v=abc", "https://notyoutube.com/watch?v=abc", false},
    {"https://youtube.com.evil.example/watch", "https://youtube.com.evil.example/watch", false},
    {"youtube.com/watch?v=abc", "youtube.com/watch?v=abc", false},
    {"https://exa mple.com", "https://exa mple.com", false},
    {"https:", "https:", false},
    {"not a link", "not a link", false},
};

TEST(LinkRulesTest, CanonicalFormAndDecisionOfEachLink) {
  for (const auto& c : kLinks) {
    // Names the link in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.link);
    EXPECT_EQ(normalizeLink(c.link), c.canonical);
    // Takes the raw link, not its canonical form, so acceptance is shown not to depend on
    // normalizing first.
    const auto decision = classifyLink(c.link);
    EXPECT_EQ(decision.accepted, c.accepted);
    EXPECT_EQ(decision.code, c.accepted ? "" : "bad_host");
  }
}

TEST(LinkRulesTest, SplitsPastedTextIntoCanonicalLinksOnce) {
  struct SplitCase {
    std::string text;
    std::vector<std::string> links;
  };
  // The two "youtu.be/a" lines differ until "si" is removed, so they prove that repeats are
  // compared in canonical form. The "ftp" row keeps its brackets because the Markdown pattern
  // takes "http" and "https" addresses alone, and "one two" shows that a space inside a piece does
  // not split it.
  const SplitCase cases[] = {
      {"", {}},
      {" \n,;\r\n ", {}},
      {"https://youtu.be/a?si=1\nhttps://youtu.be/a", {"https://youtu.be/a"}},
      {"https://www.youtube.com/watch?v=a&si=1; https://www.youtube.com/watch?v=a",
       {"https://www.youtube.com/watch?v=a"}},
      {"[first](https://x.com/u/status/1?s=2), [second](https://youtu.be/b)",
       {"https://x.com/u/status/1", "https://youtu.be/b"}},
      {"[not a link](ftp://host/file)", {"[not a link](ftp://host/file)"}},
      {"one two,\r\n\r\nthree", {"one two", "three"}},
      {"  https://youtu.be/c  ,https://youtu.be/d", {"https://youtu.be/c", "https://youtu.be/d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitLinks(c.text), c.links);
  }
}

TEST(LinkRulesTest, DomainsInTheirOrder) {
  // Vector equality also compares positions, so reordering the domains fails here.
  EXPECT_EQ(supportedLinkDomains(), (std::vector<std::string>{"youtube.com", "youtu.be", "x.com",
                                                              "twitter.com", "instagram.com"}));
}

}  // namespace
}  // namespace vantle
