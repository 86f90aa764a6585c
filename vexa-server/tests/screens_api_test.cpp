#include "vexa-server/src/api/screens_api.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-model/src/design_vocabulary.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-server/src/process/app.hpp"

namespace vexa::server::api {
namespace {

model::Unit unit(std::string id, std::string name, std::string kind, std::optional<std::string> image = {}) {
  model::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  u.kind = std::move(kind);
  u.image = std::move(image);
  return u;
}

model::Screen screen(std::string id, std::string archetype) {
  model::Screen s;
  s.schema = std::string(model::kScreenSchema);
  s.id = std::move(id);
  s.title = "一号线";
  s.archetype = std::move(archetype);
  s.units = {unit("p1", "进料设备", "pump"), unit("s1", "储罐", "tank", "symbol:离心泵.svg")};
  return s;
}

TEST(ScreenDetailTest, CarriesTheDocumentItsLayoutPicturesAndLastTheLiveFrame) {
  const model::Screen doc = screen("line-1", "process");
  collect::ScreenSnapshot frame;
  frame.timestamp = "2026-01-01 08:00:00";
  frame.tick = 3;
  const net::Response res = screen_detail_reply(screen_detail(doc), frame);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  const std::string expected =
      "{\"screen\":" + core::json::to_compact(doc, core::NumberForm::kApi) + ",\"archetype_desc\":\"" +
      std::string(model::archetype_info("process")) +
      "\",\"layout\":" + core::json::to_compact(design::layout::layout_screen(doc), core::NumberForm::kApi) +
      ",\"symbols\":{" +
      R"("p1":{"url":"/assets/symbols/%E7%A6%BB%E5%BF%83%E6%B3%B5.svg","source":"kind_fallback",)"
      R"("symbol_name":"离心泵","missed":true},)"
      R"("s1":{"url":"/assets/symbols/%E7%A6%BB%E5%BF%83%E6%B3%B5.svg","source":"explicit",)"
      R"("symbol_name":"离心泵","missed":false}},"snapshot":)" +
      frame.write_json_text() + "}";
  EXPECT_EQ(res.body, expected);
}

TEST(ScreenDetailTest, AnUnknownArchetypeIsDrawnAsProcess) {
  const ScreenDetail detail = screen_detail(screen("line-1", "foo"));
  EXPECT_EQ(detail.archetype_desc, "");
  EXPECT_EQ(detail.layout.archetype, "process");
  EXPECT_EQ(detail.layout.fallback_note, "未知画法 foo，已使用标准工艺流向布局呈现");
}

TEST(ScreenDetailTest, MissingAndBrokenScreensAnswerTheirErrors) {
  struct Case {
    std::string id;
    core::Result<std::optional<model::Screen>> loaded;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"Line_1", std::optional<model::Screen>(), 404, R"({"error":"找不到画面：Line_1"})"},
      {" none-such ", std::optional<model::Screen>(), 404, R"({"error":"找不到画面： none-such "})"},
      {"line-1",
       core::fail(core::Error("解析画面 JSON 失败：/d/project/screens/line-1/screen.json", core::ErrorKind::kInternal)
                      .caused_by("EOF")),
       500, R"({"error":"解析画面 JSON 失败：/d/project/screens/line-1/screen.json"})"},
  };
  for (const auto& c : cases) {
    const auto res = screen_load_refusal(c.id, c.loaded);
    ASSERT_TRUE(res) << c.id;
    EXPECT_EQ(res->status, c.status) << c.id;
    EXPECT_EQ(res->body, c.body) << c.id;
  }
  EXPECT_FALSE(screen_load_refusal("line-1", std::optional<model::Screen>(screen("line-1", "process"))));
}

TEST(ScreenListTest, ListsTheSummaries) {
  std::vector<model::ScreenSummary> listed;
  for (const char* id : {"a", "line-10"}) listed.push_back(model::screen_summary(screen(id, "process")));
  const net::Response res = screen_list_reply(listed);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"screens":[{"id":"a","title":"一号线","subtitle":"","archetype":"process",)"
                      R"("unit_count":2,"point_count":0,"theme":"dark"},{"id":"line-10","title":"一号线",)"
                      R"("subtitle":"","archetype":"process","unit_count":2,"point_count":0,"theme":"dark"}]})");
  EXPECT_EQ(screen_list_reply(std::vector<model::ScreenSummary>{}).body, R"({"screens":[]})");
  const net::Response failed = screen_list_reply(
      core::fail(core::Error("读取工程画面目录失败：/d/project/screens", core::ErrorKind::kInternal)));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"读取工程画面目录失败：/d/project/screens"})");
}

