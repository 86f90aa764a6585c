#include "vexa-server/src/api/screen_bind_api.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::api {
namespace {

using project::testing::point;
using project::testing::screen;
using project::testing::unit;
using project::testing::write_file;
using server::testing::ClientResponse;

// The whole server over one screen "line" whose pump has the points
// "flow" (unbound) and "temp" (bound to T_OLD), and a tag table of FT_1,
// T_OLD and RUN_1.
class ScreenBindEndpointTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const model::Screen line = screen("line", {unit("p1", "泵", {point("flow"), point("temp", "T_OLD")})});
    write_file(project() / "screens" / "line" / "screen.json", model::screen_file_text(line));
    using server::testing::tag;
    write_file(project() / "tags.json",
               model::TagDef::write_pretty_list(std::vector<model::TagDef>{tag("FT_1"), tag("T_OLD"), tag("RUN_1")}));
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

  // The backup copies kept of the screen file.
  std::size_t backups() const {
    const std::filesystem::path dir = project() / "screens" / "line" / "backups";
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      ++n;
    }
    return n;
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

TEST_F(ScreenBindEndpointTest, ABindingAlreadyInPlaceWritesNothing) {
  const std::string body = R"({"tags":{"flow":"FT_1"}})";
  ASSERT_EQ(call("POST", "/api/screens/line/bind-tags", body).status, 200);
  ASSERT_EQ(backups(), 1u);
  const auto file = project() / "screens" / "line" / "screen.json";
  const auto written = std::filesystem::last_write_time(file);
  for (const std::string& again : {body, std::string(R"({"tags":{"flow":" FT_1 ","temp":"T_OLD"}})")}) {
    const ClientResponse res = call("POST", "/api/screens/line/bind-tags", again);
    ASSERT_EQ(res.status, 200) << again << " " << res.body;
    EXPECT_TRUE(res.body.starts_with(R"({"backup":null,)")) << res.body;
    EXPECT_NE(res.body.find(R"(screen.json")"), std::string::npos) << "the answer still names the file: " << res.body;
  }
  EXPECT_EQ(backups(), 1u) << "no copy is kept of a file that did not change";
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  EXPECT_EQ(tags(), (std::vector<std::string>{"flow=FT_1", "temp=T_OLD"}));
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
      {"/api/screens/line/bind-tags", R"({})", "application/json", 400,
       R"({"error":"请求体要 {\"tags\": {point_id: tag}}"})"},
      {"/api/screens/line/bind-tags", R"({"tags":{},"unit_status_tags":{}})", "application/json", 400,
       R"({"error":"请求体要 {\"tags\": {point_id: tag}}"})"},
      {"/api/screens/line/bind-tags", R"({"tag":{"flow":"FT_1"}})", "application/json", 400,
       R"({"error":"请求体里有不认识的字段「tag」，请求体要 {\"tags\": {point_id: tag}}"})"},
      {"/api/screens/line/bind-tags", R"({"tags":{"flow":"FT_1"},"unit_status_tag":{}})", "application/json", 400,
       R"({"error":"请求体里有不认识的字段「unit_status_tag」，请求体要 {\"tags\": {point_id: tag}}"})"},
      {"/api/screens/line/bind-tags", R"({"tags":{"flow":"FT_1","nowhere":"FT_1"}})", "application/json", 400,
       R"({"error":"画面「line」里找不到点位：nowhere"})"},
      {"/api/screens/line/bind-tags", R"({"tags":{"flow":" NO_SUCH "}})", "application/json", 400,
       R"({"error":"变量「NO_SUCH」不在点表中，请先在点表页创建"})"},
      {"/api/screens/line/bind-tags", R"({"tags":{"flow":"ft_1"}})", "application/json", 400,
       R"({"error":"变量「ft_1」不在点表中，请先在点表页创建"})"},
      {"/api/screens/line/bind-tags", R"({"unit_status_tags":{"p9":"RUN_1"}})", "application/json", 400,
       R"({"error":"画面「line」里找不到设备：p9"})"},
      {"/api/screens/line/bind-tags", R"({"unit_status_tags":{"p1":{"tag":"NO_RUN","status_map":{}}}})",
       "application/json", 400, R"({"error":"运行状态点「NO_RUN」不在点表中，请先在点表页创建"})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call("POST", c.target, c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.answer) << c.body;
    EXPECT_EQ(tags(), (std::vector<std::string>{"flow=", "temp=T_OLD"})) << c.body;
    EXPECT_EQ(backups(), 0u) << c.body;
  }
  EXPECT_EQ(call("POST", "/api/screens/line/bind-tags", R"({"tags":{}})", "text/plain").status, 415);
}

}  // namespace
}  // namespace vexa::server::api
