/*
 * Builds the design reference document and checks it section by section against fixed counts,
 * literal texts, the model's own tables and the topology checker. Each test makes the document
 * anew and walks it with two helpers: keys() lists an object's keys in their stored order, and
 * at() looks up one key and reports a missing one. The size assertions come before the indexed
 * reads that rely on them.
 */
#include "vexa-design/src/reference.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-model/src/design_vocabulary.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::reference {
namespace {

namespace json = core::json;

// Comparing the result with a vector checks order as well as membership, so an added, dropped or
// moved key fails.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// A missing key is recorded as a failure but the test goes on, with a static null standing in so
// that the returned reference stays valid. A found member belongs to `v`, which must outlive the
// result.
const json::Value& at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  EXPECT_NE(m, nullptr) << key;
  static const json::Value null;
  return m ? *m : null;
}

TEST(DesignReference, IsOneFixedDocument) {
  const json::Value doc = design_reference();
  EXPECT_EQ(json::to_pretty(doc), json::to_pretty(design_reference()));
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"archetypes", "dimension_rules", "hmi_principles", "industry_patterns",
                                                 "link_kinds", "media", "read_only_policy", "recommended_workflow",
                                                 "schema", "statuses", "topology_rules", "unit_kinds"}));
  EXPECT_EQ(at(doc, "schema").as_string(), model::kScreenSchema);
  EXPECT_EQ(at(doc, "unit_kinds").as_object().size(), 22u);
  EXPECT_EQ(at(doc, "link_kinds").as_object().size(), 5u);
  EXPECT_EQ(at(doc, "hmi_principles").as_array().size(), 4u);
  EXPECT_EQ(at(doc, "recommended_workflow").as_array().size(), 6u);
  EXPECT_TRUE(at(doc, "read_only_policy").as_string().starts_with("严格只读设备（架构决策 D02）"));
}

TEST(DesignReference, MediaCarryColourAndLabel) {
  const json::Value doc = design_reference();
  const json::Value& media = at(doc, "media");
  ASSERT_EQ(media.as_object().size(), 11u);
  for (const auto& m : media.as_object()) {
    EXPECT_EQ(keys(m.value), (std::vector<std::string>{"color", "label"})) << m.key;
    // The colour must agree with the model's lookup for the same key; the two literals after the
    // loop also catch a change made to both sides at once.
    EXPECT_EQ(at(m.value, "color").as_string(), model::medium_colour(m.key)) << m.key;
  }
  EXPECT_EQ(at(at(media, "material"), "color").as_string(), "#60a5fa");
  EXPECT_EQ(at(at(media, "power"), "label").as_string(), "电力");
}

TEST(DesignReference, StatusesAndDimensionTable) {
  const json::Value doc = design_reference();
  const json::Value& statuses = at(doc, "statuses");
  EXPECT_EQ(keys(at(statuses, "run_status")),
            (std::vector<std::string>{"changeover", "fault", "maint", "offline", "run", "standby", "stop"}));
  EXPECT_EQ(keys(at(statuses, "electrical_status")), (std::vector<std::string>{"closed", "open", "racked_out"}));
  EXPECT_EQ(keys(at(statuses, "product_verdict")), (std::vector<std::string>{"ng", "ok", "pending"}));
  // Unlike its sibling statuses this entry is one string, since the phase is a free word and not a
  // closed set.
  EXPECT_EQ(at(statuses, "process_phase").as_string(), "自由中文词，如「保温」「反洗」「压射」「换模」");

  const json::Array& rows = at(doc, "dimension_rules").as_array();
  ASSERT_EQ(rows.size(), 37u);
  // Collects 1-based row numbers: an empty unit in rows[18] is listed as 19.
  std::vector<std::size_t> unitless;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(keys(rows[i]), (std::vector<std::string>{"allowed_units", "dimension", "keywords"}));
    // Rows must follow the order of the model's table, index by index.
    EXPECT_EQ(at(rows[i], "dimension").as_string(), model::dimension_rules()[i].dimension);
    for (const json::Value& u : at(rows[i], "allowed_units").as_array()) {
      if (u.as_string().empty()) unitless.push_back(i + 1);
    }
  }
  EXPECT_EQ(unitless, (std::vector<std::size_t>{19, 34, 35, 36, 37}));
  EXPECT_EQ(json::to_compact(rows[5].find("keywords")->as_array()[0]), "\"温度\"");
}

TEST(DesignReference, PatternsUseKnownArchetypes) {
  const json::Value doc = design_reference();
  const json::Value& archetypes = at(doc, "archetypes");
  ASSERT_EQ(archetypes.as_object().size(), 8u);
  const json::Array& patterns = at(doc, "industry_patterns").as_array();
  ASSERT_EQ(patterns.size(), 18u);
  for (const json::Value& p : patterns) {
    EXPECT_EQ(keys(p),
              (std::vector<std::string>{"archetype", "flow", "industry", "key_metrics", "must_clarify", "process"}));
    // The pattern's archetype is used as a key into the archetype table, so a name without an
    // entry there fails.
    EXPECT_NE(archetypes.find(at(p, "archetype").as_string()), nullptr) << at(p, "process").as_string();
    EXPECT_FALSE(at(p, "key_metrics").as_array().empty());
  }
  EXPECT_EQ(at(patterns[9], "key_metrics").as_array().size(), 6u);
  EXPECT_EQ(at(patterns[9], "key_metrics").as_array()[3].as_string(), "单体压差 mV");
  // The escape is the Greek capital omega; the look-alike ohm sign U+2126 has other bytes and
  // would fail.
  EXPECT_EQ(at(patterns[2], "key_metrics").as_array()[3].as_string(), "内阻 m\u03a9");
}

TEST(DesignReference, SummarisesTheEightTopologyRules) {
  const json::Value doc = design_reference();
  const json::Array& rules = at(doc, "topology_rules").as_array();
  // The small two-unit screen serves only to obtain the rule ids in report order.
  const TopologyReport report = topology_check(testing::screen(testing::units({"a", "b"}), {testing::link("a", "b")}));
  ASSERT_EQ(rules.size(), 8u);
  ASSERT_EQ(report.rules.size(), 8u);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The added space keeps an id from matching a longer id that begins with it.
    EXPECT_TRUE(rules[i].as_string().starts_with(report.rules[i].id + " ")) << rules[i].as_string();
  }
  // The 37 in this text is the row count asserted for dimension_rules, so a new dimension changes
  // both.
  EXPECT_NE(rules[4].as_string().find("已覆盖 37 类跨行业工程量纲"), std::string::npos);
}

}  // namespace
}  // namespace vexa::design::reference
