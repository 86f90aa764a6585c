#include "vexa-core/src/crypto.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/hex_base64.hpp"

namespace vexa::core {
namespace {

std::string bytes(std::string_view hex) { return hex_decode(hex).value(); }

TEST(CryptoTest, Sha256OfStandardInputs) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc"), bytes("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(CryptoTest, Sha256InPiecesEqualsTheWholeAndStartsAfresh) {
  const std::string text(200000, 'x');
  Sha256Stream stream;
  EXPECT_EQ(stream.hex(), sha256_hex(""));
  for (std::size_t at = 0; at < text.size(); at += 8192) stream.update(std::string_view(text).substr(at, 8192));
  EXPECT_EQ(stream.hex(), sha256_hex(text));
  stream.update("abc");
  EXPECT_EQ(stream.hex(), sha256_hex("abc"));
}

TEST(CryptoTest, RandomBytesHaveTheLengthAndDifferEachCall) {
  EXPECT_TRUE(random_bytes(0).empty());
  const std::string a = random_bytes(12);
  const std::string b = random_bytes(12);
  EXPECT_EQ(a.size(), 12u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(12, '\0'));
}

TEST(CryptoTest, HmacSha256) {
  // RFC 4231, test case 2, and the empty key and message.
  EXPECT_EQ(hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex_encode(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoTest, ConstantTimeEqualComparesEveryByteAndTheLength) {
  const std::string mac = hmac_sha256("k", "m");
  std::string last = mac;
  last.back() = static_cast<char>(last.back() ^ 1);
  std::string first = mac;
  first.front() = static_cast<char>(first.front() ^ 0x80);
  EXPECT_TRUE(constant_time_equal(mac, mac));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal(mac, last));
  EXPECT_FALSE(constant_time_equal(mac, first));
  EXPECT_FALSE(constant_time_equal(mac, std::string_view(mac).substr(0, 31)));
  EXPECT_FALSE(constant_time_equal("abc", std::string("abc\0", 4)));
}

struct Vector {
  std::string seed;
  std::string public_key;
  std::string message;
  std::string signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
std::vector<Vector> rfc8032_vectors() {
  return {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
       "5141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
}

TEST(CryptoTest, Ed25519VerifiesTheRfcVectorsAndNothingElse) {
  for (const Vector& v : rfc8032_vectors()) {
    const std::string key = bytes(v.public_key);
    const std::string message = bytes(v.message);
    const std::string signature = bytes(v.signature);
    EXPECT_TRUE(ed25519_verify(key, signature, message)) << v.public_key;
    for (const std::size_t bit : {0u, 255u, 256u, 511u}) {
      std::string flipped = signature;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(ed25519_verify(key, flipped, message)) << v.public_key << " bit " << bit;
    }
    EXPECT_FALSE(ed25519_verify(key, signature, message + "x")) << v.public_key;
    EXPECT_FALSE(ed25519_verify(key.substr(1), signature, message)) << "a key of 31 bytes";
    EXPECT_FALSE(ed25519_verify(key, signature.substr(1), message)) << "a signature of 63 bytes";
  }
  const auto v = rfc8032_vectors();
  EXPECT_FALSE(ed25519_verify(bytes(v[1].public_key), bytes(v[0].signature), "")) << "another key";
}

TEST(CryptoTest, Ed25519SignsAsTheRfcSays) {
  for (const Vector& v : rfc8032_vectors()) {
    EXPECT_EQ(ed25519_public_key(bytes(v.seed)), bytes(v.public_key));
    EXPECT_EQ(ed25519_sign(bytes(v.seed), bytes(v.message)), bytes(v.signature));
  }
  EXPECT_FALSE(ed25519_sign("short", "m").has_value());
  EXPECT_FALSE(ed25519_public_key("").has_value());
}

}  // namespace
}  // namespace vexa::core
