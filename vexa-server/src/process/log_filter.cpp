#include "vexa-server/src/process/log_filter.hpp"

#include <optional>

#include "vexa-core/src/text.hpp"

namespace vexa::server::process {

namespace {

std::optional<int> level_value(std::string_view word) {
  const std::string w = core::ascii_lower(word);
  if (w == "off") return 0;
  if (w == "error") return 1;
  if (w == "warn") return 2;
  if (w == "info") return 3;
  if (w == "debug") return 4;
  if (w == "trace") return 5;
  return std::nullopt;
}

int severity(core::log::Level level) {
  switch (level) {
    case core::log::Level::kError: return 1;
    case core::log::Level::kWarn: return 2;
    case core::log::Level::kInfo: return 3;
    case core::log::Level::kDebug: return 4;
    case core::log::Level::kTrace: return 5;
  }
  return 5;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (const char c : t) {
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == '=' || static_cast<unsigned char>(c) <= 0x20) {
      return false;
    }
  }
  return true;
}

}  // namespace

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>* bad) {
  LogFilter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = core::trim_unicode(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;

    std::optional<Directive> d;
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view target = piece.substr(0, eq);
      if (const auto lvl = level_value(piece.substr(eq + 1)); lvl && valid_target(target)) {
        d = Directive{std::string(target), *lvl};
      }
    } else if (const auto lvl = level_value(piece)) {
      d = Directive{"", *lvl};
    } else if (valid_target(piece)) {
      d = Directive{std::string(piece), 5};
    }
    if (!d) {
      if (bad) bad->emplace_back(piece);
      continue;
    }
    // A later directive for the same target replaces the earlier one.
    std::erase_if(filter.directives_, [&](const Directive& x) { return x.target == d->target; });
    filter.directives_.push_back(std::move(*d));
  }
  return filter;
}

bool LogFilter::enabled(core::log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (target.starts_with(d.target) && (best == nullptr || d.target.size() > best->target.size())) best = &d;
  }
  return best != nullptr && severity(level) <= best->max_level;
}

}  // namespace vexa::server::process
