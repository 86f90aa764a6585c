#include "vexa-access/src/access_store.hpp"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vexa-access/src/admin.hpp"
#include "vexa-access/src/secrets.hpp"
#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::access {
namespace {

class AccessStoreTest : public testing::TempDirTest {
 protected:
  std::filesystem::path path() const { return access_store_path(dir_); }

  std::unique_ptr<AccessStore> open() {
    auto store = open_access_store(path());
    EXPECT_TRUE(store) << store.error().full();
    return store ? std::move(*store) : nullptr;
  }

  // Runs `step` in a child process that SIGKILL ends inside its
  // transaction, as it is about to commit; fails the test unless it died so.
  void kill_during(std::string_view what, const std::function<void(AccessStore&)>& step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      core::set_step_fault([](std::string_view sql) {
        if (sql.starts_with("COMMIT")) ::raise(SIGKILL);
        return false;
      });
      auto store = open_access_store(path());
      if (store) step(**store);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed during " << what;
  }

  // SQLite's own check of the file, outside the store kit.
  std::string integrity() const {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
      if (sqlite3_step(s) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }
};

TEST_F(AccessStoreTest, UsersTokensAndSessionsSurviveReopeningAndSecretsAreNotStored) {
  std::string secret;
  {
    auto store = open();
    ASSERT_TRUE(add_user(*store, {"wang", "王工", Role::kEngineer, "geheim-123"}, 5));
    auto token = add_token(*store, "wall", Role::kViewer, 30, 7);
    ASSERT_TRUE(token) << token.error().full();
    secret = token->secret;
    auto users = store->find_user("wang");
    ASSERT_TRUE(users && *users);
    ASSERT_TRUE(store->add_session({0, "digest-1", (*users)->id, 9, 9}));
  }
  auto store = open();
  auto user = store->find_user("wang");
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->display_name, "王工");
  EXPECT_EQ((*user)->role, Role::kEngineer);
  EXPECT_EQ((*user)->created_at_ms, 5);
  auto tokens = store->list_tokens();
  ASSERT_TRUE(tokens && tokens->size() == 1);
  EXPECT_EQ(tokens->front().expires_at_ms, 7 + 30 * 86'400'000LL);
  auto sessions = store->list_sessions();
  ASSERT_TRUE(sessions && sessions->size() == 1);
  const std::string bytes = read(path()) + read(path().string() + "-wal");
  EXPECT_EQ(bytes.find(secret), std::string::npos);
  EXPECT_EQ(bytes.find(secret.substr(5)), std::string::npos);
  EXPECT_EQ(bytes.find("geheim-123"), std::string::npos);
}

TEST_F(AccessStoreTest, APasswordChangeEndsTheOtherSessionsOfThatUserOnly) {
  auto store = open();
  ASSERT_TRUE(add_user(*store, {"a", "", Role::kAdmin, "password-a"}, 1));
  ASSERT_TRUE(add_user(*store, {"b", "", Role::kViewer, "password-b"}, 1));
  const auto a = *store->find_user("a");
  const auto b = *store->find_user("b");
  auto kept = store->add_session({0, "a1", a->id, 1, 1});
  ASSERT_TRUE(store->add_session({0, "a2", a->id, 1, 1}));
  ASSERT_TRUE(store->add_session({0, "b1", b->id, 1, 1}));
  ASSERT_TRUE(change_password(*store, "a", "password-new", kept->id));
  auto sessions = store->list_sessions();
  ASSERT_TRUE(sessions);
  std::vector<std::string> left;
  for (const Session& s : *sessions) left.push_back(s.digest);
  EXPECT_EQ(left, (std::vector<std::string>{"a1", "b1"}));
  EXPECT_FALSE(change_password(*store, "a", "short"));
  EXPECT_EQ(change_password(*store, "nobody", "password-new").error().kind(), core::ErrorKind::kNotFound);
}

TEST_F(AccessStoreTest, TheLastEnabledAdminStaysWhileAccessIsOn) {
  auto store = open();
  ASSERT_TRUE(add_user(*store, {"root", "", Role::kAdmin, "password-1"}, 1));
  EXPECT_FALSE(add_user(*store, {"root", "", Role::kViewer, "password-1"}, 1)) << "a name is taken once";
  EXPECT_EQ(change_user(*store, "root", UserChange::set_role(Role::kViewer), true).error().message(), kLastAdmin);
  EXPECT_EQ(change_user(*store, "root", UserChange::set_disabled(true), true).error().message(), kLastAdmin);
  EXPECT_EQ(delete_user(*store, "root", true).error().message(), kLastAdmin);
  EXPECT_TRUE(change_user(*store, "root", UserChange::set_display_name("值班长"), true));
  // Off, nothing is locked out yet, so nothing needs keeping.
  EXPECT_TRUE(change_user(*store, "root", UserChange::set_disabled(true), false));
  EXPECT_EQ(set_enabled(dir_, *store, true).error().message(), kNeedAdmin);
  ASSERT_TRUE(change_user(*store, "root", UserChange::set_disabled(false), false));
  auto on = set_enabled(dir_, *store, true);
  ASSERT_TRUE(on) << on.error().full();
  EXPECT_TRUE(load_access_settings(dir_)->enabled);
}

TEST_F(AccessStoreTest, RevokingATokenKeepsItsFirstTime) {
  auto store = open();
  auto token = add_token(*store, "ci", Role::kOperator, std::nullopt, 1);
  ASSERT_TRUE(token);
  EXPECT_EQ(store->revoke_token(token->token.id, 10)->revoked_at_ms, 10);
  EXPECT_EQ(store->revoke_token(token->token.id, 20)->revoked_at_ms, 10);
  EXPECT_EQ(store->revoke_token(999, 20).error().kind(), core::ErrorKind::kNotFound);
  EXPECT_FALSE(add_token(*store, " ", Role::kViewer, std::nullopt, 1));
  EXPECT_FALSE(add_token(*store, "x", Role::kViewer, 0, 1));
}

// kill -9 in the middle of each change leaves a whole store holding the
// state before it.
TEST_F(AccessStoreTest, AKillInTheMiddleOfAChangeLeavesTheOldState) {
  {
    auto store = open();
    ASSERT_TRUE(add_user(*store, {"keep", "", Role::kAdmin, "password-old"}, 1));
    auto keep = *store->find_user("keep");
    ASSERT_TRUE(store->add_session({0, "s1", keep->id, 1, 1}));
    ASSERT_TRUE(add_token(*store, "t", Role::kViewer, std::nullopt, 1));
  }
  kill_during("user add", [](AccessStore& s) { (void)add_user(s, {"new", "", Role::kViewer, "password-1"}, 2); });
  kill_during("password change", [](AccessStore& s) { (void)change_password(s, "keep", "password-new"); });
  kill_during("token revocation", [](AccessStore& s) { (void)s.revoke_token(1, 3); });
  EXPECT_EQ(integrity(), "ok");
  auto store = open();
  EXPECT_FALSE(*store->find_user("new"));
  auto keep = *store->find_user("keep");
  EXPECT_TRUE(verify_password(keep->password_hash, "password-old"));
  EXPECT_EQ(store->list_sessions()->size(), 1u);
  EXPECT_FALSE(store->list_tokens()->front().revoked_at_ms);
  // The same changes, not killed, go through on the store that survived.
  EXPECT_TRUE(add_user(*store, {"new", "", Role::kViewer, "password-1"}, 2));
  EXPECT_TRUE(change_password(*store, "keep", "password-new"));
  EXPECT_TRUE(store->revoke_token(1, 3));
}

}  // namespace
}  // namespace vexa::access
