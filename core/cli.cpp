/*
 * Turns an argument list into an answer made of output text, error text and an exit status, which
 * run returns instead of printing. It binds the arguments and the input reader to a Command, whose
 * methods read operands by position, parse them leniently and hand them to the merge, order, spec
 * and extract code. Standard input is pulled only through read_source. Encoding differs: the child
 * process writes straight to the tool's own streams, so only its status comes back.
 */
#include "core/cli.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/child.h"
#include "core/extract.h"
#include "core/merge.h"
#include "core/order.h"
#include "core/spec.h"
#include "core/text.h"

namespace core {
namespace {

constexpr char kUsage[] = "usage: vantle-core blocks|order|validate|inspect|extract|graph|encode\n";

// An empty file gives an empty text, not nullopt: inserting no characters marks only the content
// stream as failed, and that flag is not consulted.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

std::vector<std::string> id_list(const std::string& arg) {
  std::vector<std::string> ids;
  for (const auto item : text::split(arg, ',')) {
    const auto id = text::trim(item);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

// Unreadable items vanish instead of counting as 0, so later ones move up: "10,abc,, 5" gives 10
// and 5, and "10,x" is a single clip.
std::vector<double> duration_list(const std::string& arg) {
  std::vector<double> durations;
  for (const auto item : text::split(arg, ',')) {
    if (const auto d = text::parse_real(text::trim(item))) durations.push_back(*d);
  }
  return durations;
}

// Unlike list items, single operands are not trimmed, so " 1" counts as 0.
double real_or_zero(const std::string& arg) { return text::parse_real(arg).value_or(0); }
std::int64_t integer_or_zero(const std::string& arg) { return text::parse_i64(arg).value_or(0); }

Outcome answer(std::string out) { return {std::move(out), {}, 0}; }
// The exit status is 0 for ERR as well; callers must read the first line to learn the verdict.
Outcome verdict_lines(bool ok, const std::string& text) {
  return answer((ok ? "OK\n" : "ERR\n") + text + "\n");
}

// Keeps references only, so the arguments and the reader must outlive it.
class Command {
 public:
  Command(const std::vector<std::string>& args, const InputReader& read_input)
      : _args(args), _read_input(read_input) {}

  // Index 0 is the subcommand name, and a missing operand looks the same as an empty one.
  std::string arg(std::size_t i) const { return i < _args.size() ? _args[i] : std::string(); }

  Outcome blocks() const {
    const bool blocked = merge::blocks_merge(duration_list(arg(1)), real_or_zero(arg(2)),
                                             real_or_zero(arg(3)), real_or_zero(arg(4)));
    return answer(blocked ? "true\n" : "false\n");
  }

  Outcome order() const {
    return answer(order::order_matches(id_list(arg(1)), id_list(arg(2))) ? "true\n" : "false\n");
  }

  Outcome validate() const {
    // The document is read first (it may be standard input), but a malformed marks text decides.
    const auto document = read_source(arg(2), _read_input);
    const auto marks = spec::parse_marks(arg(1));
    if (!marks) return verdict_lines(false, "invalid_spec");
    const auto verdict = spec::validate(document, *marks);
    return verdict_lines(verdict.ok, verdict.text);
  }

  Outcome inspect() const {
    const auto status = text::parse_u16(arg(1)).value_or(0);
    const auto page = read_source(arg(3), _read_input);
    return answer(extract::inspect(status, page, arg(2)).to_json() + "\n");
  }

  Outcome extract() const {
    const auto timeout = text::parse_u64(arg(2)).value_or(20);
    return answer(extract::extract_url(arg(1), timeout).to_json() + "\n");
  }

  // Operands arrive as durations, three reals, transition, three integers, but merge_graph takes
  // the reals last, hence the jumbled indices.
  Outcome graph() const {
    const auto graph = merge::merge_graph(
        duration_list(arg(1)), arg(5), integer_or_zero(arg(6)), integer_or_zero(arg(7)),
        integer_or_zero(arg(8)), real_or_zero(arg(2)), real_or_zero(arg(3)), real_or_zero(arg(4)));
    if (!graph) return {{}, "invalid_spec\n", 2};
    return answer(*graph + "\n");
  }

  Outcome encode() const { return {{}, {}, encode_cmd(arg(1))}; }

 private:
  const std::vector<std::string>& _args;
  const InputReader& _read_input;
};

}  // namespace

std::string read_source(const std::string& path, const InputReader& read_input) {
  std::optional<std::string> content;
  if (path.empty()) {
    // Calling an empty std::function would throw, so a missing reader counts as empty input.
    content = read_input ? read_input() : std::string();
  } else {
    content = read_file(path);
  }
  if (!content || !text::valid_utf8(*content)) return {};
  return *content;
}

int encode_cmd(const std::string& path) {
  // An empty path means no lines here, not standard input, which is left for the child to inherit.
  const auto content = path.empty() ? std::nullopt : read_file(path);
  std::vector<std::string> argv = {"ffmpeg"};
  if (content && text::valid_utf8(*content)) {
    // Each line is one whole argument: never split at spaces, no quoting.
    for (const auto line : text::split(*content, '\n')) {
      const auto argument = text::trim(line);
      if (!argument.empty()) argv.emplace_back(argument);
    }
  }
  // The program name is already in the list, so a size of 1 means no line gave an argument.
  if (argv.size() == 1) return 2;
  return child::run_inherited(argv) ? 0 : 1;
}

Outcome run(const std::vector<std::string>& args, const InputReader& read_input) {
  if (args.empty()) return {{}, kUsage, 2};
  const Command command(args, read_input);
  const auto& name = args[0];
  if (name == "blocks") return command.blocks();
  if (name == "order") return command.order();
  if (name == "validate") return command.validate();
  if (name == "inspect") return command.inspect();
  if (name == "extract") return command.extract();
  if (name == "graph") return command.graph();
  if (name == "encode") return command.encode();
  return {{}, "unknown command\n", 2};
}

}  // namespace core
