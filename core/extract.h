// Link inspection: is a link on a supported video platform, and does the page or oEmbed answer
// fetched for it describe a video? Every outcome is a one-line report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::extract {

struct Report {
  bool ok = false;
  std::string code;   // failure
  std::string error;  // failure
  std::string ext;    // success
  std::string title;  // success
  std::int64_t filesize = 0;

  static Report fail(std::string code, std::string error);
  std::string to_json() const;
};

// In quotation marks, escaping only the quotation mark, the reverse solidus, LF and CR.
std::string json_string(std::string_view text);

// The lower-cased host of an "https://" link; empty when there is none.
std::string host_of(std::string_view link);

// True when the link's host is one of the platform domains or a subdomain of one.
bool allowed(std::string_view link);

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") as %XX.
std::string url_encode(std::string_view text);

// The page's og:title content, trimmed; nullopt when absent or empty.
std::optional<std::string> meta_title(std::string_view page);

// The first 180 code points.
std::string trimmed_name(std::string_view text);

Report ok_named(std::string ext, std::string_view name, std::int64_t filesize);

// Classifies an answer the caller already has.
Report inspect(std::uint16_t status, std::string_view body, std::string_view fallback_name);

// Fetches a description of the link with "curl" from the search path and classifies it.
Report extract_url(std::string_view link, std::uint64_t timeout_seconds);

}  // namespace core::extract
