#include "vexa-access/src/access.hpp"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::access {
namespace {

constexpr std::int64_t kMinute = 60'000;

// An access service on a file store with access on, one user of each role,
// on a clock the test moves.
class AccessTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    AccessSettings settings;
    settings.enabled = true;
    ASSERT_TRUE(save_access_settings(dir_, settings));
    open();
    for (const auto& [name, role] :
         {std::pair{"v", Role::kViewer}, std::pair{"e", Role::kEngineer}, std::pair{"boss", Role::kAdmin}}) {
      auto added = run(access->add_user({name, std::string("显示") + name, role, "password-" + std::string(name)}));
      ASSERT_TRUE(added) << added.error().full();
    }
  }

  void open() {
    auto opened = Access::open(dir_, runtime_.blocking(), [this] { return now.load(); });
    ASSERT_TRUE(opened) << opened.error().full();
    access = std::move(*opened);
  }

  core::Result<SignIn> sign_in(std::string name, std::string password, std::string address = "10.0.0.1") {
    return run(access->sign_in(std::move(name), std::move(password), std::move(address)));
  }

  template <typename T>
  T run(asio::awaitable<T> a) {
    return runtime_.block_on(std::move(a));
  }

  core::AsyncRuntime runtime_{1, 2};
  std::atomic<std::int64_t> now{1'700'000'000'000};
  std::shared_ptr<Access> access;
};

TEST_F(AccessTest, ASignedInSessionNamesItsUserAndSurvivesARestart) {
  auto in = sign_in("e", "password-e");
  ASSERT_TRUE(in) << in.error().full();
  EXPECT_EQ(in->actor.display_name, "显示e");
  auto actor = access->find_session(in->secret);
  ASSERT_TRUE(actor);
  EXPECT_EQ(actor->kind, ActorKind::kUser);
  EXPECT_EQ(actor->role, Role::kEngineer);
  EXPECT_EQ(actor->name, "e");
  EXPECT_FALSE(access->find_session(in->secret.substr(1) + "A")) << "another secret of the same form";
  access->refresh();
  open();
  EXPECT_TRUE(access->find_session(in->secret)) << "a restart keeps the session";
}

TEST_F(AccessTest, UnknownUserWrongPasswordAndDisabledUserGetTheSameAnswer) {
  ASSERT_TRUE(run(access->change_user("v", UserChange::set_disabled(true))));
  for (const auto& [name, password] :
       {std::pair{"nobody", "password-x"}, std::pair{"e", "password-x"}, std::pair{"v", "password-v"}}) {
    auto in = sign_in(name, password, std::string("10.0.1.") + name);
    ASSERT_FALSE(in) << name;
    EXPECT_EQ(in.error().message(), kWrongSignIn) << name;
    EXPECT_EQ(in.error().kind(), core::ErrorKind::kUnauthorized) << name;
  }
}

TEST_F(AccessTest, SessionsEndWhenIdleAndOnPasswordChangeButNotWhileUsed) {
  auto first = sign_in("e", "password-e");
  auto second = sign_in("e", "password-e");
  ASSERT_TRUE(first && second);
  // Used every eleven hours, a session stays past its first twelve.
  now += 11 * 60 * kMinute;
  ASSERT_TRUE(access->find_session(first->secret));
  now += 11 * 60 * kMinute;
  EXPECT_TRUE(access->find_session(first->secret));
  EXPECT_FALSE(access->find_session(second->secret)) << "idle for 22 h";
  access->refresh();
  // A new password ends the other sessions of the user at once.
  auto third = sign_in("e", "password-e");
  ASSERT_TRUE(third);
  ASSERT_TRUE(run(access->change_password("e", "password-new", third->actor.session_id)));
  EXPECT_FALSE(access->find_session(first->secret));
  EXPECT_TRUE(access->find_session(third->secret));
  EXPECT_FALSE(sign_in("e", "password-e"));
  EXPECT_TRUE(sign_in("e", "password-new"));
}

TEST_F(AccessTest, TokensWorkUntilRevokedOrExpired) {
  auto made = run(access->add_token("wall", Role::kViewer, 1));
  ASSERT_TRUE(made) << made.error().full();
  auto actor = access->find_token(made->secret);
  ASSERT_TRUE(actor);
  EXPECT_EQ(actor->kind, ActorKind::kToken);
  EXPECT_EQ(actor->display_name, "wall");
  now += 24 * 60 * kMinute;
  EXPECT_FALSE(access->find_token(made->secret)) << "expired after one day";

  auto other = run(access->add_token("ci", Role::kEngineer, std::nullopt));
  ASSERT_TRUE(access->find_token(other->secret));
  ASSERT_TRUE(run(access->revoke_token(other->token.id)));
  EXPECT_FALSE(access->find_token(other->secret));
  // The last use is written by the refresh.
  auto third = run(access->add_token("bench", Role::kViewer, std::nullopt));
  now += 5;
  ASSERT_TRUE(access->find_token(third->secret));
  access->refresh();
  auto tokens = run(access->list_tokens());
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->back().last_used_ms, now.load());
}

TEST_F(AccessTest, ChangesOfAnotherProcessTakeEffectAtTheNextRefresh) {
  auto in = sign_in("v", "password-v");
  ASSERT_TRUE(in);
  {
    // The command line, on the same file.
    auto store = open_access_store(access_store_path(dir_));
    ASSERT_TRUE(store);
    ASSERT_TRUE(access::change_user(**store, "v", UserChange::set_disabled(true), true));
    AccessSettings off;
    ASSERT_TRUE(save_access_settings(dir_, off));
  }
  EXPECT_TRUE(access->enabled());
  access->refresh();
  EXPECT_FALSE(access->find_session(in->secret));
  EXPECT_FALSE(access->enabled());
}

TEST_F(AccessTest, AnUnreadableSettingsFileStopsTheStartAndKeepsTheLastCopyLater) {
  std::ofstream(dir_ / kSettingsFile) << "{\"enabled\": tru";
  access->refresh();
  EXPECT_TRUE(access->enabled()) << "the last good copy stays";
  EXPECT_FALSE(Access::open(dir_, {}));
}

TEST_F(AccessTest, SignInLocksOutAfterFiveFailuresWithoutCheckingMore) {
  for (int i = 0; i < 5; ++i) {
    auto in = sign_in("e", "wrong-password", "10.9.9.9");
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().message(), kWrongSignIn) << i;
  }
  // Even the right password is refused now.
  auto in = sign_in("e", "password-e", "10.9.9.8");
  EXPECT_EQ(in.error().message(), "登录失败次数过多，请 15 分钟后再试") << "the name is locked from any address";
  EXPECT_EQ(in.error().kind(), core::ErrorKind::kLockedOut);
  now += 15 * kMinute;
  EXPECT_TRUE(sign_in("e", "password-e", "10.9.9.8"));
}

}  // namespace
}  // namespace vexa::access
