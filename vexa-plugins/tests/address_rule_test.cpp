/*
 * Runs check_url over two tables of addresses, one of texts it must admit and one of texts it must
 * refuse. An admitted address is compared by its normalised text and its insecure flag, a refused
 * one by its exact message and error kind. The cases share no state, so a new one is just another
 * row, but a reworded message has to be changed here too.
 */
#include "vexa-plugins/src/address_rule.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::plugins::registry {
namespace {

// The refusal for http to a host that does not count as local. Messages are compared whole, and
// catalogue_test.cpp spells out the same sentence, so both change together.
constexpr std::string_view kPublicHttp =
    "公网地址必须用 https；只有本机或内网地址（如 192.168.x.x、10.x.x.x）才允许 http";

TEST(AddressRuleTest, AdmitsHttpsAnywhereAndHttpOnLocalHosts) {
  struct Case {
    std::string text;
    std::string normalised;
    bool insecure;
  };
  const std::vector<Case> cases = {
      {"https://plugins.example.com/idx/index.json", "https://plugins.example.com/idx/index.json", false},
      {"  https://plugins.example.com:443/a/../index.json \n", "https://plugins.example.com/index.json", false},
      {"https://8.8.8.8:8443/x", "https://8.8.8.8:8443/x", false},
      {"https://[fe80::1]/x", "https://[fe80::1]/x", false},
      {"http://192.168.1.10:8080/index.json", "http://192.168.1.10:8080/index.json", true},
      {"http://nas/plugins/index.json", "http://nas/plugins/index.json", true},
      {"http://repo.lan/index.json", "http://repo.lan/index.json", true},
      {"HTTP://Repo.Plant.LAN/Index.json", "http://repo.plant.lan/Index.json", true},
      {"http://[fd12::1]/index.json", "http://[fd12::1]/index.json", true},
      {"http://[FC00:0:0::5]:81/", "http://[fc00::5]:81/", true},
      {"http://127.0.0.1/index.json", "http://127.0.0.1/index.json", true},
      {"http://127.1:8620/", "http://127.0.0.1:8620/", true},
      {"http://[::1]/", "http://[::1]/", true},
      {"http://localhost:9000", "http://localhost:9000/", true},
      {"http://box.local/", "http://box.local/", true},
      {"http://box.internal/", "http://box.internal/", true},
      {"http://box.intranet/", "http://box.intranet/", true},
      {"http://box.corp/", "http://box.corp/", true},
      {"http://box.home.arpa/", "http://box.home.arpa/", true},
      {"http://10.255.0.1/", "http://10.255.0.1/", true},
      {"http://169.254.3.4/", "http://169.254.3.4/", true},
      {"http://172.16.0.1/", "http://172.16.0.1/", true},
      {"http://172.31.255.255/", "http://172.31.255.255/", true},
      {"http://0xc0.0xa8.1.1/", "http://192.168.1.1/", true},
  };
  for (const auto& c : cases) {
    const auto checked = check_url(c.text);
    // ASSERT rather than EXPECT, because the next lines read through `checked`, which holds no
    // address after a refusal.
    ASSERT_TRUE(checked.has_value()) << c.text << ": " << checked.error().message();
    EXPECT_EQ(checked->text(), c.normalised) << c.text;
    EXPECT_EQ(checked->insecure, c.insecure) << c.text;
  }
}

TEST(AddressRuleTest, RefusalsSayWhy) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"http://8.8.8.8/index.json", std::string(kPublicHttp)},
      {"http://172.32.0.1/", std::string(kPublicHttp)},
      {"http://172.15.255.255/", std::string(kPublicHttp)},
      {"http://192.169.0.1/", std::string(kPublicHttp)},
      {"http://169.253.0.1/", std::string(kPublicHttp)},
      {"http://[fe80::1]/", std::string(kPublicHttp)},
      {"http://[fe00::1]/", std::string(kPublicHttp)},
      {"http://[::ffff:127.0.0.1]/", std::string(kPublicHttp)},
      {"http://[::]/", std::string(kPublicHttp)},
      {"http://localhost./", std::string(kPublicHttp)},
      {"http://evil.localhost/", std::string(kPublicHttp)},
      {"http://plugins.example.com/", std::string(kPublicHttp)},
      {"http://lan.example.com/", std::string(kPublicHttp)},
      {"http://user:pw@192.168.1.10/", "地址里不能带账号密码"},
      {"https://user@plugins.example.com/", "地址里不能带账号密码"},
      {"ftp://user@host/", "地址里不能带账号密码"},
      {"ftp://files.example.com/index.json", "只支持 https（内网可 http），不支持 ftp://"},
      {"FOO://box/", "只支持 https（内网可 http），不支持 foo://"},
      {"mailto:ops@example.com", "地址里缺主机名：mailto:ops@example.com"},
      {"file:///etc/passwd", "地址里缺主机名：file:///etc/passwd"},
      {" plugins/index.json", "地址写得不对： plugins/index.json"},
      {"https://a b/", "地址写得不对：https://a b/"},
      {"https://op:secret@a b/", "地址写得不对：https://***@a b/"},
      {"", "地址写得不对："},
  };
  for (const auto& c : cases) {
    const auto checked = check_url(c.text);
    ASSERT_FALSE(checked.has_value()) << c.text << " admitted as " << checked->text();
    EXPECT_EQ(checked.error().message(), c.message) << c.text;
    EXPECT_EQ(checked.error().kind(), core::ErrorKind::kInvalid) << c.text;
  }
}

}  // namespace
}  // namespace vexa::plugins::registry
