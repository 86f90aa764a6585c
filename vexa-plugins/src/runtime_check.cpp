/*
 * Compares the Node version that a plug-in asks for in package.json with the one that the command
 * search finds. The steps run from cheap to costly: manifest, package.json, command lookup, and
 * last the program run, so a plug-in without a stated minimum starts no process. Version answers
 * are shared by all callers through a static map behind a mutex.
 */
#include "vexa-plugins/src/runtime_check.hpp"

#include <chrono>
#include <compare>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/versions.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::size_t kMaxPackageJsonBytes = 1 << 20;

// The version of ">=20", ">= 20.19.0"; none for any other form.
std::optional<std::string> minimum_of(std::string_view range) {
  range = core::trim_unicode(range);
  if (!range.starts_with(">=")) return std::nullopt;
  range = core::trim_unicode(range.substr(2));
  if (range.starts_with('v')) range.remove_prefix(1);
  // Only digits and dots may remain, so a compound range gives none: ">=18 <23" leaves "18 <23",
  // whose space and "<" are refused.
  if (range.empty() || range.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  return std::string(range);
}

// Every failure on the way, from an unreadable file to a value that is no string, gives none,
// which the caller takes as no requirement.
std::optional<std::string> required_node(const fs::path& folder) {
  auto text = core::read_file(folder / "package.json", kMaxPackageJsonBytes);
  if (!text) return std::nullopt;
  auto doc = json::parse_value(*text);
  if (!doc || doc->kind() != json::Kind::kObject) return std::nullopt;
  const json::Value* engines = doc->find("engines");
  if (engines == nullptr || engines->kind() != json::Kind::kObject) return std::nullopt;
  const json::Value* node = engines->find("node");
  if (node == nullptr || node->kind() != json::Kind::kString) return std::nullopt;
  return minimum_of(node->as_string());
}

// "v20.19.0" of `program`, or the reason it has none; kept per file and
// modification time, as a program file does not change its answer.
core::Result<std::string> version_of(const fs::path& program) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, fs::file_time_type>, std::string> known;
  std::error_code ec;
  // The time is read before the run, so a file replaced meanwhile has its answer stored under the
  // old time and is asked again. If the time cannot be read, the map is neither searched nor
  // filled.
  const auto key = std::pair(program.string(), fs::last_write_time(program, ec));
  if (!ec) {
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(key); it != known.end()) return it->second;
  }
  core::ProgramOptions options;
  options.deadline = std::chrono::seconds(5);
  // Runs without the lock, so a slow program does not hold up other lookups; two threads may both
  // ask, and the later answer overwrites the earlier.
  auto ran = core::run_program(program, {"--version"}, options);
  if (!ran) return core::fail(std::move(ran.error()));
  if (ran->timed_out) return core::fail("5 秒没有回答", core::ErrorKind::kPeer);
  const std::string version(core::trim_unicode(ran->out));
  // The leading "v" is required here because node_runtime_problem cuts off the first character
  // before comparing.
  if (ran->status() != 0 || !version.starts_with('v')) {
    return core::fail(fmt::format("退出码 {}，输出「{}」", ran->status(), version), core::ErrorKind::kPeer);
  }
  // Failures return earlier and are not kept, so the next call tries the program again.
  if (!ec) {
    const std::lock_guard lock(mutex);
    known.insert_or_assign(key, version);
  }
  return version;
}

}  // namespace

std::optional<RuntimeProblem> node_runtime_problem(const fs::path& folder, const manifest::Manifest& m,
                                                   const CommandEnv& env) {
  if (!m.run) return std::nullopt;
  const manifest::RunEntry entry = manifest::run_for_current_os(*m.run);
  if (entry.command != "node" || manifest::has_path_separator(entry.command, folder)) return std::nullopt;
  const std::optional<std::string> minimum = required_node(folder);
  if (!minimum) return std::nullopt;
  const std::optional<fs::path> program = find_command("node", env);
  if (!program) {
    return RuntimeProblem{
        true, fmt::format("本机找不到 Node（插件要 Node {} 或更新）：请装好 Node，并让服务的 PATH 能找到它", *minimum)};
  }
  const auto version = version_of(*program);
  if (!version) {
    return RuntimeProblem{false,
                          fmt::format("本机的 node（{}）报不出版本：{}", program->string(), version.error().message())};
  }
  // "v20.19.0" is compared as "20.19.0"; an equal version passes, as only "less" is a problem.
  if (compare_versions(std::string_view(*version).substr(1), *minimum) == std::strong_ordering::less) {
    return RuntimeProblem{
        false, fmt::format("本机的 Node 是 {}（{}），插件要 Node {} 或更新：请装新版 Node，并让服务的 PATH 先找到它",
                           *version, program->string(), *minimum)};
  }
  return std::nullopt;
}

}  // namespace vexa::plugins::store
