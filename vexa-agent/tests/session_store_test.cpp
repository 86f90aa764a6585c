/*
 * Exercises the session store against SQLite databases and checks what it keeps, orders, prunes
 * and refuses. The fixture opens a store in its own folder and gives it a clock that reads a
 * fixture member, so a test sets the time of a change by moving that member before the call.
 * Results are read back through the store, or through a second SQLite connection where a test
 * needs the bare tables or has to plant old or damaged rows.
 */
#include "vexa-agent/src/session_store.hpp"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/time_format.hpp"
#include "vexa-core/tests/test_support.hpp"

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// messages joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace vexa::agent::store {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// A store on a file in a fresh folder, on a clock that the test moves.
class SessionStoreTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store = open(dir_);
  }

  // The lambda captures the fixture, so the store reads the current value of `now` whenever it
  // asks for the time, and the fixture must outlive it. That holds because `store` is declared
  // after `now` and members are destroyed in reverse order.
  std::unique_ptr<SessionStore> open(const std::filesystem::path& data_dir) {
    auto opened = open_session_store(data_dir, {.now = [this] { return now; }});
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? std::move(*opened) : nullptr;
  }

  // Runs raw SQL beside the store, as an older program or a damaged file would.
  void raw(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(session_database_path(dir_).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  SessionSummary create(std::string_view title = "") {
    auto s = store->create_session(title);
    EXPECT_TRUE(s) << s.error().full();
    return s ? *s : SessionSummary{};
  }

  std::int64_t append(const std::string& id, std::string_view role, std::string_view content,
                      std::vector<PlanCardRecord> cards = {}) {
    auto m = store->append_message(id, role, content, {}, cards, {});
    EXPECT_TRUE(m) << m.error().full();
    return m ? *m : 0;
  }

  // A failed read, an unknown session and an index past the last message give the same empty list,
  // so callers that go on to index the cards assert the size first.
  std::vector<PlanCardRecord> cards_of(const std::string& session_id, std::size_t message) {
    auto d = store->get_session(session_id);
    if (!d || !*d || (*d)->messages.size() <= message) return {};
    return (*d)->messages[message].plan_cards;
  }

  // A whole second that stands still until a test moves it. Sessions created without a move tie on
  // time, which the tests on order and pruning rely on.
  system_clock::time_point now = system_clock::from_time_t(1'800'000'000);
  std::unique_ptr<SessionStore> store;
};

PlanCardRecord card(std::string plan_id) {
  PlanCardRecord c;
  c.plan_id = std::move(plan_id);
  c.action = "add_tag";
  c.summary = "新增";
  c.status = std::string(kCardPending);
  return c;
}

TEST(SessionTitleTest, JoinsAndCutsByCharacters) {
  const std::string thirty_cjk = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // These characters take three bytes each in UTF-8, so 24 of them are 72 bytes. A limit counted
  // in bytes would cut after eight.
  const std::string twenty_four_cjk = thirty_cjk.substr(0, 24 * 3);
  // Blanks are trimmed and joined first, then a text above 24 characters is cut to 24 and gets an
  // ellipsis. The letters a to w are 23, so the space after them is the 24th character and stays:
  // the cut text isn't trimmed again. The letters a to x are 24, so a trailing blank still leaves
  // a title that fits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  温度 \n 报警\t", "温度 报警"},
      {thirty_cjk, twenty_four_cjk + "…"},
      {twenty_four_cjk, twenty_four_cjk},
      {"", "新对话"},
      {" \u3000\n", "新对话"},
      {"abcdefghijklmnopqrstuvw x", "abcdefghijklmnopqrstuvw …"},
      {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvwx ", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvwx y", "abcdefghijklmnopqrstuvwx…"},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(session_title(text), title) << text;
}

TEST_F(SessionStoreTest, SchemaHasBothTablesAndTheIndex) {
  // raw() hands back no rows, so the schema is copied into a table that the connection below can
  // read. The filter drops the names SQLite reserves for itself, such as sqlite_sequence and
  // automatic indexes.
  raw("CREATE TABLE seen AS SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(session_database_path(dir_).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT type || ':' || name FROM seen ORDER BY 1", -1, &st, nullptr), SQLITE_OK);
  std::vector<std::string> names;
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(names, (std::vector<std::string>{"index:idx_agent_messages_session", "table:agent_messages",
                                             "table:agent_sessions"}));
}

TEST_F(SessionStoreTest, OldFileGetsTheWidgetsColumn) {
  // The store is closed before its folder is deleted. sqlite3_open inside raw() then creates a new
  // file, which gets the old schema.
  store.reset();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  // This agent_messages has no column for widgets, and the stored card has no result_text. Both
  // must still read: the old row shows an empty widget list and its one card.
  raw("CREATE TABLE agent_sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL,"
      " updated_at TEXT NOT NULL);"
      "CREATE TABLE agent_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL"
      " REFERENCES agent_sessions(id) ON DELETE CASCADE, role TEXT NOT NULL, content TEXT NOT NULL,"
      " tool_steps_json TEXT NOT NULL DEFAULT '[]', plan_cards_json TEXT NOT NULL DEFAULT '[]',"
      " created_at TEXT NOT NULL);"
      "INSERT INTO agent_sessions VALUES ('s-1', '旧', '2024-01-01 00:00:00', '2024-01-01 00:00:00');"
      "INSERT INTO agent_messages (session_id, role, content, plan_cards_json, created_at) VALUES"
      " ('s-1', 'user', '你好', '[{\"plan_id\":\"p\",\"action\":\"a\",\"summary\":\"s\",\"items\":[],"
      "\"warnings\":[],\"blocked\":false,\"status\":\"pending\"}]', '2024-01-01 00:00:00');");
  store = open(dir_);
  ASSERT_TRUE(store);
  auto detail = store->get_session("s-1");
  ASSERT_TRUE(detail && *detail);
  ASSERT_EQ((*detail)->messages.size(), 1u);
  EXPECT_TRUE((*detail)->messages[0].widgets.empty());
  EXPECT_EQ((*detail)->messages[0].plan_cards.size(), 1u);
  EXPECT_TRUE(store->append_message("s-1", "assistant", "好", {}, {}, {{"w-1", "图"}}));
  store = open(dir_);  // a second opening finds the column and adds nothing
  ASSERT_TRUE(store);
  auto again = store->get_session("s-1");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->messages.at(1).widgets, (std::vector<WidgetCardRecord>{{"w-1", "图"}}));
}

