#include "vexa-access/src/secrets.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vexa-access/src/role.hpp"

namespace vexa::access {
namespace {

TEST(Secrets, PasswordHashIsArgon2idAndChecksOnlyTheRightPassword) {
  auto hash = hash_password("richtig-passwort");
  ASSERT_TRUE(hash) << hash.error().full();
  EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
  EXPECT_EQ(hash->find("richtig-passwort"), std::string::npos);
  EXPECT_TRUE(verify_password(*hash, "richtig-passwort"));
  EXPECT_FALSE(verify_password(*hash, "richtig-passwort "));
  // A missing hash (an unknown user) is never a match, not even for an
  // empty password.
  EXPECT_FALSE(verify_password("", ""));
  EXPECT_FALSE(verify_password("", "richtig-passwort"));
}

TEST(Secrets, TokensAndSessionSecretsHaveTheirFormAndDiffer) {
  const std::string token = new_token();
  EXPECT_EQ(token.size(), 5u + 43u);
  EXPECT_TRUE(looks_like_token(token));
  EXPECT_FALSE(looks_like_session_secret(token));
  EXPECT_NE(token, new_token());
  const std::string session = new_session_secret();
  EXPECT_TRUE(looks_like_session_secret(session));
  EXPECT_FALSE(looks_like_token(session));
  EXPECT_FALSE(looks_like_token("vexa_" + std::string(42, 'a')));
  EXPECT_FALSE(looks_like_token("vexa_" + std::string(42, 'a') + "="));
  EXPECT_EQ(secret_digest(token).size(), 64u);
  EXPECT_NE(secret_digest(token), token);
}

TEST(Secrets, PasswordAndNameRules) {
  struct Case {
    std::string text;
    bool password_ok;
    bool name_ok;
  };
  const Case cases[] = {
      {"", false, false},
      {"a", false, true},
      {"1234567", false, true},
      {"12345678", true, true},
      {"密码密码密码密码", true, true},  // eight characters, 24 bytes
      {"密码密码密码密", false, true},
      {std::string(32, 'x'), true, true},
      {std::string(33, 'x'), true, false},
      {"has space1", true, false},
      {"a/b", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_password(c.text).has_value(), c.password_ok) << c.text;
    EXPECT_EQ(check_user_name(c.text).has_value(), c.name_ok) << c.text;
  }
}

TEST(Roles, EachRoleCoversTheOnesBelowAndParsesByNameOrWord) {
  EXPECT_TRUE(covers(Role::kAdmin, Role::kViewer));
  EXPECT_TRUE(covers(Role::kOperator, Role::kOperator));
  EXPECT_FALSE(covers(Role::kOperator, Role::kEngineer));
  EXPECT_FALSE(covers(Role::kViewer, Role::kOperator));
  for (const Role r : {Role::kViewer, Role::kOperator, Role::kEngineer, Role::kAdmin}) {
    EXPECT_EQ(parse_role(role_name(r)), r);
    EXPECT_EQ(parse_role(role_word(r)), r);
  }
  EXPECT_EQ(role_word(Role::kEngineer), "工程师");
  EXPECT_FALSE(parse_role("root"));
  EXPECT_FALSE(parse_role("Admin"));
}

}  // namespace
}  // namespace vexa::access
