#include "vexa-core/src/sqlite_db.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/store_section.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::core {
namespace {

Db memory_db() {
  auto db = Db::open(":memory:", OpenMode::kReadWriteCreate);
  EXPECT_TRUE(db) << db.error().full();
  return std::move(*db);
}

std::int64_t count(Db& db, const char* sql) {
  Statement s(db, sql);
  auto row = s.step();
  EXPECT_TRUE(row && *row);
  return s.int64_at(0);
}

// Clears the fault hook whatever the test does.
struct FaultScope {
  explicit FaultScope(StepFault fault) { set_step_fault(std::move(fault)); }
  ~FaultScope() { set_step_fault(nullptr); }
};

TEST(SqliteStatementTest, BindsRoundTripThroughEveryForm) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d INTEGER, e TEXT)"));
  const std::optional<std::string> none;
  const std::string name = "名字";  // bound without a copy: outlives the step
  Statement insert(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.bind_all(name, std::int64_t{-7}, 2.5, true, none);
  ASSERT_TRUE(insert.run());
  EXPECT_EQ(db.changes(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 1);

  Statement read(db, "SELECT a, b, c, d, e FROM t");
  ASSERT_TRUE(read.step().value());
  EXPECT_EQ(read.utf8_text(0), "名字");
  EXPECT_EQ(read.integer(1), -7);
  EXPECT_EQ(read.real(2), 2.5);
  EXPECT_TRUE(read.boolean(3));
  EXPECT_EQ(read.optional_utf8_text(4), std::nullopt);
  EXPECT_EQ(read.real(1), -7.0);  // an INTEGER reads as REAL
  EXPECT_FALSE(read.row_fault());
  EXPECT_FALSE(read.step().value());
}

TEST(SqliteStatementTest, StrictColumnsNameTheFirstWrongColumn) {
  Db db = memory_db();
  ASSERT_TRUE(
      db.exec("CREATE TABLE t (n, r, s, z, bad); "
              "INSERT INTO t VALUES (1, 1.5, 'x', NULL, CAST(x'ff' AS TEXT))"));
  struct Case {
    const char* what;
    void (*read)(Statement&);
    const char* column;  // none: no fault
    ColumnType found;
    bool bad_utf8;
  };
  const Case cases[] = {
      {"text of an INTEGER", [](Statement& s) { (void)s.text(0); }, "n", ColumnType::kInteger, false},
      {"integer of a REAL", [](Statement& s) { (void)s.integer(1); }, "r", ColumnType::kReal, false},
      {"real of a TEXT", [](Statement& s) { (void)s.real(2); }, "s", ColumnType::kText, false},
      {"text of a NULL", [](Statement& s) { (void)s.text(3); }, "z", ColumnType::kNull, false},
      {"optional real of a NULL", [](Statement& s) { (void)s.optional_real(3); }, nullptr, ColumnType::kNull, false},
      {"text that is not UTF-8", [](Statement& s) { (void)s.utf8_text(4); }, "bad", ColumnType::kText, true},
      {"raw text of bad bytes", [](Statement& s) { (void)s.text(4); }, nullptr, ColumnType::kNull, false},
      {"only the first fault is kept",
       [](Statement& s) {
         (void)s.integer(1);
         (void)s.text(0);
       },
       "r", ColumnType::kReal, false},
  };
  for (const Case& c : cases) {
    Statement s(db, "SELECT n, r, s, z, bad FROM t");
    ASSERT_TRUE(s.step().value());
    c.read(s);
    if (!c.column) {
      EXPECT_FALSE(s.row_fault()) << c.what;
      continue;
    }
    ASSERT_TRUE(s.row_fault()) << c.what;
    EXPECT_EQ(s.row_fault()->column, c.column) << c.what;
    EXPECT_EQ(s.row_fault()->found, c.found) << c.what;
    EXPECT_EQ(s.row_fault()->bad_utf8, c.bad_utf8) << c.what;
    EXPECT_EQ(s.shown(0), "1") << c.what;
  }
}

TEST(SqliteStatementTest, AFailedPrepareOrBindIsTheStepsError) {
  Db db = memory_db();
  Statement broken(db, "SELEC 1");
  ASSERT_TRUE(broken.error());
  EXPECT_NE(broken.error()->message().find("syntax error"), std::string::npos);
  EXPECT_FALSE(broken.step());

  Statement s(db, "SELECT ?1");
  s.bind(2, std::int64_t{1});  // past the last parameter
  ASSERT_TRUE(s.error());
  EXPECT_FALSE(s.step());
  s.reset();
  s.bind(1, std::int64_t{4});
  auto row = s.step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(s.int64_at(0), 4);
}

TEST(SqliteTransactionTest, CommitsOrRollsBack) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }  // dropped uncommitted
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 1);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (3)"));
    FaultScope fault([](std::string_view sql) { return sql == "COMMIT"; });
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(), "注入的故障");
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 1);
  // The failed commit was rolled back: a new transaction can begin.
  EXPECT_TRUE(Transaction::begin(db));
}

TEST(SqliteDbTest, AddsAMissingColumnOnce) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT)"));
  EXPECT_FALSE(db.has_column("t", "b").value());
  const char* alter = "ALTER TABLE t ADD COLUMN b TEXT NOT NULL DEFAULT '[]'";
  ASSERT_TRUE(db.add_column_if_missing("t", "b", alter));
  EXPECT_TRUE(db.has_column("t", "b").value());
  EXPECT_TRUE(db.add_column_if_missing("t", "b", alter));  // a second ALTER would fail
}