TEST_F(SessionStoreTest, FolderAtTheFilePathFailsToOpen) {
  store.reset();
  const auto data = dir_ / "data";
  std::filesystem::create_directories(session_database_path(data));
  auto opened = open_session_store(data);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().message().empty());
}

TEST_F(SessionStoreTest, CreationPrunesToTheThirtyNewest) {
  std::vector<SessionSummary> made;
  // One more than the store keeps. The clock stands still, so all 31 tie on time and the order of
  // insertion decides: number 0 goes, 1 to 30 stay.
  for (int i = 0; i < 31; ++i) made.push_back(create("会话 " + std::to_string(i)));
  // All in one second of the clock: the ids take consecutive microseconds.
  EXPECT_EQ(made[0].id, "s-1800000000000000");
  // 1'800'000'000 seconds make 1'800'000'000'000'000 microseconds, the number in the first id.
  // With the clock at rest, the next id counts up by one to stay unique.
  EXPECT_EQ(made[1].id, "s-1800000000000001");
  auto list = store->list_sessions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 30u);
  EXPECT_EQ(list->front().id, made[30].id);  // equal times: the later insertion first
  EXPECT_EQ(list->back().id, made[1].id);
  // A read has two layers: the outer one tells whether it worked, the inner one whether the
  // session exists. A pruned session is a successful read that holds nothing.
  auto gone = store->get_session(made[0].id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(SessionStoreTest, AppendMovesASessionUpAndSavesItFromPruning) {
  std::vector<SessionSummary> made;
  for (int i = 0; i < 30; ++i) made.push_back(create());
  now += seconds(5);
  const std::int64_t first = append(made[0].id, "user", "问题");
  const std::int64_t second = append(made[0].id, "assistant", "回答");
  EXPECT_GT(second, first);
  auto list = store->list_sessions();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front().id, made[0].id);
  EXPECT_EQ(list->front().message_count, 2);
  EXPECT_EQ(list->front().updated_at, core::format_local(now, "%Y-%m-%d %H:%M:%S"));
  EXPECT_NE(list->front().updated_at, list->front().created_at);
  // The 31st session pushes one out. By insertion that would be made[0], but its update five
  // seconds later puts it ahead of the 29 others, so made[1] is the oldest and goes.
  create();
  EXPECT_TRUE(*store->get_session(made[0].id));
  EXPECT_FALSE(*store->get_session(made[1].id));
}

