#pragma once

// Pure text rules for pasted video links: split a pasted text into links, bring each link to one
// canonical form (so one video pasted twice is one clip), and accept only secure links to the
// supported platforms.

#include <string>
#include <vector>

namespace vantle {

struct LinkDecision {
  bool accepted = false;
  std::string code;  // empty when accepted, else "bad_host"

  bool operator==(const LinkDecision&) const = default;
};

// The supported platform domains, in order: YouTube, its short links, X, Twitter, Instagram.
const std::vector<std::string>& supportedLinkDomains();

// The canonical links of a pasted text, each once, in the order of their first appearance.
// Markdown links give their address; pieces are separated by runs of ",", ";", CR and LF.
std::vector<std::string> splitLinks(const std::string& text);

// YouTube watch links lose their playlist and tracking parameters ("list", "index", "si",
// "feature"); short links and X/Twitter links keep only scheme, host and path. Anything else, and
// any text that is not an "https" URI, comes back unchanged.
std::string normalizeLink(const std::string& link);

// Accepted: an "https" URI whose host is a supported domain or one of its subdomains.
LinkDecision classifyLink(const std::string& link);

}  // namespace vantle
