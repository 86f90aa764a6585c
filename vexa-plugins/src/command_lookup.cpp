/*
 * Turns a bare program name into a file path by trying the entries of PATH in order. The
 * one-argument find_command reads the environment afresh through CommandEnv::current() and passes
 * it on. The two-argument form chooses the rules by the `windows` flag at run time, so a
 * hand-filled CommandEnv exercises the Windows walk on any build; the other rules are left to
 * core::find_on_search_path.
 */
#include "vexa-plugins/src/command_lookup.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "vexa-core/src/program_run.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// PATH split as Windows does: ";" separates entries except inside double
// quotes, and the quotes themselves are removed.
std::vector<std::string> windows_path_entries(std::string_view path) {
  // Begins with one entry so that out.back() is valid from the first character. `C:\a;"C:\b;c"`
  // gives `C:\a` and `C:\b;c`; an empty PATH gives one empty entry, which the caller passes over.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

std::vector<std::string> extensions(const std::optional<std::string>& pathext) {
  const std::string_view list =
      pathext && core::is_valid_utf8(*pathext) ? std::string_view(*pathext) : std::string_view(".EXE;.CMD;.BAT;.COM");
  std::vector<std::string> out;
  for (std::string_view rest = list;;) {
    const std::size_t cut = rest.find(';');
    // Without a further ";" `cut` is npos and substr takes all that is left. A trailing ";" yields
    // an empty extension, which merely tries the bare name again.
    out.push_back(core::ascii_lower(rest.substr(0, cut)));
    if (cut == std::string_view::npos) return out;
    rest.remove_prefix(cut + 1);
  }
}

std::optional<fs::path> find_windows_command(std::string_view name, const CommandEnv& env) {
  const std::vector<std::string> exts = extensions(env.pathext);
  // Dereferencing `path` relies on find_command having returned already when it is unset.
  for (const std::string& dir : windows_path_entries(*env.path)) {
    if (dir.empty()) continue;
    const fs::path bare = fs::path(dir) / std::string(name);
    if (is_file(bare)) return bare;
    for (const std::string& ext : exts) {
      // The extension is appended, not substituted, so "python3.11" is tried as "python3.11.exe".
      fs::path p = fs::path(dir) / (std::string(name) + ext);
      if (is_file(p)) return p;
    }
  }
  return std::nullopt;
}

}  // namespace

CommandEnv CommandEnv::current() {
#if defined(_WIN32)
  return CommandEnv{env_text("PATH"), env_text("PATHEXT"), true};
#else
  return CommandEnv{env_text("PATH"), std::nullopt, false};
#endif
}

std::optional<fs::path> find_command(std::string_view name, const CommandEnv& env) {
  if (!env.path) return std::nullopt;
  if (env.windows) return find_windows_command(name, env);
  return core::find_on_search_path(name, *env.path);
}

std::optional<fs::path> find_command(std::string_view name) { return find_command(name, CommandEnv::current()); }

}  // namespace vexa::plugins::store