TEST_F(SessionStoreTest, EnsureFindsRetitlesOrCreates) {
  const SessionSummary blank = create("   ");
  EXPECT_EQ(blank.title, "新对话");
  const SessionSummary named = create("原标题");
  append(named.id, "user", "q");

  struct Case {
    std::optional<std::string> id;
    std::string question;
    std::optional<std::string> same_as;  // none: a new session
    std::string title;
    std::int64_t count;
  };
  // The rows share one store and must run in this order. Blanks around an id are ignored. A blank
  // question leaves the default title alone, the first real question replaces it, and the next one
  // finds a title of its own and keeps it, so the fourth row passes only after the third.
  const std::vector<Case> cases = {
      {"  " + named.id + "\t", "别的问题", named.id, "原标题", 1},
      {blank.id, "   ", blank.id, "新对话", 0},
      {blank.id, "  温度 报警  ", blank.id, "温度 报警", 0},
      {blank.id, "再问", blank.id, "温度 报警", 0},
      {"s-unknown", "新问题", std::nullopt, "新问题", 0},
      {"   ", "空白编号", std::nullopt, "空白编号", 0},
      {std::nullopt, "", std::nullopt, "新对话", 0},
  };
  for (const Case& c : cases) {
    now += seconds(1);
    auto got = store->ensure_session(c.id ? std::optional<std::string_view>(*c.id) : std::nullopt, c.question);
    ASSERT_TRUE(got) << got.error().full();
    if (c.same_as) {
      EXPECT_EQ(got->id, *c.same_as) << c.question;
    } else {
      EXPECT_NE(got->id, blank.id);
      EXPECT_NE(got->id, named.id);
      // An unknown id isn't adopted; the store gives the new session one of its own. Without an
      // id, this checks that the new one isn't empty.
      EXPECT_NE(got->id, c.id.value_or(""));
    }
    EXPECT_EQ(got->title, c.title) << c.question;
    EXPECT_EQ(got->message_count, c.count) << c.question;
    auto stored = store->get_session(got->id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->title, c.title);
  }
}

TEST_F(SessionStoreTest, HistoryKeepsTheWindowThenDropsBlankMessages) {
  const std::string id = create().id;
  for (int i = 1; i <= 20; ++i) {
    const bool user = i % 2 == 1;
    append(id, user ? "user" : "assistant", i == 15 ? " \n" : "m" + std::to_string(i));
  }
  // The last 12 of 20 messages are m9 to m20. The blank number 15 is dropped only after that,
  // which leaves 11; dropping it first would let m8 in.
  auto history = store->history_for_model(id, 12);
  ASSERT_TRUE(history);
  std::vector<std::string> contents;
  for (const auto& m : *history) contents.push_back(m.find("content")->as_string());
  EXPECT_EQ(contents,
            (std::vector<std::string>{"m9", "m10", "m11", "m12", "m13", "m14", "m16", "m17", "m18", "m19", "m20"}));
  EXPECT_EQ(history->front().find("role")->as_string(), "user");
  EXPECT_EQ(history->at(1).find("role")->as_string(), "assistant");

  auto none = store->history_for_model("s-none", 12);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SessionStoreTest, OtherRolesNeverReachTheModel) {
  const std::string id = create().id;
  // Appending accepts these roles as they are. The filter works when the history is built and
  // minds the case, so "User" doesn't count as "user".
  append(id, "system", "规则");
  append(id, "User", "大小写");
  append(id, "user", "问");
  auto history = store->history_for_model(id, 12);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().find("content")->as_string(), "问");
}

TEST_F(SessionStoreTest, UnreadableJsonColumnReadsAsEmptyList) {
  const std::string id = create().id;
  ASSERT_TRUE(store->append_message(id, "assistant", "答", {{"c", "n", "t", true, "s"}}, {card("p-1")}, {{"w", "图"}}));
  raw("UPDATE agent_messages SET tool_steps_json = '[{\"call_id\":' WHERE session_id = '" + id + "'");
  auto detail = store->get_session(id);
  ASSERT_TRUE(detail && *detail);
  const StoredMessage& m = (*detail)->messages.at(0);
  EXPECT_TRUE(m.tool_steps.empty());
  EXPECT_EQ(m.plan_cards.size(), 1u);
  EXPECT_EQ(m.widgets.size(), 1u);

  // X'41' is a BLOB literal. TEXT affinity doesn't convert a BLOB, so the value keeps that type in
  // the column, unlike the broken JSON above, which is still text.
  raw("UPDATE agent_messages SET content = X'41' WHERE session_id = '" + id + "'");
  EXPECT_FALSE(store->get_session(id));  // a wrong SQL type fails the read
}

