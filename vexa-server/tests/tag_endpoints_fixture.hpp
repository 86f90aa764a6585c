#pragma once

// A server on a free loopback port over a temporary data folder, for the
// tests of the tag table endpoints, with a small project: io tags TT1, TT11
// and FT1, the calc tags SUM1 (TT1 + TT11) and ONLINE (reads a System_* tag),
// one screen binding TT1 and TT11, one alarm rule on TT1 that snapshots TT11,
// one history group of TT11.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::testing {

inline model::TagDef io_tag(std::string name, std::string address = "") {
  model::TagDef t;
  t.name = std::move(name);
  t.address = std::move(address);
  return t;
}

inline model::TagDef calc_tag(std::string name, std::string expression) {
  model::TagDef t;
  t.name = std::move(name);
  t.kind = model::TagKind::kCalc;
  t.expression = std::move(expression);
  return t;
}

class TagEndpointsTest : public ServedAppTest {
 protected:
  TagEndpointsTest() : ServedAppTest(1) {}

  void SetUp() override {
    ServedAppTest::SetUp();
    seed();
    run_collect_loop_ = true;
    start_app();
  }

  void seed() {
    ASSERT_TRUE(
        project::save_tags(store(), {io_tag("TT1"), io_tag("TT11"), io_tag("FT1"), calc_tag("SUM1", "TT1 + TT11"),
                                     calc_tag("ONLINE", "System_Ch_default_sim_Online * 1")}));
    using project::testing::point;
    using project::testing::unit;
    ASSERT_TRUE(project::save_screen(
        store(), project::testing::screen("line-1", {unit("p1", "泵", {point("pv", "TT1"), point("sp", " TT11 ")})})));
    ASSERT_TRUE(project::save_screen(store(), project::testing::screen("line-2")));
    ASSERT_TRUE(project::save_alarm_rules(store(), {project::testing::alarm_rule("r1", "温度高", "TT1", {"TT11"})}));
    ASSERT_TRUE(project::save_history_groups(store(), {project::testing::history_group("g1", "温度", {"TT11"})}));
    ASSERT_TRUE(project::save_oee_config(store(), model::OeeProjectConfig{}));
  }

  ClientResponse post_json(const std::string& target, std::string body) {
    return call("POST", target, std::move(body));
  }

  ClientResponse get(const std::string& target) { return call("GET", target); }

  // The tags of tags.json by name, in file order.
  std::vector<std::string> tag_names() {
    std::vector<std::string> out;
    auto tags = project::load_tags(store());
    EXPECT_TRUE(tags);
    if (tags) {
      for (const model::TagDef& t : *tags) out.push_back(t.name);
    }
    return out;
  }

  std::map<std::string, std::string> project_files() const { return project::testing::tree_of(project()); }
};

}  // namespace vexa::server::testing
