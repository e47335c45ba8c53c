// libFuzzer target over "validate" and "inspect", run in-process through the same entry point as
// the program (built by scripts/fuzz-core). Input: one byte choosing the subcommand, then its
// arguments one per line, then the text that would arrive on standard input.
//   odd first byte ("1"):  validate <marks line> (document from the rest)
//   even first byte ("0"): inspect <status line> <fallback name line> (page from the rest)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cli.h"
#include "core/spec.h"

namespace {

std::string_view next_line(std::string_view& rest) {
  const auto at = rest.find('\n');
  const auto line = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return line;
}

// A canonical document is itself valid and canonical: validating it again changes nothing.
void check_canonical_is_stable(const core::Outcome& outcome, const std::string& marks) {
  if (outcome.out.rfind("OK\n", 0) != 0) return;
  const auto canonical = outcome.out.substr(3, outcome.out.size() - 4);
  const auto parsed = core::spec::parse_marks(marks);
  const auto again = core::spec::validate(canonical, parsed ? *parsed : core::spec::Marks{});
  if (!again.ok || again.text != canonical) __builtin_trap();
}

void check_answer_shape(const core::Outcome& outcome) {
  // Every answer of these two subcommands is on standard output with status 0.
  if (outcome.status != 0 || !outcome.err.empty() || outcome.out.empty() ||
      outcome.out.back() != '\n') {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool validate = (data[0] & 1) != 0;
  const std::string first(next_line(rest));
  const std::string second = validate ? std::string() : std::string(next_line(rest));
  const core::InputReader input = [&] { return std::string(rest); };
  if (validate) {
    const auto outcome = core::run({"validate", first, ""}, input);
    check_answer_shape(outcome);
    check_canonical_is_stable(outcome, first);
    // The reader also meets bytes that are not UTF-8 when called directly.
    core::spec::validate(rest, core::spec::Marks{{"logo1", "png"}});
  } else {
    check_answer_shape(core::run({"inspect", first, second, ""}, input));
  }
  return 0;
}
