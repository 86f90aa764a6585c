#include "vexa-server/src/notify/settings.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::server::notify {
namespace {

namespace json = core::json;

std::vector<Channel> channels_of(std::string_view text) {
  auto read = json::read_text<ChannelList>(text);
  EXPECT_TRUE(read) << read.error().text_with_path();
  return read ? read->channels : std::vector<Channel>{};
}

struct BadChannel {
  const char* name;
  const char* channels;
  const char* field;
  const char* message;
};

class BadChannelTest : public ::testing::TestWithParam<BadChannel> {};

TEST_P(BadChannelTest, NamesTheFieldInChinese) {
  auto channels = channels_of(GetParam().channels);
  auto checked = check_channels(channels);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), core::ErrorKind::kInvalid);
  EXPECT_EQ(checked.error().field_path(), GetParam().field);
  EXPECT_EQ(checked.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, BadChannelTest,
    ::testing::Values(
        BadChannel{"empty_id", R"({"channels":[{"id":" ","kind":"wecom","key":"k"}]})", "channels[0].id",
                   "通道 id 不能为空"},
        BadChannel{"twice", R"({"channels":[{"id":"a","kind":"wecom","key":"k"},{"id":"a","kind":"wecom","key":"k"}]})",
                   "channels[1].id", "通道 id 重复：a"},
        BadChannel{"kind", R"({"channels":[{"id":"a","kind":"sms"}]})", "channels[0].kind", "未知的通道类型：sms"},
        BadChannel{"no_host", R"({"channels":[{"id":"a","kind":"email","from":"a@b.cn"}]})", "channels[0].host",
                   "SMTP 服务器不能为空"},
        BadChannel{"port", R"({"channels":[{"id":"a","kind":"email","host":"h","port":70000,"from":"a@b.cn"}]})",
                   "channels[0].port", "端口必须在 1 到 65535 之间"},
        BadChannel{"security",
                   R"({"channels":[{"id":"a","kind":"email","host":"h","security":"tls","from":"a@b.cn"}]})",
                   "channels[0].security", "加密方式只能是 none、starttls 或 smtps"},
        BadChannel{"from", R"({"channels":[{"id":"a","kind":"email","host":"h","from":"nobody"}]})", "channels[0].from",
                   "发件人地址无效：nobody"},
        // A line break in a recipient would open a second header of the mail.
        BadChannel{
            "to_header",
            R"({"channels":[{"id":"a","kind":"email","host":"h","from":"a@b.cn","to":["x@y.cn\r\nBcc: z@q.cn"]}]})",
            "channels[0].to[0]", "邮件地址无效：x@y.cn\r\nBcc: z@q.cn"},
        BadChannel{"ftp", R"({"channels":[{"id":"a","kind":"webhook","url":"ftp://h/x"}]})", "channels[0].url",
                   "地址必须是 http:// 或 https:// 开头的网址：ftp://h/x"},
        BadChannel{"feishu_url", R"({"channels":[{"id":"a","kind":"feishu"}]})", "channels[0].url",
                   "地址必须是 http:// 或 https:// 开头的网址："},
        BadChannel{"timeout", R"({"channels":[{"id":"a","kind":"webhook","url":"http://h/","timeout_ms":5}]})",
                   "channels[0].timeout_ms", "超时必须在 100 到 60000 毫秒之间"},
        BadChannel{"wecom_key", R"({"channels":[{"id":"a","kind":"wecom"}]})", "channels[0].key",
                   "企业微信机器人 key 不能为空"},
        BadChannel{"dingtalk_token", R"({"channels":[{"id":"a","kind":"dingtalk","secret":"s"}]})",
                   "channels[0].access_token", "钉钉机器人 access_token 不能为空"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotifyChannels, KeepOnlyTheMembersOfTheirKindWithDefaults) {
  auto channels = channels_of(
      R"({"channels":[{"id":"m","kind":"email","host":"smtp.example.cn","security":"smtps","from":"a@b.cn","url":"http://x/"},
                      {"id":"w","kind":"webhook","url":"https://h/x","key":"stray"}]})");
  ASSERT_TRUE(check_channels(channels));
  EXPECT_EQ(
      json::to_compact(channels[0]),
      R"({"id":"m","name":"","kind":"email","enabled":true,"host":"smtp.example.cn","port":465,"security":"smtps","user":"","password":"","from":"a@b.cn","to":[]})");
  EXPECT_EQ(
      json::to_compact(channels[1]),
      R"({"id":"w","name":"","kind":"webhook","enabled":true,"url":"https://h/x","secret":"","timeout_ms":5000})");
}

TEST(NotifyChannels, SecretsAreMaskedAndAMaskKeepsTheStoredOne) {
  auto stored = channels_of(
      R"({"channels":[{"id":"m","kind":"email","host":"h","from":"a@b.cn","password":"p4ss"},
                      {"id":"d","kind":"dingtalk","access_token":"tok-9Q","secret":"SEC"}]})");
  ASSERT_TRUE(check_channels(stored));
  const auto shown = masked(stored);
  const std::string text = json::to_compact(ChannelList{shown});
  for (const char* secret : {"p4ss", "tok-9Q", "SEC"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(shown[0].password, std::string(kSecretMask));
  EXPECT_EQ(shown[1].secret, std::string(kSecretMask));

  auto next = shown;
  next[1].secret = "NEW";
  next.push_back(next[0]);
  next[2].id = "fresh";  // a masked secret of an unknown channel is no secret at all
  const auto kept = keep_masked_secrets(next, stored);
  EXPECT_EQ(kept[0].password, "p4ss");
  EXPECT_EQ(kept[1].access_token, "tok-9Q");
  EXPECT_EQ(kept[1].secret, "NEW");
  EXPECT_EQ(kept[2].password, "");
}

TEST(NotifyRoutes, AbsentMembersTakeTheDefaults) {
  auto read = json::read_text<RouteList>(R"({"routes":[{"id":"r1"}]})");
  ASSERT_TRUE(read);
  ASSERT_TRUE(check_routes(read->routes, {}));
  EXPECT_EQ(
      json::to_compact(read->routes[0]),
      R"({"id":"r1","name":"","enabled":true,"min_severity":"low","groups":[],"rule_ids":[],"devices":[],"events":["raised"],"channels":[],"to":[],"delay_sec":0,"windows":[],"max_per_minute":10})");
}

struct BadRoute {
  const char* name;
  const char* routes;
  const char* field;
  const char* message;
};

class BadRouteTest : public ::testing::TestWithParam<BadRoute> {};

TEST_P(BadRouteTest, NamesTheFieldInChinese) {
  auto read = json::read_text<RouteList>(GetParam().routes);
  ASSERT_TRUE(read) << read.error().text_with_path();
  auto channels = channels_of(R"({"channels":[{"id":"c1","kind":"wecom","key":"k"}]})");
  auto checked = check_routes(read->routes, channels);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().field_path(), GetParam().field);
  EXPECT_EQ(checked.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, BadRouteTest,
    ::testing::Values(BadRoute{"channel", R"({"routes":[{"id":"r","channels":["c1","c9"]}]})", "routes[0].channels[1]",
                               "路由引用了不存在的通道：c9"},
                      BadRoute{"severity", R"({"routes":[{"id":"r","min_severity":"urgent"}]})",
                               "routes[0].min_severity", "未知的报警级别：urgent"},
                      BadRoute{"event", R"({"routes":[{"id":"r","events":["raised","closed"]}]})",
                               "routes[0].events[1]", "未知的通知事件：closed"},
                      BadRoute{"to", R"({"routes":[{"id":"r","to":["ops"]}]})", "routes[0].to[0]", "邮件地址无效：ops"},
                      BadRoute{"twice", R"({"routes":[{"id":"r"},{"id":"r"}]})", "routes[1].id", "路由 id 重复：r"},
                      BadRoute{"rate", R"({"routes":[{"id":"r","max_per_minute":0}]})", "routes[0].max_per_minute",
                               "每分钟条数必须在 1 到 10000 之间"},
                      BadRoute{"day", R"({"routes":[{"id":"r","windows":[{"days":[1,8]}]}]})",
                               "routes[0].windows[0].days[1]", "星期必须是 1 到 7"},
                      BadRoute{"hour", R"({"routes":[{"id":"r","windows":[{"start":"8点"}]}]})",
                               "routes[0].windows[0].start", "时间格式应为 HH:MM：8点"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotifyMailAddress, TakesOnePlainMailbox) {
  for (const char* good : {"a@b.cn", "ops.team+alarm@plant-1.example.com"}) EXPECT_TRUE(is_mail_address(good)) << good;
  for (const char* bad :
       {"", "a", "@b.cn", "a@", "a@@b", "a b@c.cn", "a@b..cn", "<a@b.cn>", "a@b.cn,c@d.cn", "a@b.cn\n"}) {
    EXPECT_FALSE(is_mail_address(bad)) << bad;
  }
}

class NotifyFileTest : public project::testing::StoreTest {};

TEST_F(NotifyFileTest, NoFileMeansNoSettingsAndASavedFileReadsBack) {
  auto none = load_settings(dir_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  Settings s;
  s.channels = channels_of(R"({"channels":[{"id":"c1","kind":"wecom","key":"k"}]})");
  ASSERT_TRUE(check_channels(s.channels));
  Route r;
  r.id = "r";
  r.channels = {"c1"};
  s.routes.push_back(r);
  ASSERT_TRUE(save_settings(dir_, s));
  EXPECT_EQ(std::filesystem::status(dir_ / kSettingsFile).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  auto back = load_settings(dir_);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, s);

  project::testing::write_file(dir_ / kSettingsFile, R"({"routes":[{"id":"r","channels":["gone"]}]})");
  auto broken = load_settings(dir_);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().full().find("路由引用了不存在的通道：gone"), std::string::npos) << broken.error().full();
}

}  // namespace
}  // namespace vexa::server::notify
