#include "vexa-server/src/plugins/plan_parts.hpp"

#include <fmt/format.h>

namespace vexa::server::plugins {

core::json::Value texts(const std::vector<std::string>& items) {
  core::json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

std::string registry_source_text(const vexa::plugins::registry::DownloadMeta& meta) {
  return fmt::format("订阅源「{}」{}", meta.source_name, meta.zip_url);
}

}  // namespace vexa::server::plugins
