#include "vexa-server/src/cli/run.hpp"

#include <fmt/format.h>

#include "vexa-server/src/cli/client.hpp"
#include "vexa-server/src/cli/help.hpp"
#include "vexa-server/src/cli/output.hpp"
#include "vexa-server/src/cli/pages.hpp"
#include "vexa-server/src/cli/tool_call.hpp"

namespace vexa::server::cli {

namespace {

std::optional<std::string> word_at(const std::vector<std::string>& words, std::size_t i) {
  return i < words.size() ? std::optional<std::string>(words[i]) : std::nullopt;
}

int tool_call(const CliOptions& options, const std::vector<std::string>& words, Streams io) {
  auto client = connect(options);
  if (!client) return print_failure(io.out, options.server, client.error());
  auto tools = list_tools(**client);
  if (!tools) return print_failure(io.out, options.server, tools.error());
  const core::json::Value* tool = find_tool(*tools, words.front());
  if (tool == nullptr) {
    return usage_error(io.err, fmt::format("没有这个子命令或工具：{}（vexa help 看全部）\n", words.front()));
  }
  return call_tool(**client, options, *tool, std::vector<std::string>(words.begin() + 1, words.end()), io);
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunContext& context) {
  const Streams io{out, err};
  auto line = scan_line(args, context.env);
  if (!line) return usage_error(err, line.error().message());
  const CliOptions& options = line->options;
  const std::vector<std::string>& words = line->words;
  if (words.empty()) return print_help(options, std::nullopt, io);
  const std::string& first = words.front();
  if (first == "help" || first == "--help" || first == "-h") return print_help(options, word_at(words, 1), io);
  if (first == "version" || first == "--version" || first == "-V") return print_version(options, out);
  if (first == "open") {
    return open_page(options, word_at(words, 1), word_at(words, 2), *context.launcher, io);
  }
  if (first == "tools") return print_tools(options, out);
  if (first == "status") return status(options, out);
  if (first == "install-cli") return usage_error(err, "安装 vexa 命令请用：orvanta install-cli\n");
  return tool_call(options, words, io);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  RunContext context;
  context.env = http::process_environment();
  context.launcher = launch::desktop_folder_launcher();
  return run(args, out, err, context);
}

}  // namespace vexa::server::cli