TEST_F(SessionStoreTest, CardStatusMatchesPlanIdsExactly) {
  const std::string id = create().id;
  append(id, "assistant", "a", {card("Plan-1"), card("plan-1"), card("plan-1")});
  // As SQL LIKE patterns, p%1 and p_1 would each match all three ids. Only the card with the very
  // same id may change, so pX1 stays pending.
  append(id, "assistant", "b", {card("p%1"), card("p_1"), card("pX1")});
  append(id, "assistant", "c", {card("p\"q")});
  // This list names plan-1 but lacks the other card keys, so it can't be read. The update must
  // still succeed and reach the cards in the first message.
  raw("INSERT INTO agent_messages (session_id, role, content, plan_cards_json, created_at) VALUES ('" + id +
      "', 'assistant', 'bad', '[{\"plan_id\":\"plan-1\"}]', 'x')");

  ASSERT_TRUE(store->set_plan_card_status("plan-1", kCardCancelled, "已取消执行"));
  ASSERT_TRUE(store->set_plan_card_status("p%1", kCardExpired, "过期"));
  ASSERT_TRUE(store->set_plan_card_status("p_1", kCardExpired, "过期"));
  ASSERT_TRUE(store->set_plan_card_status("p\"q", kCardExpired, "引号"));
  ASSERT_TRUE(store->set_plan_card_status("unknown", kCardExpired, "无"));

  const auto a = cards_of(id, 0);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].status, "pending");
  EXPECT_EQ(a[1].status, "cancelled");
  EXPECT_EQ(a[1].result_text, "已取消执行");
  EXPECT_EQ(a[2].status, "cancelled");
  EXPECT_EQ(a[1].summary, "新增");
  const auto b = cards_of(id, 1);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].status, "expired");
  EXPECT_EQ(b[1].status, "expired");
  EXPECT_EQ(b[2].status, "pending");
  const auto c = cards_of(id, 2);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].result_text, "引号");
  EXPECT_TRUE(cards_of(id, 3).empty());  // the unreadable list is left as it was
}

TEST_F(SessionStoreTest, AppliedCardStaysApplied) {
  const std::string id = create().id;
  append(id, "assistant", "a", {card("p-1")});
  // Applied is final: the two later calls report success, yet change neither the status nor the
  // text.
  ASSERT_TRUE(store->set_plan_card_status("p-1", kCardApplied, "已新增 1 个变量"));
  ASSERT_TRUE(store->set_plan_card_status("p-1", kCardCancelled, "已取消执行"));
  ASSERT_TRUE(store->set_plan_card_status("p-1", kCardExpired, "该变更方案已过期"));
  const auto cards = cards_of(id, 0);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].status, "applied");
  EXPECT_EQ(cards[0].result_text, "已新增 1 个变量");
}

TEST_F(SessionStoreTest, AppendToUnknownSessionStoresNothing) {
  auto m = store->append_message("s-missing", "user", "q", {}, {}, {});
  ASSERT_FALSE(m);
  // SQLite checks foreign keys only on connections that have the check switched on, so this text
  // shows that it is on for the store.
  EXPECT_NE(m.error().message().find("FOREIGN KEY"), std::string::npos) << m.error().message();
  auto list = store->list_sessions();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(SessionStoreTest, DeleteTakesTheMessagesAlong) {
  const std::string a = create().id;
  const std::string b = create().id;
  append(a, "user", "1");
  append(a, "assistant", "2");
  append(b, "user", "3");
  auto deleted = store->delete_session(a);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  auto again = store->delete_session(a);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Messages left without their session wouldn't show through the store, so the rows are counted
  // in the table itself. Of three, only the other session's one may remain.
  raw("CREATE TABLE counted AS SELECT COUNT(*) AS n FROM agent_messages");
  store.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(session_database_path(dir_).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT n FROM counted", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(SessionStoreMemoryTest, OpensInMemory) {
  // SQLite ties such a database to one connection, so the later calls find the session only
  // because they work on the connection that created it.
  auto store = open_session_database(":memory:");
  ASSERT_TRUE(store) << store.error().full();
  auto s = (*store)->create_session("内存");
  ASSERT_TRUE(s);
  EXPECT_TRUE((*store)->append_message(s->id, "user", "q", {}, {}, {}));
  auto list = (*store)->list_sessions();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).message_count, 1);
}

}  // namespace
}  // namespace vexa::agent::store
