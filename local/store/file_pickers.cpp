/*
 * Asks the host to show a picker and turns its JSON reply into PickedVideo values. The public
 * functions differ in the method name they send; pickedFrom then judges each entry of the reply,
 * so a malformed one is left out. Both host exceptions end as an empty result, except that a
 * missing multi-file method leads to the single-file picker.
 */
#include "local/store/file_pickers.h"

#include <limits>

namespace vantle {
namespace {

// A value such as 18446744073709551615 is still an integer to the JSON library, and reading it as
// a signed 64-bit number would give -1; 1.5 fails the last check.
bool fitsInt64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

// One entry of a picker's reply: a map with a text "name" and an integer "bytes"; a "uri" that
// is not a text is dropped.
std::optional<PickedVideo> pickedFrom(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto name = entry.find("name");
  const auto bytes = entry.find("bytes");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  if (bytes == entry.end() || !fitsInt64(*bytes)) return std::nullopt;
  PickedVideo picked{name->get<std::string>(), bytes->get<std::int64_t>(), std::nullopt};
  const auto uri = entry.find("uri");
  if (uri != entry.end() && uri->is_string()) picked.uri = uri->get<std::string>();
  return picked;
}

QCoro::Task<std::optional<PickedVideo>> pickOne(HostChannel& host, std::string method) {
  Json answer;
  try {
    answer = co_await host.invoke(std::move(method));
  } catch (const MissingMethod&) {
    co_return std::nullopt;
  } catch (const HostError&) {
    co_return std::nullopt;
  }
  co_return pickedFrom(answer);
}

}  // namespace

QCoro::Task<std::vector<PickedVideo>> pickVideoFiles(HostChannel& host) {
  Json answer;
  bool missing = false;
  try {
    answer = co_await host.invoke("pickVideos");
  } catch (const MissingMethod&) {
    // co_await is not allowed inside a catch handler, so the flag carries this case to the
    // fallback below.
    missing = true;
  } catch (const HostError&) {
    co_return std::vector<PickedVideo>{};
  }
  std::vector<PickedVideo> picked;
  if (missing) {
    // An older host offers only the single-file picker.
    if (auto one = co_await pickVideoFile(host)) picked.push_back(std::move(*one));
    co_return picked;
  }
  // A cancelled picker's null reply ends here.
  if (!answer.is_array()) co_return picked;
  for (const auto& entry : answer) {
    if (auto one = pickedFrom(entry)) picked.push_back(std::move(*one));
  }
  co_return picked;
}

QCoro::Task<std::optional<PickedVideo>> pickVideoFile(HostChannel& host) {
  return pickOne(host, "pickVideo");
}

QCoro::Task<std::optional<PickedVideo>> pickMarkFile(HostChannel& host) {
  return pickOne(host, "pickMark");
}

}  // namespace vantle
