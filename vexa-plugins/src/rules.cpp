/*
 * Checks a plug-in manifest against the install rules and the files in its folder, collecting
 * every finding instead of stopping at the first. check() builds one Checker and runs its methods
 * in turn; each appends to a shared report that is moved out at the end. Errors and warnings are
 * kept in separate lists. A manifest that carries `kv_compat` counts as converted, which relaxes
 * some rules and adds the foreign() checks. Path rules are tested as text before the disk is
 * consulted.
 */
#include "vexa-plugins/src/rules.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/versions.hpp"

namespace vexa::plugins::manifest {

namespace fs = std::filesystem;

namespace {

// Only ASCII passes the name rules that use it, so bytes are characters there.
bool only(std::string_view text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

std::size_t trimmed_chars(std::string_view text) { return core::char_count(core::trim_unicode(text)); }

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && core::iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

// An argument that names a place of this machine: an absolute path, a
// drive prefix, or a way out of the plug-in folder.
bool is_machine_bound(std::string_view arg) {
  // A purely textual test: "/opt/x" matches by its first character, "C:\data" by its second, and
  // "data/../x" by the two dots.
  return !arg.empty() &&
         (arg.front() == '/' || arg.find("..") != std::string_view::npos || (arg.size() >= 2 && arg[1] == ':'));
}

// A relative path of the manifest inside the folder, joined as written.
// Manifests are also written on Windows, where "\" separates too.
fs::path joined(const fs::path& folder, std::string_view rel) {
  std::string p(rel);
  // Elsewhere "\" would be an ordinary character of a file name, so "web\index.html" has to become
  // "web/index.html" to be found.
  if constexpr (kBuildOs != Os::kWindows) std::replace(p.begin(), p.end(), '\\', '/');
  return folder / p;
}

// A relative path of the manifest as a regular file of the folder; a link
// does not count, and neither does a path that cannot be examined.
bool is_file(const fs::path& folder, std::string_view rel) {
  // symlink_status() looks at the link itself, not its target, and the error_code form reports
  // failures without throwing.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(joined(folder, rel), ec);
  return !ec && fs::is_regular_file(st);
}

std::optional<std::string> read_text(const fs::path& path) {
  // Unreadable and invalid UTF-8 files both give none, so skills() reports either as a missing
  // SKILL.md.
  auto bytes = core::read_file(path);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The text up to its first "/" or "\" when it has one.
std::optional<std::string_view> first_part(std::string_view path) {
  const std::size_t cut = path.find_first_of("/\\");
  // A bare name such as "python3" has no folder part, which keeps it from being compared with
  // folder names.
  if (cut == std::string_view::npos) return std::nullopt;
  return path.substr(0, cut);
}

// One program entry of `run`: the base one or an override.
struct RunEntryRef {
  // Holds views and references, so the manifest strings and the argument list must outlive the
  // call that receives it.
  std::string_view label;
  const std::string& command;
  const std::vector<std::string>& args;
};

// Runs the rules over one manifest. It refers to the manifest and folder without copying them, so
// both must outlive it. The methods do not read each other's findings, so a rule may be added
// without regard to earlier errors.
class Checker {
 public:
  Checker(const Manifest& m, const fs::path& folder) : m_(m), folder_(folder), converted_(m.kv_compat.has_value()) {}

  void id();
  void texts();
  void versions(std::string_view app_version);
  void icon();
  void driver();
  void unsupported_points();
  void page();
  void program(Os os);
  void required_commands();
  void tools();
  void skills();
  void ask();
  void data_access();
  void foreign();
  void extension_point();

  // Callable on an rvalue only, because it empties the report; it belongs after the last check.
  CheckReport take() && { return std::move(report_); }

 private:
  template <typename... A>
  void error(fmt::format_string<A...> f, A&&... a) {
    report_.errors.push_back(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void warning(fmt::format_string<A...> f, A&&... a) {
    report_.warnings.push_back(fmt::format(f, std::forward<A>(a)...));
  }
  void run_entry(const RunEntryRef& e);
  void driver_tool(std::string_view key, const std::string& tool);

  // constant after construction
  const Manifest& m_;
  const fs::path& folder_;
  const bool converted_;

  CheckReport report_;
};

void Checker::id() {
  if (!is_valid_plugin_id(m_.id)) {
    error("id「{}」不合规：小写字母开头，只用小写字母、数字、短横线，2–{} 个字符", m_.id, kMaxPluginIdChars);
  }
  if (m_.id.starts_with("vexa") || m_.id.starts_with("orvanta")) error("id 不能以 vexa 开头（留给本体）");
}

void Checker::texts() {
  // Converted manifests are allowed longer names, 80 characters against 30.
  const std::size_t name_limit = converted_ ? 80 : 30;
  const std::size_t name = trimmed_chars(m_.name);
  if (name == 0 || name > name_limit) error("name（中文显示名）不能为空，最多 {} 个字", name_limit);
  const std::size_t description = trimmed_chars(m_.description);
  if (description == 0 || description > 200) error("description（一句话说明）不能为空，最多 200 个字");
}

void Checker::versions(std::string_view app_version) {
  if (!is_three_part_version(m_.version)) error("version「{}」要写成 1.2.3 这样的三段数字", m_.version);
  if (!m_.min_app_version) return;
  const std::string& v = *m_.min_app_version;
  // The comparison runs only on a well-formed version. A minimum of 1.4.0 with the application at
  // 1.3.9 is an error; an equal version passes.
  if (!is_three_part_version(v)) {
    error("min_app_version「{}」要写成三段数字", v);
  } else if (store::compare_versions(v, app_version) > 0) {
    error("插件要求本体至少 {}，当前是 {}，先升级本体", v, app_version);
  }
}

void Checker::icon() {
  if (!m_.icon) return;
  const std::string& i = *m_.icon;
  // The chain reports the first problem found, and the disk is consulted only after the path has
  // passed as relative.
  if (!is_safe_relative_path(i)) {
    error("icon「{}」必须是插件里的相对路径", i);
  } else if (!is_file(folder_, i)) {
    error("icon 文件不存在：{}", i);
  } else if (!ends_with_ascii_ci(i, ".svg") && !ends_with_ascii_ci(i, ".png")) {
    error("icon 只支持 .svg 或 .png");
  }
}

// The two tests are independent: a tool that is undeclared and also looks like a write gives two
// errors.
void Checker::driver_tool(std::string_view key, const std::string& tool) {
  if (std::find(m_.tools.begin(), m_.tools.end(), tool) == m_.tools.end()) {
    error("provides.driver.{} 指定的工具「{}」必须在 tools 列表中声明", key, tool);
  }
  if (is_write_like_tool_name(tool))
    error("provides.driver.{} 工具「{}」疑似写设备，驱动插件严禁写值（D02）", key, tool);
}

void Checker::driver() {
  if (!m_.provides.driver) return;
  const model::DriverSpec& d = *m_.provides.driver;
  if (!m_.run) error("provides.driver（采集驱动）必须声明 run 程序入口");
  if (!is_valid_plugin_id(d.protocol)) {
    error("provides.driver.protocol「{}」不合规：需小写字母开头，仅含小写字母/数字/短横线", d.protocol);
  }
  // The protocol name stands in two places of the manifest, and they must agree.
  if (d.protocol_meta.protocol != d.protocol) {
    error("provides.driver.protocol_meta.protocol「{}」必须与 provides.driver.protocol「{}」一致",
          d.protocol_meta.protocol, d.protocol);
  }
  if (core::trim_unicode(d.protocol_meta.display_name).empty()) {
    error("provides.driver.protocol_meta.display_name 不能为空");
  }
  driver_tool("probe", d.probe);
  driver_tool("read", d.read);
  if (d.browse) driver_tool("browse", *d.browse);
}

// These members are recognised but refused, so a manifest that uses them gets an explicit error
// instead of having them ignored.
void Checker::unsupported_points() {
  if (m_.provides.symbols) error("provides.symbols（设备符号）第二批才支持，现在不能装");
  if (m_.provides.templates) error("provides.templates（模板）第二批才支持，现在不能装");
}

void Checker::page() {
  if (!m_.ui) return;
  const std::string_view e = core::trim_unicode(m_.ui->entry);
  const std::optional<UiEntryDir> dir = ui_entry_dir(*m_.ui);
  // The order matters: the path must be relative, then lie in a subfolder, then outside the
  // folders skipped on copying, before its extension and existence are tested. The skip test uses
  // the first part of the folder; when the folder has no "/", find() gives npos and substr() keeps
  // it whole.
  if (!is_safe_relative_path(e)) {
    error("ui.entry「{}」必须是插件里的相对路径", e);
  } else if (!dir) {
    error("ui.entry「{}」要放在插件的子目录里（如 web/index.html）：本体只对页面开放这个子目录，不开放插件程序和 state",
          e);
  } else if (const std::string_view top = std::string_view(dir->folder).substr(0, dir->folder.find('/'));
             store::is_copy_skipped(top)) {
    error("ui.entry 在 {}/ 里，安装时这个目录不拷贝或不对页面开放；网页请放到 web/", top);
  } else if (!ends_with_ascii_ci(e, ".html") && !ends_with_ascii_ci(e, ".htm")) {
    error("ui.entry 要指向 .html 文件");
  } else if (!is_file(folder_, e)) {
    error("ui.entry 指向的文件不存在：{}", e);
  }
}

// Checks one program entry as text, without touching the disk. An empty or unsafe command ends the
// entry, so its arguments go unexamined; a command in a skipped folder is reported and the
// arguments are still read.
void Checker::run_entry(const RunEntryRef& r) {
  const std::string_view t = core::trim_unicode(r.command);
  if (t.empty()) {
    error("{}.command 不能为空", r.label);
    return;
  }
  if (!is_safe_relative_path(t)) {
    error("{}.command「{}」只能是插件里的相对路径或命令名，不能写绝对路径、盘符或 ..", r.label, t);
    return;
  }
  // For "bin/probe" the part compared is "bin"; "python3" has none and passes.
  if (const auto top = first_part(t); top && store::is_copy_skipped(*top)) {
    error("{}.command「{}」在 {}/ 里，安装时这个目录不拷贝；可执行文件请放到 bin/", r.label, t, *top);
  }
  for (const std::string& x : r.args) {
    if (!is_machine_bound(x)) continue;
    // The same finding is a warning for a converted manifest and an error for any other.
    if (converted_) {
      warning("{}.args 里「{}」是本机路径：插件依赖这台电脑上的目录，换台电脑可能跑不起来", r.label, x);
    } else {
      error("{}.args 里「{}」像本机绝对路径或 ..，只能引用插件里的相对路径", r.label, x);
    }
  }
}

// Overrides for the three systems are checked as text whatever `os` is; the file lookup and the
// hint about `requires` concern just the command chosen for `os`.
void Checker::program(Os os) {
  if (!m_.run) return;
  const RunSpec& run = *m_.run;
  // Static, because RunEntryRef keeps a reference to it. Being const like the override's list, it
  // lets the conditional below yield a reference without a copy.
  static const std::vector<std::string> kNoArgs;
  run_entry({"run", run.command, run.args});
  const std::pair<std::string_view, const std::optional<RunOverride>*> overrides[] = {
      {"run.windows", &run.windows}, {"run.macos", &run.macos}, {"run.linux", &run.linux}};
  for (const auto& [label, o] : overrides) {
    if (*o) run_entry({label, (*o)->command, (*o)->args ? *(*o)->args : kNoArgs});
  }

  const std::string c = run_for_current_os(run, os).command;
  if (has_path_separator(c, folder_)) {
    // An absolute path or one with ".." is not looked up here; run_entry() reports those.
    if (is_safe_relative_path(c) && !is_file(folder_, c)) error("run 指向的文件不存在：{}", c);
  } else if (!converted_ && m_.required_commands.empty()) {
    warning("run 用的是外部命令「{}」，建议在 requires 里写明（现场工控机常常没有 Python / Node）", c);
  }

  for (const auto& [key, value] : run.env) {
    // "PLC_HOST" passes and "plcHost" fails. The reserved prefix is a separate test, since
    // "VEXA_HOME" is well-formed and would pass this one.
    if (key.empty() ||
        !only(key, [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'; })) {
      error("run.env 的键「{}」只能用大写字母、数字、下划线", key);
    }
    if (key.starts_with("VEXA_")) error("run.env 不能设置本体保留的变量 {}", key);
  }
}

void Checker::required_commands() {
  // Spaces and comparison signs are allowed, so "python3 >=3.9" passes, while a "/" or a comma
  // does not.
  const auto allowed = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view(" -.<=>_").find(ch) != std::string_view::npos;
  };
  for (const std::string& q : m_.required_commands) {
    // Blank text needs its own test, because spaces are allowed characters and an empty text
    // satisfies only().
    if (core::trim_unicode(q).empty() || !only(q, allowed))
      error("requires 里「{}」写法不对，写命令名就行（如 python3）", q);
  }
}

void Checker::tools() {
  for (auto t = m_.tools.begin(); t != m_.tools.end(); ++t) {
    if (!is_valid_tool_name(*t)) {
      error("工具名「{}」不合规：小写字母开头，只用小写字母、数字、单个下划线，2–{} 个字符", *t, kMaxToolNameChars);
    }
    if (is_write_like_tool_name(*t)) error("工具「{}」看起来是往设备写值，插件不允许（架构决策 D02 只读）", *t);
    // Searches just the names before `t`, so in a, b, a the error comes once, at the third.
    if (std::find(m_.tools.begin(), t, *t) != t) error("工具名「{}」重复", *t);
  }
  if (!m_.tools.empty() && !m_.run) error("声明了 tools 就要有 run（插件程序入口）");
  // A converted manifest may have a program without listing tools; the reverse, tools without a
  // program, is an error for both kinds.
  if (m_.tools.empty() && m_.run && !converted_) {
    error("有 run 但 tools 是空的：程序式插件要在 tools 里列出它提供的工具");
  }
}

void Checker::skills() {
  // Views into the manifest's strings, valid as long as the manifest is.
  std::vector<std::string_view> names;
  for (const std::string& s : m_.skills) {
    if (!is_safe_relative_path(s)) {
      error("技能路径「{}」必须是插件里的相对路径", s);
      continue;
    }
    // Reduces the path to its last folder: "skills/plc-help/" loses the closing slash, then
    // everything up to the last separator, leaving "plc-help".
    std::string_view k = s;
    while (!k.empty() && (k.back() == '/' || k.back() == '\\')) k.remove_suffix(1);
    k = k.substr(k.find_last_of("/\\") + 1);  // npos + 1 is 0: no separator
    if (k.empty() ||
        !only(k, [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-'; })) {
      error("技能目录名「{}」只能用小写字母、数字、短横线（会作为技能名装进 AI 助手）", k);
    }
    if (k.starts_with("orvanta")) error("技能名「{}」不能以 orvanta 开头（留给本体）", k);
    // Compares the last folder names, not whole paths, so "a/help" and "b/help" collide.
    if (std::find(names.begin(), names.end(), k) != names.end()) error("技能名「{}」重复", k);
    names.push_back(k);
    // Reached even when the name broke a rule above, so naming and content problems show up in one
    // run.
    const std::optional<std::string> text = read_text(joined(folder_, s) / "SKILL.md");
    if (!text) {
      error("技能「{}」里没有 SKILL.md", s);
      continue;
    }
    for (const std::string& problem : check_skill_front_matter(*text, k)) error("技能「{}」：{}", s, problem);
  }
}

void Checker::ask() {
  const std::vector<AskPreset>& presets = m_.provides.ask;
  if (presets.size() > 6) error("快捷问场景最多 6 个");
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const AskPreset& p = presets[i];
    const std::size_t title = trimmed_chars(p.title);
    if (title == 0 || title > 16) error("第 {} 个快捷问场景的 title 不能为空，最多 16 个字", i + 1);
    // Unlike the title and the prompt, `sub` may be empty, and its length is counted untrimmed.
    // Messages number the presets from 1.
    if (core::char_count(p.sub) > 40) error("第 {} 个快捷问场景的 sub 最多 40 个字", i + 1);
    const std::size_t prompt = trimmed_chars(p.prompt);
    if (prompt == 0 || prompt > 2000) error("第 {} 个快捷问场景的 prompt 不能为空，最多 2000 字", i + 1);
  }
}

void Checker::data_access() {
  const std::vector<std::string>& areas = m_.data_access;
  for (auto x = areas.begin(); x != areas.end(); ++x) {
    if (std::find(kDataAreas.begin(), kDataAreas.end(), *x) == kDataAreas.end()) {
      error("data_access 里「{}」不认识，只能是 history / alarms / tags / oee", *x);
    }
    if (std::find(areas.begin(), x, *x) != x) error("data_access 里「{}」重复", *x);
  }
  // A warning, not an error: the declaration has no effect without a program but does not prevent
  // installation by itself.
  if (!areas.empty() && !m_.run) warning("声明了 data_access 但没有 run：声明式插件读不了数据，这一项没有用");
}

void Checker::foreign() {
  if (!converted_) return;
  // The early return guarantees a value here, as `converted_` is set from the presence of
  // `kv_compat`.
  const KvCompat& kv = *m_.kv_compat;
  if (kv.ui_tool && core::trim_unicode(*kv.ui_tool).empty()) error("ui.tool 不能为空");
  if (kv.service) {
    const std::string_view t = core::trim_unicode(kv.service->command);
    // An empty command and an unsafe one share the error below. A bare command name passes without
    // a file lookup.
    if (!t.empty() && is_safe_relative_path(t)) {
      if (has_path_separator(t, folder_) && !is_file(folder_, t)) error("service 指向的文件不存在：{}", t);
    } else {
      error("service.command「{}」只能是插件里的相对路径或命令名，不能写绝对路径、盘符或 ..", t);
    }
    for (const std::string& x : kv.service->args) {
      if (is_machine_bound(x)) {
        warning("service.args 里「{}」是本机路径：后台服务依赖这台电脑上的目录，换台电脑可能跑不起来", x);
      }
    }
  }
  // These names are kept apart from `m_.tools`, so tools() does not see them; the rule against
  // write-like names is applied to them here.
  for (const std::string& t : kv.tools) {
    if (is_write_like_tool_name(t)) error("工具「{}」看起来是往设备写值，插件不允许（架构决策 D02 只读）", t);
  }
}

void Checker::extension_point() {
  const bool none = m_.tools.empty() && m_.skills.empty() && m_.provides.ask.empty() && !m_.provides.driver && !m_.ui;
  // For a converted manifest a program alone is enough; any other needs at least one of the listed
  // points.
  if (none && (!converted_ || !m_.run)) {
    error("这个插件没接任何扩展点：至少要有 tools、skills、provides.ask、provides.driver、ui 之一");
  }
}

}  // namespace

// The call order fixes the order of the messages in the report.
CheckReport check(const Manifest& m, const fs::path& folder, std::string_view app_version, Os os) {
  Checker c(m, folder);
  c.id();
  c.texts();
  c.versions(app_version);
  c.icon();
  c.driver();
  c.unsupported_points();
  c.page();
  c.program(os);
  c.required_commands();
  c.tools();
  c.skills();
  c.ask();
  c.data_access();
  c.foreign();
  c.extension_point();
  return std::move(c).take();
}

}  // namespace vexa::plugins::manifest
