#pragma once

// The application over a small project for the change-plan tests: tags TT1
// (bound to channel sim1 with spaces around the id), TT2 and the calculated
// ONLINE that reads a System_* tag; screen line-1 whose pump binds TT1 and
// is linked to a valve; no history groups, no OEE equipment;
// rule r1 on TT1; collect.json with the channels sim1 and sim2. The plug-in
// service and project push are fakes.

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "vexa-core/src/json_writer.hpp"

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/plans/preview.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/tests/plan_fakes.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/tag_endpoints_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::testing {

// `v` as compact JSON text.
inline std::string text_of(const core::json::Value& v) {
  std::string out;
  core::json::TextWriter w(out);
  w.value(v);
  return out;
}

// The member `key` of `v`, null when absent.
inline const core::json::Value& at(const core::json::Value& v, std::string_view key) {
  static const core::json::Value none;
  const core::json::Value* found = v.find(key);
  return found ? *found : none;
}

inline model::TagDef plan_tag(std::string name, std::string channel = "") {
  model::TagDef t;
  t.name = std::move(name);
  t.channel_id = std::move(channel);
  return t;
}

// A screen whose units are linked one after the other, as the topology
// check wants them.
inline model::Screen linked_screen(std::string id, std::vector<model::Unit> units) {
  model::Screen s = project::testing::screen(std::move(id), std::move(units));
  for (std::size_t i = 1; i < s.units.size(); ++i) {
    model::Link l;
    l.from = s.units[i - 1].id;
    l.to = s.units[i].id;
    l.kind = "flow";
    s.links.push_back(std::move(l));
  }
  return s;
}

class PlanTest : public ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    using project::testing::point;
    using project::testing::unit;
    ASSERT_TRUE(project::save_tags(
        store(), {plan_tag("TT1", " sim1 "), plan_tag("TT2"), calc_tag("ONLINE", "System_Ch_sim1_Online * 1")}));
    ASSERT_TRUE(project::save_screen(store(), line_1()));
    ASSERT_TRUE(project::save_alarm_rules(store(), {project::testing::alarm_rule("r1", "温度高", "TT1")}));
    ASSERT_TRUE(project::save_history_groups(store(), {}));
    ASSERT_TRUE(project::save_oee_config(store(), model::OeeProjectConfig{}));
    project::testing::write_file(project() / "collect.json", collect_json());
    // Applied plans wait for the collection loop to take in their write.
    run_collect_loop_ = true;
    start_app();
    app_.state.plugin_plans = plugins_;
    app_.state.push = push_;
  }

  // line-1 as stored, with `more` units appended.
  static model::Screen line_1(std::vector<model::Unit> more = {}) {
    using project::testing::point;
    using project::testing::unit;
    model::PointDef pv = point("pv", "TT1");
    pv.unit = "℃";
    std::vector<model::Unit> units = {unit("p1", "泵", {pv}), unit("p2", "阀")};
    units.insert(units.end(), more.begin(), more.end());
    return linked_screen("line-1", std::move(units));
  }

  virtual std::string collect_json() const {
    return R"({"channels":[{"id":"sim1","kind":"sim"},{"id":"sim2","kind":"sim"}]})";
  }

  core::Result<vexa::server::plans::PlanPreview> preview(vexa::server::plans::PlanRequest request) {
    return runtime_.block_on(vexa::server::plans::preview_plan(app_.state, std::move(request)));
  }

  // The preview of `request`, which must not fail.
  vexa::server::plans::PlanPreview previewed(vexa::server::plans::PlanRequest request) {
    auto p = preview(std::move(request));
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
    return p ? std::move(*p) : vexa::server::plans::PlanPreview{};
  }

  vexa::server::plans::PlanStore& plans() { return *app_.state.plans; }

  std::shared_ptr<FakePlugins> plugins_ = std::make_shared<FakePlugins>();
  std::shared_ptr<FakePush> push_ = std::make_shared<FakePush>();
};

}  // namespace vexa::server::testing
