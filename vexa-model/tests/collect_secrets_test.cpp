#include "vexa-model/src/collect_secrets.hpp"

#include <gtest/gtest.h>

namespace vexa::model {
namespace {

TEST(CollectSecretsTest, OnlyThePasswordIsMasked) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"http://user:pw@10.0.0.5:8080/api", "http://user:***@10.0.0.5:8080/api"},
      {"https://a:b:c@host", "https://a:***@host"},
      {"http://user@host", "http://user@host"},
      {"http://host/p@th", "http://host/p@th"},
      {"http://host?x=a:b@c", "http://host?x=a:b@c"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_password(c.url), c.shown) << c.url;
}

ChannelConfig gateway(std::string id, std::string url) {
  ChannelConfig c;
  c.id = std::move(id);
  c.kind = ChannelKind::kZentra;
  c.params = json::Object{};
  c.params.as_object().insert_or_assign("base_url", json::Value(std::move(url)));
  c.params.as_object().insert_or_assign("retries", json::Value(3));
  return c;
}

TEST(CollectSecretsTest, AMaskedAddressSentBackKeepsTheStoredOne) {
  CollectConfig stored;
  stored.zentra_url = "http://op:s3cret@gw";
  stored.channels = {gateway("a", "http://op:s3cret@gw"), gateway("b", "http://op:other@gw")};

  CollectConfig shown = masked_collect_config(stored);
  EXPECT_EQ(shown.zentra_url, "http://op:***@gw");
  EXPECT_EQ(shown.channels[1].params.find("base_url")->as_string(), "http://op:***@gw");
  EXPECT_EQ(shown.channels[1].params.find("retries")->as_unsigned(), 3u);

  keep_stored_passwords(shown, stored);
  EXPECT_EQ(shown, stored);

  // Another channel's masked address, a changed user or a new password is
  // not the stored address.
  CollectConfig edited = masked_collect_config(stored);
  edited.channels[0].id = "c";
  edited.zentra_url = "http://admin:***@gw";
  edited.channels[1] = gateway("b", "http://op:new@gw");
  keep_stored_passwords(edited, stored);
  EXPECT_EQ(edited.channels[0].params.find("base_url")->as_string(), "http://op:***@gw");
  EXPECT_EQ(edited.zentra_url, "http://admin:***@gw");
  EXPECT_EQ(edited.channels[1].params.find("base_url")->as_string(), "http://op:new@gw");
}

TEST(CollectSecretsTest, ParametersMarkedSecretAreMaskedAndKeptOnSave) {
  ChannelConfig stored = gateway("plc1", "http://op:s3cret@gw");
  stored.params.as_object().insert_or_assign("password", json::Value("pw-123"));
  stored.params.as_object().insert_or_assign("token", json::Value(""));
  stored.params.as_object().insert_or_assign("user", json::Value("op"));
  const std::vector<std::string> secrets = {"password", "token"};

  const ChannelConfig shown = masked_channel(stored, secrets);
  EXPECT_EQ(shown.params.find("password")->as_string(), "***");
  EXPECT_EQ(shown.params.find("token")->as_string(), "") << "nothing to hide";
  EXPECT_EQ(shown.params.find("user")->as_string(), "op");
  EXPECT_EQ(shown.params.find("base_url")->as_string(), "http://op:***@gw");
  EXPECT_EQ(masked_channel(stored).params.find("password")->as_string(), "pw-123") << "unmarked: shown";

  CollectConfig config;
  config.channels = {stored};
  ChannelConfig sent = shown;
  keep_stored_passwords(sent, config);
  EXPECT_EQ(sent, stored) << "the masked form sent back keeps the stored values";
  sent = shown;
  sent.params.as_object().insert_or_assign("password", json::Value("new"));
  keep_stored_passwords(sent, config);
  EXPECT_EQ(sent.params.find("password")->as_string(), "new");

  const CollectConfig view = masked_collect_config(config, [&](const ChannelConfig&) { return secrets; });
  EXPECT_EQ(view.channels[0], shown);
}

}  // namespace
}  // namespace vexa::model
