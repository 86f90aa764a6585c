// Tests may look at a stored file with raw SQLite.
#include <sqlite3.h>

int count_rows(sqlite3* db) { return sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr); }
