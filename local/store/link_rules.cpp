/*
 * Turns pasted text into canonical video links and decides which links are accepted. splitLinks
 * cuts the text into pieces, passes each through normalizeLink and keeps the first of equal
 * results, so duplicates are found after clean-up and not before. classifyLink is a separate step
 * that parses the link again and does not need a normalized one. Both rules go through httpsUrl,
 * so they agree on what counts as an "https" URI.
 */
#include "local/store/link_rules.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <optional>
#include <regex>
#include <unordered_set>

#include "local/text/white_space.h"

namespace vantle {
namespace {

constexpr const char* kYouTube = "youtube.com";
constexpr const char* kYouTubeShort = "youtu.be";
constexpr const char* kX = "x.com";
constexpr const char* kTwitter = "twitter.com";
constexpr const char* kInstagram = "instagram.com";

// Keys outside this list survive, so "v" and "t" stay in a watch link.
constexpr const char* kYouTubeNoise[] = {"list", "index", "si", "feature"};

// The text as an "https" URI, none when it does not parse or has another scheme.
std::optional<QUrl> httpsUrl(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("https")) return std::nullopt;
  return url;
}

// The domain constants are lower case, so the host must be too for a plain comparison to match.
std::string hostOf(const QUrl& url) { return url.host().toLower().toStdString(); }

std::string textOf(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

}  // namespace

const std::vector<std::string>& supportedLinkDomains() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> domains = {kYouTube, kYouTubeShort, kX, kTwitter,
                                                   kInstagram};
  return domains;
}

std::vector<std::string> splitLinks(const std::string& text) {
  static const std::regex markdown(R"(\[[^\]]*\]\((https?://[^)]*)\))");
  static const std::regex separators("[,;\r\n]+");
  const std::string plain = std::regex_replace(text, markdown, "$1");
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  // Index -1 walks the text between separators. The iterators point into `plain` and `separators`,
  // which must both outlive the loop.
  for (std::sregex_token_iterator piece(plain.begin(), plain.end(), separators, -1), end;
       piece != end; ++piece) {
    const std::string link = normalizeLink(trimUnicodeWhiteSpace(piece->str()));
    // Blank pieces, such as the one before a leading separator, end here together with repeats.
    if (link.empty() || !seen.insert(link).second) continue;
    links.push_back(link);
  }
  return links;
}

std::string normalizeLink(const std::string& link) {
  auto url = httpsUrl(link);
  if (!url) return link;
  const std::string host = hostOf(*url);
  // Exact hosts, not every subdomain: "music.youtube.com" reaches the last return and keeps its
  // query.
  if (host == kYouTube || host == std::string("www.") + kYouTube ||
      host == std::string("m.") + kYouTube) {
    QUrlQuery query(*url);
    for (const char* key : kYouTubeNoise) query.removeAllQueryItems(QString::fromLatin1(key));
    if (query.isEmpty()) {
      // A null query drops the "?" as well, so "watch?si=1" becomes "watch".
      url->setQuery(QString());
    } else {
      url->setQuery(query);
    }
    return textOf(*url);
  }
  if (host == kYouTubeShort || host == kX || host == std::string("www.") + kX || host == kTwitter) {
    return textOf(url->adjusted(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemoveQuery |
                                QUrl::RemoveFragment));
  }
  return link;
}

LinkDecision classifyLink(const std::string& link) {
  const auto url = httpsUrl(link);
  if (url && !url->host().isEmpty()) {
    const std::string host = hostOf(*url);
    for (const auto& domain : supportedLinkDomains()) {
      // The added dot makes the match end at a label boundary: "m.youtube.com" passes,
      // "notyoutube.com" does not.
      if (host == domain || host.ends_with("." + domain)) return LinkDecision{true, ""};
    }
  }
  return LinkDecision{false, "bad_host"};
}

}  // namespace vantle
