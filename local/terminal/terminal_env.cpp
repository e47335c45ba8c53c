/*
 * Turns the text of a ".env" file into a map of names to values, all or nothing: the first bad
 * line throws, so no partial map comes back. The text is cut into lines, each line is trimmed and
 * split into a name and a raw value, and the raw value is decoded by the quote it starts with, if
 * any.
 */
#include "local/terminal/terminal_env.h"

#include <utility>
#include <vector>

#include "local/channel/json.h"
#include "local/terminal/terminal_failure.h"
#include "local/text/utf8.h"
#include "local/text/white_space.h"

namespace vantle {
namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // "\r\n" is one line end; a lone "\r" or "\n" ends a line too.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// A bare value ends before the first run of white space that is followed by "#".
std::string bareValue(const std::string& value) {
  const std::u32string points = decodeUtf8(value);
  std::size_t i = 0;
  while (i < points.size()) {
    if (!isUnicodeWhiteSpace(points[i])) {
      ++i;
      continue;
    }
    const std::size_t runStart = i;
    while (i < points.size() && isUnicodeWhiteSpace(points[i])) ++i;
    // Only a "#" after white space cuts: "a  # b" gives "a", while "a#b" and "#fff" stay whole.
    if (i < points.size() && points[i] == U'#') {
      return trimUnicodeWhiteSpace(encodeUtf8(std::u32string_view(points).substr(0, runStart)));
    }
  }
  return value;
}

std::string decodeValue(const std::string& value) {
  if (!value.empty() && value.front() == '"') {
    try {
      const Json decoded = readJsonOrThrow(value);
      if (decoded.is_string()) return decoded.get<std::string>();
    } catch (const Json::exception&) {
    }
    throw TerminalFailure("invalid_env");
  }
  if (!value.empty() && value.front() == '\'') {
    // A lone quote is both the first and the last character, so the length is tested before size()
    // - 2 can wrap around.
    if (value.size() < 2 || value.back() != '\'') throw TerminalFailure("invalid_env");
    return value.substr(1, value.size() - 2);
  }
  return bareValue(value);
}

// NAME = value, with white space allowed around "=".
std::pair<std::string, std::string> assignment(const std::string& line) {
  std::size_t end = 0;
  if (line.empty() || !isNameStart(line[0])) throw TerminalFailure("invalid_env");
  while (end < line.size() && isNameChar(line[end])) ++end;
  const std::string rest = trimUnicodeWhiteSpace(std::string_view(line).substr(end));
  if (rest.empty() || rest.front() != '=') throw TerminalFailure("invalid_env");
  // Only the first "=" splits: "A=b=c" gives "b=c", and "A=" gives an empty value.
  return {line.substr(0, end), trimUnicodeWhiteSpace(std::string_view(rest).substr(1))};
}

}  // namespace

TerminalValues parseTerminalEnv(std::string_view text) {
  if (!isValidUtf8(text)) throw TerminalFailure("invalid_env");
  TerminalValues values;
  for (const auto raw : splitLines(text)) {
    std::string line = trimUnicodeWhiteSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    // Needs the blank after the word, so "export=1" still sets a name "export".
    if (line.starts_with("export ")) line = trimUnicodeWhiteSpace(std::string_view(line).substr(7));
    auto [name, value] = assignment(line);
    values[name] = decodeValue(value);
  }
  return values;
}

}  // namespace vantle
