#include "vexa-model/src/device_status.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vexa-core/src/text.hpp"

namespace vexa::model {

namespace {

// Integral values below 1e15 as integers; anything else in the shortest
// positional form that reads back the same (1.5, 2500000000000000).
std::string number_text(double x) {
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<std::int64_t>(x));
  std::array<char, 400> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed);
  return std::string(buffer.data(), written.ptr);
}

std::vector<std::string> candidates(const PointValue& value) {
  if (const auto* b = std::get_if<bool>(&value.v)) return {*b ? "true" : "false", *b ? "1" : "0"};
  if (const auto* x = std::get_if<double>(&value.v)) {
    if (!std::isfinite(*x)) return {};
    return {number_text(*x)};
  }
  if (const auto* s = std::get_if<std::string>(&value.v)) return {std::string(core::trim_unicode(*s))};
  return {};
}

std::optional<DeviceStatus> mapped_status(const Unit& unit, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    for (const auto& [key, word] : unit.status_map) {
      if (core::trim_unicode(key) == text) return device_status_of(word);
    }
  }
  return std::nullopt;
}

std::optional<DeviceStatus> built_in_status(const PointValue& value) {
  if (const auto* b = std::get_if<bool>(&value.v)) return *b ? DeviceStatus::kRun : DeviceStatus::kStop;
  if (const auto* x = std::get_if<double>(&value.v)) {
    if (!std::isfinite(*x)) return std::nullopt;
    return *x == 0 ? DeviceStatus::kStop : DeviceStatus::kRun;
  }
  if (const auto* s = std::get_if<std::string>(&value.v)) return device_status_of(*s);
  return std::nullopt;
}

}  // namespace

std::optional<DeviceStatus> device_status_of(std::string_view text) {
  const std::string folded = core::ascii_lower(core::trim_unicode(text));
  for (std::size_t i = 0; i < kDeviceStatusWords.size(); ++i) {
    if (kDeviceStatusWords[i] == folded) return static_cast<DeviceStatus>(i);
  }
  return std::nullopt;
}

bool is_device_status_word(std::string_view word) {
  for (std::string_view w : kDeviceStatusWords) {
    if (w == word) return true;
  }
  return false;
}

std::string device_key(std::string_view screen_id, std::string_view unit_id) {
  std::string key;
  key.reserve(screen_id.size() + 1 + unit_id.size());
  key.append(screen_id).append("/").append(unit_id);
  return key;
}

std::optional<DeviceStatus> device_status_from_value(const Unit& unit, const PointValue& value) {
  if (!unit.status_map.empty()) return mapped_status(unit, candidates(value));
  return built_in_status(value);
}

}  // namespace vexa::model
