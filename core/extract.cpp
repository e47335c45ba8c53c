/*
 * Decides whether a link leads to a video and words the answer as a Report. extract_url checks the
 * host, has curl fetch either the platform's oEmbed description or the page itself, splits the
 * HTTP status off the end of the output and passes both to inspect, which also serves callers that
 * already hold an answer. There a JSON object is judged by its fields first; whatever that leaves
 * open is decided by searching the lower-cased text for marker phrases. The order of these checks
 * sets which result wins.
 */
#include "core/extract.h"

#include <algorithm>
#include <vector>

#include "core/child.h"
#include "core/json_reader.h"
#include "core/text.h"

namespace core::extract {
namespace {

constexpr std::string_view kYouTube = "youtube.com";
constexpr std::string_view kYouTubeShort = "youtu.be";
constexpr std::string_view kX = "x.com";
constexpr std::string_view kTwitter = "twitter.com";
constexpr std::string_view kInstagram = "instagram.com";
constexpr std::string_view kDomains[] = {kYouTube, kYouTubeShort, kX, kTwitter, kInstagram};
constexpr std::string_view kYouTubeOembed = "https://www.youtube.com/oembed?format=json&url=";
constexpr std::string_view kTwitterOembed = "https://publish.twitter.com/oembed?url=";

// The marker lists are searched for in lower-cased text, so an entry with a capital letter could
// never match.
constexpr std::string_view kSignInMarkers[] = {"\"status\":\"login_required\"",
                                               "\"status\": \"login_required\"",
                                               "private video",
                                               "login required",
                                               "sign in",
                                               "checkpoint",
                                               "cookies",
                                               "login"};
constexpr std::string_view kVideoMarkers[] = {"\"playabilitystatus\":{\"status\":\"ok\"",
                                              "og:video", "property=\"og:video\"",
                                              "\"type\":\"video\""};
constexpr std::string_view kNotVideoMarkers[] = {"unsupported url", "not a video",
                                                 "no video formats"};
constexpr std::string_view kVideoExtensions[] = {"webm", "mp4", "mov", "mkv"};

// The character before the suffix must be a dot: "m.x.com" is on "x.com", but "netflix.com" is
// not, although it ends with the same letters.
bool on_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::string_view (&needles)[N]) {
  return std::any_of(std::begin(needles), std::end(needles),
                     [&](std::string_view n) { return contains(haystack, n); });
}

Report transport() { return Report::fail("unreachable", "transport"); }
Report not_a_video() { return Report::fail("not_a_video", "not a video"); }

// A size outside the signed 64-bit range, or no number at all, counts as not given.
std::int64_t size_of(const Value* v) {
  if (!v) return 0;
  switch (v->kind) {
    case Value::Kind::Unsigned:
      return v->unsigned_number <= static_cast<std::uint64_t>(INT64_MAX)
                 ? static_cast<std::int64_t>(v->unsigned_number)
                 : 0;
    case Value::Kind::Signed:
      return v->signed_number;
    case Value::Kind::Real:
      // The upper bound is exclusive because 2^63 itself does not fit and casting it would be
      // undefined. NaN fails both comparisons and gives 0 as well.
      return v->real >= -9223372036854775808.0 && v->real < 9223372036854775808.0
                 ? static_cast<std::int64_t>(v->real)
                 : 0;
    default:
      return 0;
  }
}

std::string title_or(const Value& object, std::string_view fallback) {
  const Value* title = object.find("title");
  if (title && title->kind == Value::Kind::Text) {
    const auto trimmed = text::trim(title->text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

// Rule for answers that are JSON objects; nullopt when the object decides nothing.
std::optional<Report> inspect_object(const Value& object, std::string_view lower,
                                     std::string_view fallback) {
  // A textual "ext" settles the matter before "type" is looked at: a known video extension
  // succeeds in lower case, so "MP4" is reported as "mp4", and any other is not a video.
  const Value* ext = object.find("ext");
  if (ext && ext->kind == Value::Kind::Text) {
    const auto extension = text::ascii_lower(ext->text);
    if (std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), extension) ==
        std::end(kVideoExtensions)) {
      return not_a_video();
    }
    const Value* size = object.find("filesize");
    if (!size) size = object.find("filesize_approx");
    return ok_named(extension, title_or(object, fallback), size_of(size));
  }
  const Value* type = object.find("type");
  if (type && type->kind == Value::Kind::Text) {
    if (type->text == "rich" || type->text == "link" || type->text == "photo") {
      return not_a_video();
    }
    if (type->text == "video") return ok_named("mp4", title_or(object, fallback), 0);
  }
  // This searches the whole answer, so the marker counts at any depth of the object.
  if (contains(lower, "\"status\":\"login_required\"")) {
    return Report::fail("private_or_login", "login required");
  }
  return std::nullopt;
}

std::string fetch_address(std::string_view link) {
  const auto host = host_of(link);
  if (on_domain(host, kYouTube) || host == kYouTubeShort) {
    return std::string(kYouTubeOembed) + url_encode(link);
  }
  if (on_domain(host, kX) || on_domain(host, kTwitter)) {
    return std::string(kTwitterOembed) + url_encode(link);
  }
  return std::string(link);
}

}  // namespace

Report Report::fail(std::string code, std::string error) {
  Report r;
  r.code = std::move(code);
  r.error = std::move(error);
  return r;
}

std::string Report::to_json() const {
  if (!ok)
    return "{\"ok\":false,\"code\":" + json_string(code) + ",\"error\":" + json_string(error) + "}";
  return "{\"ok\":true,\"ext\":" + json_string(ext) + ",\"title\":" + json_string(title) +
         ",\"filesize\":" + std::to_string(filesize) + "}";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string host_of(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  if (!link.starts_with(kScheme) || link.size() == kScheme.size()) return {};
  auto authority = link.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return text::ascii_lower(authority.substr(0, authority.find(':')));
}

bool allowed(std::string_view link) {
  const auto host = host_of(link);
  if (host.empty()) return false;
  return std::any_of(std::begin(kDomains), std::end(kDomains),
                     [&](std::string_view d) { return on_domain(host, d); });
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Plain char may be signed, and a negative value would give a wrong index into kHex. As
    // unsigned bytes, 0xC3 0xA9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::string> meta_title(std::string_view page) {
  constexpr std::string_view kMarker = "property=\"og:title\" content=\"";
  // ASCII-only folding keeps every byte in place, so the position found in the folded text is
  // the same in the page itself.
  const auto lower = text::ascii_lower(page);
  const auto at = lower.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  // Cuts from the original page, not the folded copy, so the title keeps its capitals. Without a
  // closing quotation mark, the rest of the page is taken.
  auto rest = page.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find('"'));
  const auto title = text::trim(rest);
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

std::string trimmed_name(std::string_view text) { return text::first_code_points(text, 180); }

// Successful reports are built here, so every title passes through the 180 code point limit,
// including a link used as the fallback name.
Report ok_named(std::string ext, std::string_view name, std::int64_t filesize) {
  Report r;
  r.ok = true;
  r.ext = std::move(ext);
  r.title = trimmed_name(name);
  r.filesize = filesize;
  return r;
}

Report inspect(std::uint16_t status, std::string_view body, std::string_view fallback_name) {
  if (status == 0) return transport();
  const auto lower = text::ascii_lower(body);
  // Checked before the JSON and marker rules, so a size refusal wins over anything else in the
  // text.
  if (contains(lower, "max-filesize") || contains(lower, "file is larger")) {
    return Report::fail("too_large", "file is larger");
  }
  // Parses the original body because the lower-cased copy would spoil titles. An object that
  // decides nothing falls through to the marker search, as does text that is not a JSON object.
  if (const auto json = read_json(body); json && json->kind == Value::Kind::Object) {
    if (auto decided = inspect_object(*json, lower, fallback_name)) return *decided;
  }
  const bool sign_in = contains_any(lower, kSignInMarkers);
  // Any sign-in marker cancels the video markers, but the HTTP status is not consulted: a 403 page
  // with "og:video" and no sign-in marker still counts as a video.
  if (contains_any(lower, kVideoMarkers) && !sign_in) {
    const auto title = meta_title(body);
    return ok_named("mp4", title ? std::string_view(*title) : fallback_name, 0);
  }
  // With no markers at all, a 404 becomes "unreachable", while a 401 or 403 becomes
  // "private_or_login".
  if (status != 401 && status != 403 && !sign_in) {
    if (contains_any(lower, kNotVideoMarkers)) return not_a_video();
    return Report::fail("unreachable", "no video");
  }
  return Report::fail("private_or_login", "login required");
}

Report extract_url(std::string_view link, std::uint64_t timeout_seconds) {
  if (!allowed(link)) return Report::fail("bad_host", "bad host");
  // The -w format appends a newline and the HTTP status to the body, which is how the status gets
  // through the captured output. The time limit is at least 1 because curl takes 0 as no limit.
  const std::vector<std::string> argv = {
      "curl", "-sS", "-L", "--max-time",
      std::to_string(std::max<std::uint64_t>(timeout_seconds, 1)), "-w", "\n%{http_code}",
      // Brackets and braces in a pasted link must not expand
      // into many fetches, nor may a redirect leave https.
      "--globoff", "--proto", "=https", "--proto-redir", "=https", fetch_address(link)};
  const auto output = child::capture(argv);
  if (!output) return transport();
  // Invalid bytes are tolerated here, so a page in another encoding can still be classified.
  const auto answer = text::lossy_utf8(*output);
  // The body may contain newlines, so only the last one separates the status: "a\nb\n200" gives
  // the body "a\nb" and status 200.
  const auto last_line = answer.rfind('\n');
  if (last_line == std::string::npos) return transport();
  const auto status = text::parse_u16(text::trim(std::string_view(answer).substr(last_line + 1)));
  // curl writes 000 when no HTTP response arrived, so a failed connection ends here.
  if (!status || *status == 0) return transport();
  return inspect(*status, std::string_view(answer).substr(0, last_line), link);
}

}  // namespace core::extract
