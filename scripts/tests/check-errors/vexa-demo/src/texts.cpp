#include "vexa-demo/src/texts.hpp"

#include <regex>
#include <string>
#include <string_view>

namespace vexa::demo {

bool is_missing(const core::Error& e) {
  if (e.kind() == core::ErrorKind::kNotFound) return true;
  if (e.message().find("找不到") != std::string::npos) return true;  // finding
  if ("找不到" == e.message()) return true;  // finding
  if (std::string_view(e.message()).starts_with("找不到")) return true;  // finding
  if (std::regex_search(e.full(), std::regex("missing"))) return true;  // finding
  return false;
}

bool is_busy(const core::Error& e) {
  const std::string text = e.message();
  std::string_view view{text};
  const auto& whole = e.full();
  if (text.find("忙") != std::string::npos) return true;  // finding
  if (view.starts_with("busy")) return true;  // finding
  if ("x" == whole) return true;  // finding
  return text.size() > 3;
}

bool is_gone(const std::exception& ex) {
  auto what = std::string(ex.what());
  return what.contains("gone");  // finding
}

std::expected<int, std::string> count_of(std::string_view text);  // finding
std::expected<int, std::vector<std::string>> counts_of(std::string_view text);  // finding
core::Result<int> total_of(std::string_view text);

// A text the user sent, searched for what it asks: not an error's text.
bool asks_for_help(const std::string& text) { return text.find("help") != std::string::npos; }

// A message is written into a new one, never read.
core::Error wrapped(const core::Error& e) {
  std::string text = e.message();
  return core::Error(fmt::format("读取失败：{}", text), e.kind());
}

}  // namespace vexa::demo
