#include "vexa-server/src/cli/pages.hpp"

#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/version.hpp"

namespace vexa::server::cli {

namespace json = core::json;

namespace {

struct Page {
  std::string_view path;
  std::string_view name;
  std::initializer_list<std::string_view> aliases;
};

const std::array<Page, 9> kPages = {{
    {"/overview", "总览", {"overview", "home"}},
    {"/screens", "画面", {"screens", "screen", "监控"}},
    {"/tags", "点表", {"tags", "变量"}},
    {"/alarms", "报警", {"alarms", "alarm"}},
    {"/history", "历史", {"history", "曲线"}},
    {"/oee", "统计", {"oee", "设备统计"}},
    {"/plugins", "插件", {"plugins", "plugin"}},
    {"/settings", "设置", {"settings"}},
    {"/ai", "AI 助手", {"ai", "助手"}},
}};

int list_pages(std::ostream& out) {
  json::Array pages;
  for (const Page& p : kPages) {
    json::Array aliases;
    for (std::string_view a : p.aliases) aliases.emplace_back(a);
    json::Object entry;
    entry.insert_or_assign("alias", json::Value(std::move(aliases)));
    entry.insert_or_assign("name", p.name);
    entry.insert_or_assign("path", p.path);
    pages.emplace_back(std::move(entry));
  }
  json::Object answer;
  answer.insert_or_assign("ok", true);
  answer.insert_or_assign("pages", json::Value(std::move(pages)));
  return print_json_line(out, json::Value(std::move(answer)));
}

const Page* find_page(const std::string& wanted) {
  for (const Page& p : kPages) {
    std::string_view path = p.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (core::unicode_lower(p.name) == wanted || path == wanted) return &p;
    for (std::string_view a : p.aliases) {
      if (core::unicode_lower(a) == wanted) return &p;
    }
  }
  return nullptr;
}

std::string page_names() {
  std::string names;
  for (const Page& p : kPages) {
    if (!names.empty()) names += "、";
    names += p.name;
  }
  return names;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  std::string encoded;
  for (const char c : core::trim_unicode(text)) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) encoded.push_back(c);
    else encoded += fmt::format("%{:02X}", b);
  }
  return encoded;
}

int open_page(const CliOptions& options, const std::optional<std::string>& page,
              const std::optional<std::string>& screen, launch::FolderLauncher& launcher, Streams io) {
  const std::string wanted = page ? core::unicode_lower(core::trim_unicode(*page)) : std::string();
  if (wanted.empty()) return list_pages(io.out);
  const Page* found = find_page(wanted);
  if (found == nullptr) {
    return usage_error(io.err, fmt::format("没有叫「{}」的页面；能开的有：{}\n", wanted, page_names()));
  }
  const std::string url = found->path == "/screens" && screen
                              ? fmt::format("{}/screens/{}", options.server, encode_path_segment(*screen))
                              : options.server + std::string(found->path);
  json::Object answer;
  const auto opened = launcher.open_address(url, launch::kOpenerWait);
  if (!opened) {
    answer.insert_or_assign("error", fmt::format("打开浏览器失败：{}", opened.error().message()));
  } else if (!launch::address_handed_on(*opened)) {
    answer.insert_or_assign("error", fmt::format("打开浏览器失败（退出码 exit code: {}）", **opened));
  }
  answer.insert_or_assign("ok", answer.find("error") == nullptr);
  answer.insert_or_assign("page", found->name);
  answer.insert_or_assign("url", url);
  return print_json_line(io.out, json::Value(std::move(answer)));
}

int print_version(const CliOptions& options, std::ostream& out) {
  json::Object answer;
  answer.insert_or_assign("cli_version", core::kVersion);
  answer.insert_or_assign("ok", true);
  answer.insert_or_assign("server", options.server);
  return print_json_line(out, json::Value(std::move(answer)));
}

}  // namespace vexa::server::cli
