/*
 * Checks how a model's settings become a thinking request: the token budget, the protocol, the
 * Claude model class and the OpenAI effort word. The model id matters for the protocol too, since
 * an Anthropic model without a usable explicit choice gets an adaptive or a budget protocol by its
 * id.
 */
#include "vexa-agent/src/model_thinking.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/wire_fixture.hpp"

namespace vexa::agent::model {
namespace {

TEST(ThinkingTest, BudgetOfTheFirstTier) {
  // Only the first entry counts: high before low gives 8192. Matching is case-sensitive, and a
  // word without a budget, such as on or High, gives 0 just like an empty list.
  const std::vector<std::pair<std::vector<std::string>, std::uint32_t>> cases = {
      {{}, 0},
      {{"minimal"}, 1024},
      {{"low"}, 2048},
      {{"medium"}, 4096},
      {{"high", "low"}, 8192},
      {{"extra"}, 16384},
      {{"max"}, 32768},
      {{"on"}, 0},
      {{"off"}, 0},
      {{"High"}, 0},
  };
  for (const auto& [reasoning, budget] : cases) {
    EXPECT_EQ(thinking_budget(reasoning), budget) << (reasoning.empty() ? "none" : reasoning.front());
  }
}

TEST(ThinkingTest, ProtocolFallback) {
  struct Case {
    std::string api;
    std::string thinking;
    std::string model_id;
    std::string_view protocol;
  };
  // An explicit protocol is kept only where the API can use it. So openai on anthropic is dropped
  // and the model id decides, while claude-adaptive stays even for claude-3-7-sonnet-latest. An
  // unknown API behaves like chat-completions.
  const std::vector<Case> cases = {
      {"chat-completions", "", "gpt-4o", "openai"},
      {"chat-completions", "switch", "glm-4.6", "switch"},
      {"chat-completions", "claude-budget", "gpt-4o", "openai"},
      {"something-else", "switch", "m", "switch"},
      {"something-else", "responses", "m", "openai"},
      {"anthropic", "", "claude-sonnet-4-5", "claude-budget"},
      {"anthropic", "", "claude-opus-4-6", "claude-adaptive"},
      {"anthropic", "", "claude-opus-4.7", "claude-adaptive"},
      {"anthropic", "", "kimi-k2", "claude-budget"},
      {"anthropic", "claude-adaptive", "claude-3-7-sonnet-latest", "claude-adaptive"},
      {"anthropic", "openai", "claude-opus-4-7", "claude-adaptive"},
      {"anthropic", "openai", "claude-sonnet-4-5", "claude-budget"},
      {"responses", "", "gpt-5", "responses"},
      {"responses", "openai", "gpt-5", "responses"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thinking_protocol(testing::model_of(c.api, c.model_id, {}, c.thinking)), c.protocol)
        << c.api << " / " << c.thinking << " / " << c.model_id;
  }
}

TEST(ThinkingTest, ClaudeModelClasses) {
  using enum ClaudeModelClass;
  // Versions are compared as numbers, so 4-10 is newer than 4-6 and 44 is a major version. A date
  // such as 20250514 is not taken as a minor version, nor 444 as a major one, and both ids stay
  // legacy. Letter case and a vendor prefix do not matter, and the minor may follow a dash, dot or
  // @, but the family must be a known one: claude-instant-5 is legacy.
  const std::vector<std::pair<std::string, ClaudeModelClass>> cases = {
      {"claude-opus-4-6", kV4_6},
      {"anthropic/claude-sonnet-4-6", kV4_6},
      {"CLAUDE-Opus-4-6-thinking", kV4_6},
      {"claude-sonnet-4@6", kV4_6},
      {"claude-sonnet-4-06", kV4_6},
      {"claude-opus-4.7", kCurrent},
      {"claude-opus-4-10", kCurrent},
      {"claude-sonnet-5", kCurrent},
      {"claude-sonnet-44", kCurrent},
      {"claude-haiku-+5", kCurrent},
      {"claude-fable", kCurrent},
      {"claude-mythos-1", kCurrent},
      {"claude-sonnet-4-5", kLegacy},
      {"claude-opus-4-20250514", kLegacy},
      {"claude-opus-4", kLegacy},
      {"claude-opus", kLegacy},
      {"claude-opus-", kLegacy},
      {"claude-sonnet-+", kLegacy},
      {"claude-sonnet-444", kLegacy},
      {"claude-3-7-sonnet-latest", kLegacy},
      {"claude-instant-5", kLegacy},
      {"gpt-4o", kLegacy},
      {"claude", kLegacy},
  };
  for (const auto& [id, cls] : cases) EXPECT_EQ(claude_model_class(id), cls) << id;
}

TEST(ThinkingTest, OpenAiEffortWords) {
  // extra and off are translated, while minimal and on pass through unchanged.
  EXPECT_EQ(openai_effort("extra"), "xhigh");
  EXPECT_EQ(openai_effort("off"), "none");
  EXPECT_EQ(openai_effort("minimal"), "minimal");
  EXPECT_EQ(openai_effort("on"), "on");
}

}  // namespace
}  // namespace vexa::agent::model
