#pragma once

// A small project served over real HTTP for the tag endpoint tests: four
// tags, one screen binding two of them, one alarm rule, one history group.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::testing {

// Which of the tags of the push tests' two projects (OLD1 before, NEW1 and
// NEW2 after a push) the answer `tags_body` of `GET /api/tags` lists, in
// that order.
inline std::vector<std::string> listed_push_tags(const std::string& tags_body) {
  std::vector<std::string> out;
  for (const char* name : {"OLD1", "NEW1", "NEW2"})
    if (tags_body.find(fmt::format(R"("name":"{}")", name)) != std::string::npos) out.emplace_back(name);
  return out;
}

inline model::TagDef tag(std::string name, std::string group = "默认", model::TagKind kind = model::TagKind::kIo) {
  model::TagDef t;
  t.name = std::move(name);
  t.group = std::move(group);
  t.kind = kind;
  return t;
}

class TagEndpoints : public ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    request_timeout_ = std::chrono::seconds(30);
    write_project();
    run_collect_loop_ = true;
    start_app();
  }

  // FT1 and LT1 on screen line-1, LT1 watched by rule r1 with FT1 in its
  // snapshot, CALC1 = FT1 * 2, FREE used by nothing, FT1 archived. The
  // loop passes every 10 s, and the simulation moves FT1 at each pass. The
  // first listing of the live tags wakes the loop at once, so its pass may
  // land before that listing reads the values: a test that pins the values
  // of the pass at start-up stops the loop first.
  void write_project() {
    project::testing::write_file(project() / "collect.json", R"({"mode":"sim","poll_interval_ms":10000})");
    model::TagDef ft1 = tag("FT1", "进料");
    ft1.unit = "m³/h";
    model::TagDef calc = tag("CALC1", "进料", model::TagKind::kCalc);
    calc.expression = "FT1 * 2";
    ASSERT_TRUE(
        project::save_tags(store(), {ft1, tag("LT1", "Area"), calc, tag("FREE", "aux", model::TagKind::kInternal)}));
    namespace pt = project::testing;
    model::PointDef pv = pt::point("pv", "FT1", "流量");
    pv.value = model::PointValue(42.0);
    model::Screen line = pt::screen("line-1", {pt::unit("p1", "进料泵", {pv, pt::point("lv", " LT1 ", "液位")})});
    ASSERT_TRUE(project::save_screen(store(), line));
    ASSERT_TRUE(project::save_alarm_rules(store(), {pt::alarm_rule("r1", "液位高", "LT1", {"FT1"})}));
    ASSERT_TRUE(project::save_history_groups(store(), {pt::history_group("g1", "进料", {"FT1"})}));
    ASSERT_TRUE(project::load_oee_config(store()));  // seeds oee.json from the screen
  }

  std::vector<std::string> tag_names() {
    std::vector<std::string> names;
    const auto table = project::load_tags(store());
    for (const auto& t : *table) names.push_back(t.name);
    return names;
  }
};

}  // namespace vexa::server::testing
