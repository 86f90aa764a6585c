#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_tree.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/notify/notifier.hpp"

extern char** environ;

namespace vexa::server::notify {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

constexpr std::int64_t kStart = 1'800'000'000'000;

// Debian's aiosmtpd (python3-aiosmtpd) on a free loopback port, with a
// certificate made for 127.0.0.1 by openssl.
class SmtpSink {
 public:
  SmtpSink(const fs::path& dir, const std::string& mode, const std::string& login) : out_(dir / "mail") {
    fs::create_directories(out_);
    cert_ = dir / "cert.pem";
    const fs::path key = dir / "key.pem";
    const std::string make_cert = fmt::format(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "-keyout '{}' -out '{}' 2>/dev/null",
        key.string(), cert_.string());
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    port_ = vexa::testing::unused_loopback_port();
    const std::string script = fs::path(VEXA_TEST_DATA_DIR) / "notify" / "smtp_sink.py";
    std::vector<std::string> args = {"/usr/bin/python3", script,       std::to_string(port_),       mode,
                                     cert_.string(),     key.string(), login.empty() ? "-" : login, out_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("python3 could not be started");
    }
    for (int i = 0; i < 200 && !fs::exists(out_ / "ready"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fs::exists(out_ / "ready")) throw std::runtime_error("the SMTP server did not start");
  }
  ~SmtpSink() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }
  const fs::path& cert() const { return cert_; }
  // The mails received so far, in order; waits up to 10 s for `n`.
  std::vector<json::Value> mails(std::size_t n) const {
    for (int i = 0; n > 0 && i < 200 && !fs::exists(out_ / fmt::format("{}.json", n)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<json::Value> out;
    for (std::size_t i = 1; fs::exists(out_ / fmt::format("{}.json", i)); ++i) {
      out.push_back(json::parse_value(core::read_file(out_ / fmt::format("{}.json", i)).value()).value());
    }
    return out;
  }

 private:
  fs::path out_;
  fs::path cert_;
  std::uint16_t port_ = 0;
  pid_t pid_ = 0;
};

struct MailCase {
  const char* name;
  const char* security;
  const char* login;  // "user:password" or empty
};

class NotifyEmailTest : public project::testing::StoreTest, public ::testing::WithParamInterface<MailCase> {};

std::string text_of(const json::Value& v, std::string_view key) { return v.find(key)->as_string(); }

TEST_P(NotifyEmailTest, TheRaiseItsReminderAndItsRecoveryArrive) {
  const MailCase& c = GetParam();
  SmtpSink sink(dir_, c.security, c.login);
  const std::string login = c.login;
  const auto colon = login.find(':');
  const std::string user = login.empty() ? "" : login.substr(0, colon);
  const std::string password = login.empty() ? "" : login.substr(colon + 1);
  project::testing::write_file(
      dir_ / kSettingsFile,
      fmt::format(R"({{"channels":[{{"id":"mail","name":"值班邮箱","kind":"email","host":"127.0.0.1","port":{},
                       "security":"{}","user":"{}","password":"{}","from":"orvanta@plant.example","to":["duty@plant.example"]}}],
                     "routes":[{{"id":"all","channels":["mail"],"events":["raised","reminder","recovered"],
                                 "to":["ops@plant.example","night@plant.example"]}}]}})",
                  sink.port(), c.security, user, password));

  // The engine's own pass, with a clock the test moves.
  std::atomic<std::int64_t> now{kStart};
  alarm::engine::AlarmEngine engine = collect::in_memory_alarm_engine();
  model::AlarmRule rule;
  rule.id = "tt101-high";
  rule.name = "1号炉温度高";
  rule.tag = "TT101";
  rule.threshold = 80;
  rule.severity = model::AlarmSeverity::kCritical;
  rule.notify_after_min = 1;
  const std::vector<model::AlarmRule> rules = {rule};
  model::TagDef tag;
  tag.name = "TT101";
  tag.unit = "℃";
  const std::vector<model::TagDef> tags = {tag};
  const auto values_at = [](double v) {
    model::TagValueMap values;
    values.emplace("TT101", model::TagValueEntry{"TT101", model::PointValue(v), model::Quality::kGood, "", ""});
    return values;
  };

  NotifierOptions o;
  o.data_dir = dir_;
  o.outbox_path = (dir_ / "outbox.sqlite").string();
  o.ca_file = sink.cert().string();
  o.now_ms = [&now] { return now.load(); };
  o.context = MessageContext{"plant-srv", "炉区", "http://plant-srv:8620/alarms"};
  Notifier notifier(std::move(o));
  const auto pass = [&](double value, std::int64_t at) {
    now = at;
    ASSERT_TRUE(engine.evaluate(rules, values_at(value), tags, {}, at));
    notifier.on_pass(engine.shared_active_alarms(), at);
  };
  pass(86.5, kStart);
  ASSERT_EQ(sink.mails(1).size(), 1u);
  pass(87, kStart + 30'000);  // not yet a minute
  pass(88, kStart + 60'000);  // a minute: the engine flags the reminder
  ASSERT_EQ(sink.mails(2).size(), 2u);
  pass(70, kStart + 61'000);
  const auto mails = sink.mails(3);
  ASSERT_EQ(mails.size(), 3u);

  const char* kinds[] = {"报警产生", "报警提醒", "报警恢复"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json::Value& m = mails[i];
    EXPECT_EQ(text_of(m, "subject"), fmt::format("【{}】紧急级报警：1号炉温度高", kinds[i]));
    EXPECT_EQ(text_of(m, "from"), "orvanta@plant.example");
    ASSERT_EQ(m.find("to")->as_array().size(), 2u);
    EXPECT_EQ(m.find("to")->as_array()[0].as_string(), "ops@plant.example");
    EXPECT_NE(text_of(m, "text").find("点位：TT101"), std::string::npos) << text_of(m, "text");
    EXPECT_NE(text_of(m, "text").find("查看：http://plant-srv:8620/alarms"), std::string::npos);
    EXPECT_NE(text_of(m, "html").find("<h3>【"), std::string::npos) << text_of(m, "html");
    EXPECT_EQ(text_of(m, "login"), user);
    EXPECT_EQ(m.find("tls")->as_bool(), std::string(c.security) != "none");
  }
  EXPECT_NE(text_of(mails[0], "text").find("数值：86.5℃（限值 80℃）"), std::string::npos) << text_of(mails[0], "text");
}

INSTANTIATE_TEST_SUITE_P(Smtp, NotifyEmailTest,
                         ::testing::Values(MailCase{"plain", "none", ""}, MailCase{"plain_login", "none", "duty:pw-1"},
                                           MailCase{"starttls", "starttls", ""},
                                           MailCase{"starttls_login", "starttls", "duty:pw-2"},
                                           MailCase{"smtps", "smtps", ""},
                                           MailCase{"smtps_login", "smtps", "duty:pw-3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotifyEmailTest, AWrongLoginIsAFailureWithItsReason) {
  SmtpSink sink(dir_, "starttls", "duty:right");
  Channel c;
  c.id = "mail";
  c.kind = "email";
  c.host = "127.0.0.1";
  c.port = sink.port();
  c.security = "starttls";
  c.user = "duty";
  c.password = "wrong";
  c.from = "orvanta@plant.example";
  c.to = std::vector<std::string>{"duty@plant.example"};
  Message m;
  m.id = 1;
  m.content.title = "t";
  auto sent = send_mail(c, m, sink.cert().string(), 10000);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().message().starts_with("邮件发送失败：")) << sent.error().message();
  EXPECT_EQ(sent.error().message().find("wrong"), std::string::npos);
  EXPECT_TRUE(sink.mails(0).empty());
}

}  // namespace
}  // namespace vexa::server::notify
