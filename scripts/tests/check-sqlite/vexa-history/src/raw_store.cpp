// A store that calls SQLite itself instead of going through the kit.
#include <sqlite3.h>  // finding

void open_store(sqlite3** db) {
  sqlite3_open_v2("store.sqlite", db, SQLITE_OPEN_READWRITE, nullptr);  // finding
}
