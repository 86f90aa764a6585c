#include "vexa-server/src/api/screen_bind_api.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-model/src/screen.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::api {
namespace {

using project::testing::point;
using project::testing::screen;
using project::testing::unit;
using project::testing::write_file;
using server::testing::ClientResponse;

// The whole server over one screen "line" whose pump has the points
// "flow" (unbound) and "temp" (bound to T_OLD).
class ScreenBindEndpointTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const model::Screen line = screen("line", {unit("p1", "泵", {point("flow"), point("temp", "T_OLD")})});
    write_file(project() / "screens" / "line" / "screen.json", model::screen_file_text(line));
    run_collect_loop_ = true;
    start_app();
  }

  // The bound tag of every point of "line", by point id ("" for none).
  std::vector<std::string> tags() const {
    auto loaded = project::load_screen(store(), "line");
    EXPECT_TRUE(loaded && *loaded);
    std::vector<std::string> out;
    if (!loaded || !*loaded) return out;
    for (const model::PointDef& p : (**loaded).units.at(0).points) out.push_back(p.id + "=" + p.tag.value_or(""));
    return out;
  }
};

TEST_F(ScreenBindEndpointTest, BindsAndUnbindsPointsAsTheScreenPatchDoes) {
  struct Step {
    std::string body;
    std::vector<std::string> tags;
  };
  const std::vector<Step> steps = {
      {R"({"tags":{"flow":" FT_1 "}})", {"flow=FT_1", "temp=T_OLD"}},
      {R"({"tags":{"temp":"","flow":7}})", {"flow=FT_1", "temp="}},
      {R"({"tags":{"nowhere":"X"}})", {"flow=FT_1", "temp="}},
  };
  for (const Step& s : steps) {
    const ClientResponse res = call("POST", "/api/screens/line/bind-tags", s.body);
    ASSERT_EQ(res.status, 200) << s.body << " " << res.body;
    EXPECT_TRUE(res.body.starts_with(R"({"backup":")")) << "the screen as it was is kept: " << res.body;
    EXPECT_NE(res.body.find(R"("id":"line","ok":true,"path":")"), std::string::npos) << res.body;
    EXPECT_NE(res.body.find(R"("synced_tags":0,"title":"画面 line","topology":{)"), std::string::npos)
        << "binding adds no tag to the table: " << res.body;
    EXPECT_EQ(tags(), s.tags) << s.body;
  }
}

TEST_F(ScreenBindEndpointTest, RefusalsLeaveTheScreenAsItWas) {
  struct Case {
    std::string target, body, content_type;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/api/screens/line/bind-tags", R"(["flow"])", "application/json", 400,
       R"({"error":"请求体要 {\"tags\": {point_id: tag}}"})"},
      {"/api/screens/line/bind-tags", R"({"tags":["flow","FT_1"]})", "application/json", 400,
       R"({"error":"ops[0] tags 必须是 {point_id: tag} 映射"})"},
      {"/api/screens/none-such/bind-tags", R"({"tags":{"flow":"FT_1"}})", "application/json", 404,
       R"({"error":"找不到画面：none-such"})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("POST", c.target, c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
    EXPECT_EQ(tags(), (std::vector<std::string>{"flow=", "temp=T_OLD"})) << c.body;
  }
  EXPECT_EQ(call("POST", "/api/screens/line/bind-tags", R"({"tags":{}})", "text/plain").status, 415);
}

}  // namespace
}  // namespace vexa::server::api
