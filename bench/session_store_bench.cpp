// The agent session store on a file-backed WAL database holding 30 sessions
// of 500 messages each (every assistant message with a tool step and a plan
// card):
// - append_message of an assistant message, and its anchor: the same rows
//   (the message insert and the session's updated_at) with raw SQLite on the
//   same schema, statements prepared once;
// - get_session of one 500-message session; history_for_model of its last 12;
// - set_plan_card_status of one card among the 15,000 messages.
// Prints the figures and the append ratio to its anchor.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-agent/src/session_store.hpp"

namespace {

namespace store = vexa::agent::store;

constexpr int kSessions = 30;
constexpr int kMessages = 500;

// A folder that lives as long as the object. The process id in its name keeps concurrent runs
// apart, and `name` keeps the store's folder apart from the anchor's.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string_view name)
      : path(std::filesystem::temp_directory_path() / fmt::format("vexa-session-bench-{}-{}", name, ::getpid())) {
    // Clears what an earlier process with the same id may have left, so the database starts empty.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

std::vector<store::ToolStepRecord> steps() { return {{"call_1", "vexa_list_tags", "列出变量", true, "共 120 个变量"}}; }

// One pending card whose plan id comes from `n`. The fill uses numbers below 15,000, so the 99999
// of the append benchmarks never meets a filled card.
std::vector<store::PlanCardRecord> cards(int n) {
  store::PlanCardRecord c;
  c.plan_id = fmt::format("plan-{:05}", n);
  c.action = "add_tags";
  c.summary = "新增 3 个温度变量到 1# 泵房";
  c.items = {"TT-101 温度", "TT-102 温度", "TT-103 温度"};
  c.status = "pending";
  return {c};
}

const std::string kAnswer(600, 'a');

struct Filled {
  // Declared before `sessions`, so it exists before the store opens and is removed only after the
  // store is destroyed.
  TempFolder dir{"store"};
  std::unique_ptr<store::SessionStore> sessions;
  std::vector<std::string> ids;

  Filled() {
    auto opened = store::open_session_store(dir.path);
    if (!opened) throw std::runtime_error(opened.error().full());
    sessions = std::move(*opened);
    for (int s = 0; s < kSessions; ++s) {
      ids.push_back(sessions->create_session(fmt::format("会话 {}", s)).value().id);
      for (int m = 0; m < kMessages; ++m) {
        const bool user = m % 2 == 0;
        // A running number over all sessions, which makes each filled plan id unique: session 2,
        // message 3 gives plan-01003.
        const int n = s * kMessages + m;
        if (user) {
          sessions->append_message(ids.back(), "user", "泵房温度怎么样？", {}, {}, {}).value();
        } else {
          sessions->append_message(ids.back(), "assistant", kAnswer, steps(), cards(n), {}).value();
        }
      }
    }
  }
};

// Filled once, by the first benchmark that asks. The library may call a benchmark function several
// times to settle its iteration count, and the static spares a refill each time.
Filled& filled() {
  static Filled f;
  return f;
}

void BM_AppendMessage(benchmark::State& state) {
  Filled& f = filled();
  const auto s = steps();
  const auto c = cards(99999);
  for (auto _ : state) {
    // The appended rows stay and lengthen session 0. The read benchmarks use session 15, which
    // keeps its 500 messages.
    benchmark::DoNotOptimize(f.sessions->append_message(f.ids[0], "assistant", kAnswer, s, c, {}).value());
  }
}

void BM_RawAppendAnchor(benchmark::State& state) {
  TempFolder dir("raw");
  // The store makes the schema; the anchor then writes with its own connection.
  store::open_session_store(dir.path).value()->create_session("会话").value();
  // The store above was a temporary, destroyed at the end of its statement, so this connection is
  // opened after it is gone.
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails instead of producing an empty database.
  sqlite3_open_v2(store::session_database_path(dir.path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // The synchronous and foreign_keys settings belong to a connection, not to the file, so they
  // have to be set here again. With WAL, NORMAL spares a sync on each commit.
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
               nullptr, nullptr);
  std::string session_id;
  {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM agent_sessions", -1, &q, nullptr);
    sqlite3_step(q);
    // Copied into a string before the finalize, which frees the column text. The table holds just
    // the one session created above.
    session_id = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
  }
  // Turned into text once, ahead of the loop, so the anchor's time covers binding and writing but
  // not the building of the JSON.
  const std::string steps_text = store::write_tool_steps(steps());
  const std::string cards_text = store::write_plan_cards(cards(99999));
  const std::string time = "2026-12-27 09:00:00";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO agent_messages (session_id, role, content, tool_steps_json, plan_cards_json,"
                     " widgets_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     -1, &insert, nullptr);
  sqlite3_stmt* touch = nullptr;
  sqlite3_prepare_v2(db, "UPDATE agent_sessions SET updated_at = ?1 WHERE id = ?2", -1, &touch, nullptr);
  const auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so each bound string must
    // outlive the step. That is why `role` and `empty` are named variables: a temporary made from
    // a literal would be gone before sqlite3_step() reads it.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  const std::string role = "assistant";
  const std::string empty = "[]";
  for (auto _ : state) {
    text(insert, 1, session_id);
    text(insert, 2, role);
    text(insert, 3, kAnswer);
    text(insert, 4, steps_text);
    text(insert, 5, cards_text);
    text(insert, 6, empty);
    text(insert, 7, time);
    // No transaction is opened, so the insert and the update below each commit on their own.
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    // A statement must be reset before it can be bound again in the next round.
    sqlite3_reset(insert);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    text(touch, 1, time);
    text(touch, 2, session_id);
    sqlite3_step(touch);
    sqlite3_reset(touch);
  }
  // Statements go before the connection, and the connection closes before `dir` removes the folder
  // on return.
  sqlite3_finalize(insert);
  sqlite3_finalize(touch);
  sqlite3_close_v2(db);
}

void BM_GetSession(benchmark::State& state) {
  Filled& f = filled();
  for (auto _ : state) benchmark::DoNotOptimize(f.sessions->get_session(f.ids[kSessions / 2]).value());
}

void BM_HistoryForModel(benchmark::State& state) {
  Filled& f = filled();
  for (auto _ : state) benchmark::DoNotOptimize(f.sessions->history_for_model(f.ids[kSessions / 2], 12).value());
}

void BM_SetPlanCardStatus(benchmark::State& state) {
  Filled& f = filled();
  // Card 15 * 500 + 1 = 7501, the first assistant message of session 15. The + 1 matters: even
  // numbers are user messages, which carry no card.
  const std::string plan_id = fmt::format("plan-{:05}", kSessions / 2 * kMessages + 1);
  bool cancel = true;
  for (auto _ : state) {
    f.sessions->set_plan_card_status(plan_id, cancel ? "cancelled" : "expired", cancel ? "已取消执行" : "已过期")
        .value();
    // Alternates the status, so each round in the loop writes a value other than the one before
    // it.
    cancel = !cancel;
  }
}

// The units match the labels printed in main(): us for the two appends, ms for the rest.
BENCHMARK(BM_AppendMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawAppendAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryForModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPlanCardStatus)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n%d sessions x %d messages\n", kSessions, kMessages);
    // Figures are looked up by function name as a string, so renaming a benchmark means changing
    // it here too.
    std::printf("append_message: %.1f us, raw SQLite %.1f us, ratio %.2f\n", r.time("BM_AppendMessage"),
                r.time("BM_RawAppendAnchor"), r.ratio("BM_AppendMessage", "BM_RawAppendAnchor"));
    std::printf("get_session of %d messages: %.2f ms\n", kMessages, r.time("BM_GetSession"));
    std::printf("history_for_model (last 12): %.2f ms\n", r.time("BM_HistoryForModel"));
    std::printf("set_plan_card_status over %d messages: %.2f ms\n", kSessions * kMessages,
                r.time("BM_SetPlanCardStatus"));
  });
}
