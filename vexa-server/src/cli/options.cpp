#include "vexa-server/src/cli/options.hpp"

#include <charconv>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::cli {

namespace {

constexpr std::string_view kBadTimeout = "--timeout 要一个正整数（秒）";

std::optional<std::uint64_t> positive_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

void strip_trailing_slashes(std::string& text) {
  while (text.ends_with('/')) text.pop_back();
}

// A --server given on the line wins; VEXA_SERVER counts only when it holds
// more than white space, and is then taken untrimmed.
std::string chosen_server(const std::optional<std::string>& given, const EnvLookup& env) {
  if (given) return *given;
  if (env) {
    if (auto value = env("VEXA_SERVER"); value && core::is_valid_utf8(*value) && !core::trim_unicode(*value).empty()) {
      return *value;
    }
  }
  return std::string(kDefaultServer);
}

}  // namespace

std::string base_address(std::string_view address) {
  std::string text(core::trim_unicode(address));
  strip_trailing_slashes(text);
  if (text.ends_with("/mcp")) {
    text.resize(text.size() - 4);
    strip_trailing_slashes(text);
  }
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  const std::size_t split = text.find("://");
  const std::string scheme = text.substr(0, split);
  const std::string rest = text.substr(split + 3);
  const std::size_t slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  const bool names_port =
      host.starts_with('[') ? host.find("]:") != std::string::npos : host.find(':') != std::string::npos;
  if (names_port) return text;
  const std::string_view port = scheme == "https" ? "443" : "8620";
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  return fmt::format("{}://{}:{}{}", scheme, host, port, path);
}

core::Result<ScannedLine> scan_line(const std::vector<std::string>& args, const EnvLookup& env) {
  ScannedLine line;
  std::optional<std::string> server;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string key = arg;
    std::optional<std::string> inline_value;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos && eq >= 2) {
      key = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    if (key == "--raw" && !inline_value) {
      line.options.raw = true;
      continue;
    }
    if (key != "--server" && key != "--timeout" && key != "--out") {
      line.words.push_back(arg);
      continue;
    }
    std::string value;
    if (inline_value) {
      value = std::move(*inline_value);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return core::fail(fmt::format("{} 后面要跟一个值", key), core::ErrorKind::kInvalid);
    }
    if (key == "--server") {
      server = std::move(value);
    } else if (key == "--out") {
      line.options.out = std::move(value);
    } else if (auto secs = positive_seconds(value)) {
      line.options.timeout_secs = *secs;
    } else {
      return core::fail(std::string(kBadTimeout), core::ErrorKind::kInvalid);
    }
  }
  line.options.server = base_address(chosen_server(server, env));
  if (env) {
    if (auto token = env("VEXA_TOKEN"); token && core::is_valid_utf8(*token)) {
      line.options.token = std::string(core::trim_unicode(*token));
    }
  }
  return line;
}

}  // namespace vexa::server::cli
