#include "vexa-plugins/src/versions.hpp"

#include <algorithm>
#include <charconv>

namespace vexa::plugins::store {
namespace {

std::uint64_t part_value(std::string_view piece) {
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  return ec == std::errc{} && end == piece.data() + piece.size() ? v : 0;
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::string_view rest = version.substr(0, version.find_first_of("-+"));
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = rest.find('.');
    parts.push_back(part_value(rest.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    rest.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  // The standard order of vectors is this one: lexicographic, a list that
  // begins the other being the less.
  return version_parts(a) <=> version_parts(b);
}

}  // namespace vexa::plugins::store
