/*
 * Checks the helpers that turn a stored model into what is displayed: a URL without credentials,
 * query or fragment, a context size matched to the offered tiers, and a flag in place of the key.
 * The loopback host test and the trimming of model ids are checked here too. The tests work from
 * literal values and share no state.
 */
#include "vexa-agent/src/model_summary.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/url.hpp"

namespace vexa::agent::model {
namespace {

TEST(ModelSummaryTest, DisplayTarget) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pw@api.example.com:8443/v1/x?key=1#top", "https://api.example.com:8443/v1/x"},
      {"https://tok@api.example.com/v1", "https://api.example.com/v1"},
      {"https://api.example.com/v1?api-version=2024#f", "https://api.example.com/v1"},
      {"https://api.example.com/v1#a?b", "https://api.example.com/v1"},
      {"api.example.com/v1?x#y", "api.example.com/v1"},
      {"user@host/v1", "user@host/v1"},
      // An "@" after the host belongs to the path; only the authority's is user information.
      {"https://api.example.com/v1/models@2024", "https://api.example.com/v1/models@2024"},
      {"https://u:p@api.example.com/v1/a@b?k=1", "https://api.example.com/v1/a@b"},
      {"https://a@b@api.example.com/v1", "https://api.example.com/v1"},
      {"", ""},
  };
  for (const auto& [url, target] : cases) EXPECT_EQ(display_target(url), target) << url;
}

TEST(ModelSummaryTest, EffectiveContextTokens) {
  struct Case {
    std::uint32_t tokens;
    std::vector<std::uint32_t> tiers;
    std::uint32_t effective;
  };
  // With tiers, a size on the list is kept and another becomes the last tier: 64000 over 128000
  // and 200000 gives 200000, not the nearer 128000. Without tiers it rounds down to a built-in
  // step, so 999999 gives 400000 and 127999 gives 32000; 20000 lies below the lowest step and is
  // raised to 32000.
  const std::vector<Case> cases = {
      {200000, {128000, 200000}, 200000},
      {64000, {128000, 200000}, 200000},
      {150000, {128000, 400000}, 400000},
      {150000, {}, 128000},
      {20000, {}, 32000},
      {128000, {}, 128000},
      {127999, {}, 32000},
      {999999, {}, 400000},
      {1000000, {}, 1000000},
      {4000000, {}, 1000000},
      {200000, {}, 200000},
  };
  for (const auto& c : cases) {
    Model m;
    m.context_tokens = c.tokens;
    m.context_tiers = c.tiers;
    EXPECT_EQ(effective_context_tokens(m), c.effective) << c.tokens << " over " << c.tiers.size() << " tiers";
  }
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(ModelSummaryTest, SummaryCarriesNoKey) {
  Model m;
  m.name = "n";
  m.base_url = "https://u:p@h/v1?k=s";
  m.key = "sk-1";
  m.model_id = "gpt";
  m.supports_tools = true;
  m.timeout_ms = 5000;
  const ModelSummary s = model_summary(m);
  EXPECT_EQ(s.target, "https://h/v1");
  EXPECT_TRUE(s.has_key);
  EXPECT_TRUE(s.supports_tools);
  // context_tokens is not set above, so this value comes from the model's defaults.
  EXPECT_EQ(s.context_tokens, 200000u);
  EXPECT_EQ(s.timeout_ms, 5000u);
  m.key.clear();
  EXPECT_FALSE(model_summary(m).has_key);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(ModelSummaryTest, LocalHosts) {
  // The IPv6 loopback is matched in brackets and names in lower case. A 127 prefix alone is not
  // enough, since 127.0.0.1.example.org is a DNS name that can point anywhere.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[::1]", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"0.0.0.0", false},
      {"::ffff:127.0.0.1", false},
      {"localhost.localdomain", false},
      {"127", false},
      {"127.0.0.1.example.org", false},
      {"LOCALHOST", false},  // parse_url lower-cases host names before this test
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(is_local_host(host), local) << host;
  EXPECT_FALSE(is_local_host(core::parse_url("http://127.0.0.1.example.org/v1")->host));
  EXPECT_TRUE(is_local_host(core::parse_url("http://LOCALHOST:11434/v1")->host));
}

TEST(ModelSummaryTest, TrimmedModelIds) {
  // Trimming also removes ideographic and no-break spaces; entries left blank are dropped and the
  // rest keep their order.
  const std::vector<std::string> ids = {"  a\t", "", "   ", "b", "\u3000c\u00A0"};
  EXPECT_EQ(trimmed_model_ids(ids), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace vexa::agent::model
