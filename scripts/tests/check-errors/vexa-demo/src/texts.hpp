#pragma once

#include <expected>
#include <string>

namespace vexa::demo {

std::expected<int, std::string> parse_count(std::string_view text);  // finding
std::expected<std::vector<int>,  // finding
              std::string>
parse_counts(std::string_view text);
core::Result<int> parse_total(std::string_view text);

}  // namespace vexa::demo
