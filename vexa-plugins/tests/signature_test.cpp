#include "vexa-plugins/src/signature.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/tests/publisher_test_keys.hpp"

namespace vexa::plugins::host {
namespace {

std::string bytes(std::string_view hex) { return core::hex_decode(hex).value(); }

std::string url_safe(std::string text) {
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (text.ends_with('=')) text.pop_back();
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The key, message and signature of RFC 8032, section 7.1, tests 1 to 3:
// verified with an empty tag and the message as content.
struct Vector {
  std::string key;
  std::string message;
  std::string signature;
};

const std::vector<Vector>& rfc8032() {
  static const std::vector<Vector> v = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
       "5141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  return v;
}

TEST(SignatureTest, RfcVectorsVerifyInEveryTextForm) {
  for (const Vector& v : rfc8032()) {
    const std::string content = bytes(v.message);
    const std::string base64 = core::base64_encode(bytes(v.signature));
    ASSERT_EQ(base64.size(), 88u);
    ASSERT_TRUE(base64.ends_with("=="));
    for (const std::string& text : {v.signature, v.signature + "\n", upper(v.signature), " \t" + v.signature + "\r\n",
                                    base64, base64 + "\n", url_safe(base64), "\u3000" + url_safe(base64)}) {
      EXPECT_TRUE(verify_signature("", content, text, {v.key})) << text;
      EXPECT_FALSE(verify_signature("", content + "x", text, {v.key})) << text;
    }
    EXPECT_TRUE(verify_signature("", content, v.signature, {upper(v.key) + "\n"})) << "a key in upper case";
  }
}

// A signature made with the test pair of the plug-in index whose base64 form
// holds neither "+" nor "/", so that the form without its "==" is also URL-safe
// base64.
struct PlainSignature {
  std::string content;
  std::string base64;
};

PlainSignature plain_base64_signature() {
  const std::string seed = bytes(vexa::testing::kTestPluginIndexSeed);
  for (int i = 0;; ++i) {
    PlainSignature s{"index " + std::to_string(i), ""};
    s.base64 = core::base64_encode(core::ed25519_sign(seed, std::string(kPluginIndexTag) + s.content).value());
    if (s.base64.find_first_of("+/") == std::string::npos) return s;
  }
}

TEST(SignatureTest, TextFormsThatFail) {
  const std::string key = *core::ed25519_public_key(bytes(vexa::testing::kTestPluginIndexSeed));
  const std::vector<std::string> keys = {core::hex_encode(key)};
  const PlainSignature plain = plain_base64_signature();
  ASSERT_TRUE(verify_signature(kPluginIndexTag, plain.content, plain.base64, keys));
  EXPECT_TRUE(verify_signature(kPluginIndexTag, plain.content, plain.base64.substr(0, 86), keys))
      << "without \"==\" and without + and /, it is URL-safe base64";

  const Vector& v = rfc8032()[0];
  const std::string base64 = core::base64_encode(bytes(v.signature));
  ASSERT_NE(base64.find_first_of("+/"), std::string::npos);
  std::string hex_not_all = v.signature;
  hex_not_all[0] = 'g';
  const std::vector<std::string> failing = {
      base64.substr(0, 86),                             // standard alphabet without its padding
      url_safe(base64) + "==",                          // URL-safe with padding
      base64.substr(0, 44) + "\n" + base64.substr(44),  // wrapped over two lines
      base64.substr(0, 44) + "\r\n" + base64.substr(44),
      v.signature.substr(0, 64) + " " + v.signature.substr(64),
      hex_not_all,            // 128 characters, read as base64: 96 bytes
      v.signature.substr(2),  // 63 bytes
      v.signature + "00",     // 65 bytes
      "",
      " \n\t ",
  };
  for (const std::string& text : failing) {
    EXPECT_FALSE(verify_signature("", "", text, {v.key})) << text;
  }
}

TEST(SignatureTest, TheTagIsPartOfTheMessage) {
  const std::string seed = bytes(vexa::testing::kTestPluginIndexSeed);
  const std::vector<std::string> keys = {core::hex_encode(*core::ed25519_public_key(seed))};
  const std::string content = R"({"plugins":[]})";
  const std::string signed_index = core::hex_encode(*core::ed25519_sign(seed, std::string(kPluginIndexTag) + content));
  const std::string signed_alone = core::hex_encode(*core::ed25519_sign(seed, content));
  EXPECT_TRUE(verify_signature(kPluginIndexTag, content, signed_index, keys));
  EXPECT_FALSE(verify_signature(kReleaseTag, content, signed_index, keys)) << "the other use's tag";
  EXPECT_FALSE(verify_signature("", std::string(kPluginIndexTag) + content + " ", signed_index, keys));
  EXPECT_FALSE(verify_signature(kPluginIndexTag, content, signed_alone, keys)) << "signed without the tag";
  EXPECT_FALSE(verify_signature(kPluginIndexTag, content + "\n", signed_index, keys)) << "content taken byte for byte";
  EXPECT_EQ(kPluginIndexTag.size(), 21u);
  EXPECT_EQ(kReleaseTag.size(), 16u);

  // An empty content: the message is the tag alone.
  const std::string signed_tag = core::hex_encode(*core::ed25519_sign(seed, kPluginIndexTag));
  EXPECT_TRUE(verify_signature(kPluginIndexTag, "", signed_tag, keys));
}

TEST(SignatureTest, KeyListsAreTriedInOrder) {
  const Vector& v = rfc8032()[1];
  const std::string content = bytes(v.message);
  const std::string other = rfc8032()[2].key;
  EXPECT_TRUE(verify_signature("", content, v.signature, {other, v.key})) << "[bad, good]";
  EXPECT_TRUE(verify_signature("", content, v.signature, {"not a key", v.key.substr(1), v.key}));
  EXPECT_FALSE(verify_signature("", content, v.signature, {}));
  for (const std::string& key : {v.key.substr(1), "zz" + v.key.substr(2), v.key + "00", std::string(),
                                 // y = 2 is on no curve point
                                 std::string("02") + std::string(62, '0')}) {
    EXPECT_FALSE(verify_signature("", content, v.signature, {key})) << key;
  }
}

// Signatures that a verifier following only the equation of RFC 8032 (as
// core::ed25519_verify does) accepts, and the strict check must not.
TEST(SignatureTest, StrictVerificationRefusesWhatThePlainCheckAccepts) {
  const std::string identity = "01" + std::string(62, '0');
  const std::string zero(64, '0');
  struct Case {
    std::string name;
    std::string key;
    std::string message;  // content under an empty tag
    std::string signature;
  };
  const Vector& v = rfc8032()[0];
  const std::vector<Case> cases = {
      // R = A = the identity and S = 0 hold for any message.
      {"identity key and R, S = 0", identity, "any index", identity + std::string(64, '0')},
      // With A the identity, R = [S]B holds for any message (S = 0123...ef).
      {"identity key", identity, "any index",
       "89735cc0223ef615eae81a4d5e32a4e394d2c2e0f88a3ae4bfc5e7c4673b6651efcdab8967452301efcdab8967452301efcdab89674523"
       "01efcdab8967452301"},
      // The zero key is of order 4: R = [S]B holds for a quarter of all
      // messages, this one among them.
      {"zero placeholder key", zero, std::string(kPluginIndexTag) + "index 2",
       "89735cc0223ef615eae81a4d5e32a4e394d2c2e0f88a3ae4bfc5e7c4673b6651efcdab8967452301efcdab8967452301efcdab89674523"
       "01efcdab8967452301"},
      // R the identity under a real key: S = k * a, made with the key's secret.
      {"identity R", v.key, std::string(kPluginIndexTag) + "identity R",
       identity + "b401427a0fc003032bd354039f174d0868ac0dc4707eba0263d2420971cf910a"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(core::ed25519_verify(bytes(c.key), bytes(c.signature), c.message)) << c.name << ": the plain check";
    EXPECT_FALSE(verify_signature("", c.message, c.signature, {c.key})) << c.name;
  }
}

// The sum of two 32-byte little-endian numbers, cut to 32 bytes.
std::string add_le(std::string_view a, std::string_view b) {
  std::string sum(32, '\0');
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += static_cast<unsigned char>(a[i]) + static_cast<unsigned char>(b[i]);
    sum[i] = static_cast<char>(carry & 0xff);
    carry >>= 8;
  }
  return sum;
}

TEST(SignatureTest, ScalarsAtOrAboveTheGroupOrderFail) {
  const Vector& v = rfc8032()[0];
  const std::string signature = bytes(v.signature);
  const std::string r = signature.substr(0, 32);
  const std::string order = bytes("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // S + L reduces to S, so the equation alone would still hold.
  for (const std::string& s : {add_le(signature.substr(32), order), order, std::string(32, '\xff')}) {
    EXPECT_FALSE(verify_signature("", "", core::hex_encode(r + s), {v.key})) << core::hex_encode(s);
  }
  EXPECT_TRUE(verify_signature("", "", core::hex_encode(r + signature.substr(32)), {v.key}));
}

TEST(SignatureTest, TheBuiltInKeys) {
  for (const std::string_view key : {kPluginIndexPublisherKey, kReleasePublisherKey}) {
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(core::hex_decode(key).value_or("").size(), 32u) << key;
  }
  const std::string index_key = core::hex_encode(*core::ed25519_public_key(bytes(vexa::testing::kTestPluginIndexSeed)));
  const std::string release_key = core::hex_encode(*core::ed25519_public_key(bytes(vexa::testing::kTestReleaseSeed)));
  if (trusts_test_keys()) {
    EXPECT_EQ(plugin_index_keys(), std::vector<std::string>{index_key});
    EXPECT_EQ(release_keys(), std::vector<std::string>{release_key});
  } else {
    EXPECT_EQ(plugin_index_keys(), std::vector<std::string>{std::string(kPluginIndexPublisherKey)});
    EXPECT_EQ(release_keys(), std::vector<std::string>{std::string(kReleasePublisherKey)});
  }
  // What the test pair of one use signs never verifies as the other use.
  const std::string manifest = R"({"version":"0.3.0"})";
  const std::string signature = core::hex_encode(
      *core::ed25519_sign(bytes(vexa::testing::kTestReleaseSeed), std::string(kReleaseTag) + manifest));
  EXPECT_TRUE(verify_signature(kReleaseTag, manifest, signature, {release_key}));
  EXPECT_FALSE(verify_signature(kReleaseTag, manifest, signature, {index_key}));
}

// Configured keys replace the built-in key of their use only; empty lists
// give the built-in keys back.
TEST(SignatureTest, ConfiguredKeysReplaceTheBuiltInOnes) {
  const std::vector<std::string> built_in_index = plugin_index_keys();
  const std::vector<std::string> built_in_release = release_keys();
  const std::vector<std::string> mine{std::string(64, 'a'), std::string(64, 'b')};
  set_trusted_keys({mine, {}});
  EXPECT_EQ(plugin_index_keys(), mine);
  EXPECT_EQ(release_keys(), built_in_release);
  set_trusted_keys({{}, mine});
  EXPECT_EQ(plugin_index_keys(), built_in_index);
  EXPECT_EQ(release_keys(), mine);
  set_trusted_keys({});
  EXPECT_EQ(release_keys(), built_in_release);
}

}  // namespace
}  // namespace vexa::plugins::host
