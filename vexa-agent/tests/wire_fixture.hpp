#pragma once

// Helpers of the wire-style tests: JSON values from text, and models.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::model::testing {

// The JSON value of `text`, which the test writes valid.
inline core::json::Value json_of(std::string_view text) {
  auto v = core::json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : core::json::Value();
}

// The elements of the JSON array `text`.
inline core::json::Array messages_of(std::string_view text) { return json_of(text).as_array(); }

inline Model model_of(std::string api, std::string model_id, std::vector<std::string> reasoning = {},
                      std::string thinking = {}) {
  Model m;
  m.api = std::move(api);
  m.model_id = std::move(model_id);
  m.reasoning = std::move(reasoning);
  m.thinking = std::move(thinking);
  return m;
}

inline constexpr std::string_view kTools =
    R"([{"type":"function","function":{"name":"vexa_list_tags","description":"列出变量","parameters":{"type":"object"}}}])";

inline constexpr std::string_view kImageUser =
    R"([{"role":"user","content":[{"type":"text","text":"看图"},{"type":"image","media":"image/png","data":"AAAA"}]}])";

}  // namespace vexa::agent::model::testing
