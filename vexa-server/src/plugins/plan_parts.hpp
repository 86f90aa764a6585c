#pragma once

#include <string>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/downloads.hpp"

// Small pieces that the plug-in plans and their execution share. Pure; any
// thread.
namespace vexa::server::plugins {

// The texts as a JSON array, in order.
core::json::Value texts(const std::vector<std::string>& items);

// The install source of a package downloaded from an index source:
// "订阅源「<source name>」<package address>".
std::string registry_source_text(const vexa::plugins::registry::DownloadMeta& meta);

}  // namespace vexa::server::plugins