// The endpoints over a project folder: one good screen, one broken file.
class ScreenEndpointsTest : public ::testing::Test {
 protected:
  ScreenEndpointsTest() {
    namespace fs = std::filesystem;
    data_ = fs::path(::testing::TempDir()) / ("screen-endpoints-test-" + std::to_string(::getpid()));
    fs::remove_all(data_);
    write("line-1", model::screen_file_text(screen("line-1", "process")));
    write("broken", "{\"id\": ");
    app_ = process::build_app(data_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                              process::AppContext{runtime_.executor(), runtime_.blocking()})
               .value();
  }

  ~ScreenEndpointsTest() override {
    std::error_code ec;
    std::filesystem::remove_all(data_, ec);
  }

  void write(const std::string& id, const std::string& text) {
    std::filesystem::create_directories(data_ / "project" / "screens" / id);
    std::ofstream(data_ / "project" / "screens" / id / "screen.json") << text;
  }

  net::Response get(std::string target) {
    net::Request req = net::Request::make("GET", std::move(target));
    req.peer_ip = "127.0.0.1";
    return runtime_.block_on(app_.router->handle(std::move(req)));
  }

  core::AsyncRuntime runtime_{2, 1};
  std::filesystem::path data_;
  process::App app_;
};

TEST_F(ScreenEndpointsTest, AnswerTheDocumentOrWhyNot) {
  const std::string long_id(65, 'a');
  struct Case {
    std::string target;
    int status;
    std::string body_start;
  };
  const Case cases[] = {
      {"/api/screens/line-1", 200, R"({"screen":{"schema":"orvanta/screen-v1","id":"line-1",)"},
      {"/api/screens/Line_1", 404, R"({"error":"找不到画面：Line_1"})"},
      {"/api/screens/Pump-1", 404, R"({"error":"找不到画面：Pump-1"})"},
      {"/api/screens/%E6%B3%B5", 404, R"({"error":"找不到画面：泵"})"},
      {"/api/screens/" + long_id, 404, R"({"error":"找不到画面：)" + long_id + "\"}"},
      {"/api/screens/broken", 500, R"({"error":"解析画面 JSON 失败：)"},
      {"/api/screens", 200, R"({"screens":[{"id":"line-1","title":"一号线",)"},
      {"/api/screens/line-1/live", 200, R"({"timestamp":")"},
      {"/api/screens/none-such/live", 404, R"({"error":"找不到画面：none-such"})"},
      {"/api/screens/Line_1/live", 404, R"({"error":"找不到画面：Line_1"})"},
      {"/api/screens/broken/live", 500, R"({"error":"解析画面 JSON 失败：)"},
  };
  for (const auto& c : cases) {
    const net::Response res = get(c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_TRUE(res.body.starts_with(c.body_start)) << c.target << ": " << res.body.substr(0, 200);
  }
  EXPECT_EQ(get("/api/screens").body.find("broken"), std::string::npos);
}

TEST_F(ScreenEndpointsTest, TheDetailEndsWithTheFrameThatTheLiveEndpointAnswers) {
  // Nothing has collected line-1 yet: the first request builds its frame.
  const net::Response detail = get("/api/screens/line-1");
  ASSERT_EQ(detail.status, 200);
  const auto at = detail.body.rfind(R"(,"snapshot":)");
  ASSERT_NE(at, std::string::npos);
  const std::string snapshot = detail.body.substr(at + 12, detail.body.size() - at - 13);
  EXPECT_TRUE(snapshot.starts_with(R"({"timestamp":")")) << snapshot.substr(0, 100);
  EXPECT_NE(snapshot.find(R"(,"tick":1,)"), std::string::npos);
  EXPECT_NE(snapshot.find(R"(,"trends":{)"), std::string::npos) << "the frame is complete and the last member";
  const net::Response live = get("/api/screens/line-1/live");
  EXPECT_EQ(live.headers.get("content-type"), "application/json");
  EXPECT_EQ(live.body, snapshot);
}

}  // namespace
}  // namespace vexa::server::api