// Connections opened through the kit leave SQLite's process-wide memory
// count alone (it takes one lock of the whole process per allocation).
TEST(SqliteDbTest, SqliteKeepsNoCountOfItsMemory) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES (printf('%.*c', 100000, 'x'));"));
  EXPECT_EQ(count(db, "SELECT length(v) FROM t"), 100000);
  EXPECT_EQ(sqlite3_memory_used(), 0);
  EXPECT_EQ(sqlite3_memory_highwater(false), 0);
}

class SqliteFileTest : public testing::TempDirTest {};

TEST_F(SqliteFileTest, OpensFilesInTheStoreJournalMode) {
  const std::string file = (dir_ / "a.sqlite").string();
  EXPECT_FALSE(Db::open(file, OpenMode::kReadOnly));  // no file yet
  {
    auto db = Db::open(file, OpenMode::kReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->apply_schema("CREATE TABLE t (v INTEGER);"));
    Statement mode(*db, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step().value());
    EXPECT_EQ(mode.view_at(0), "wal");
    Statement sync(*db, "PRAGMA synchronous");
    ASSERT_TRUE(sync.step().value());
    EXPECT_EQ(sync.int64_at(0), 1);  // NORMAL
  }
  auto read_only = Db::open(file, OpenMode::kReadOnly);
  ASSERT_TRUE(read_only);
  EXPECT_FALSE(read_only->exec("INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(is_unusable_database(file));
}

// Whatever the database was before the schema, it ends in the store's
// modes, its tables and rows are there, and a transaction still rolls back.
TEST_F(SqliteFileTest, TheSchemaLeavesEveryKindOfDatabaseInTheStoreModesWithRollback) {
  struct Case {
    std::string name;
    std::string file;              // empty: in memory
    const char* before = nullptr;  // run on the database before the schema
    const char* schema;
    bool schema_fails = false;
    const char* journal;  // the journal mode afterwards
    std::int64_t rows;    // in t afterwards
  };
  const std::string fresh = (dir_ / "fresh.sqlite").string();
  const std::string rollback = (dir_ / "rollback.sqlite").string();
  const std::string broken = (dir_ / "broken.sqlite").string();
  const std::vector<Case> cases = {
      {"a file just created", fresh, nullptr, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);", false, "wal", 1},
      {"a file in the rollback journal with rows", rollback,
       "PRAGMA journal_mode = DELETE; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);",
       "CREATE TABLE IF NOT EXISTS t (v INTEGER);", false, "wal", 2},
      {"in memory", "", nullptr, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);", false, "memory", 1},
      {"a file just created whose schema fails", broken, nullptr,
       "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1); NO SUCH STATEMENT;", true, "wal", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = Db::open(c.file.empty() ? ":memory:" : c.file, OpenMode::kReadWriteCreate);
    ASSERT_TRUE(db);
    if (c.before) {
      ASSERT_TRUE(db->exec(c.before));
    }
    EXPECT_EQ(static_cast<bool>(db->apply_schema(c.schema)), !c.schema_fails);
    EXPECT_EQ(db->journal_mode().value(), c.journal);
    EXPECT_EQ(count(*db, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), c.rows);
    {
      auto tx = Transaction::begin(*db);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(db->exec("INSERT INTO t VALUES (9)"));
    }  // dropped uncommitted
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), c.rows);
  }
  // A file made fresh opens again with its tables, as any other.
  auto again = Db::open(fresh, OpenMode::kReadWriteCreate);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->apply_schema("CREATE TABLE IF NOT EXISTS t (v INTEGER);"));
  EXPECT_EQ(again->journal_mode().value(), "wal");
  EXPECT_EQ(count(*again, "SELECT COUNT(*) FROM t"), 1);
  EXPECT_FALSE(is_unusable_database(fresh));
}

TEST_F(SqliteFileTest, TellsUnusableFilesFromMissingOnes) {
  const auto garbage = dir_ / "garbage.sqlite";
  std::ofstream(garbage) << std::string(4096, 'x');
  EXPECT_TRUE(is_unusable_database(garbage));
  EXPECT_FALSE(is_unusable_database(dir_ / "missing.sqlite"));
}

TEST(SqliteFaultTest, TheHookFailsTheStatementsItNames) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  {
    FaultScope fault([](std::string_view sql) { return sql.starts_with("INSERT"); });
    EXPECT_FALSE(Statement(db, "INSERT INTO t VALUES (1)").run());
    EXPECT_FALSE(db.exec("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(Statement(db, "SELECT 1").run());
  }
  EXPECT_TRUE(Statement(db, "INSERT INTO t VALUES (1)").run());
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(StoreSectionTest, RunsEachCallAsABlockingJobOrFailsWithoutAStore) {
  AsyncRuntime runtime(1, 2);
  StoreSection<int> held(std::make_unique<int>(41), runtime.blocking());
  StoreSection<int> none(nullptr, runtime.blocking(), "库未打开");
  EXPECT_TRUE(held.has_store());
  EXPECT_FALSE(none.has_store());
  auto bump = [](int& v) -> Result<int> {
    assert_may_block();  // aborts on an I/O thread
    return ++v;
  };
  EXPECT_EQ(runtime.block_on(held.run(bump)).value(), 42);
  EXPECT_EQ(held.read([](const int& v) { return v; }), 42);
  Result<int> missing = runtime.block_on(none.run(bump));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "库未打开");
}

}  // namespace
}  // namespace vexa::core
