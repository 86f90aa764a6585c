// A store that calls SQLite itself: scripts/check-sqlite must find lines 2 and 4.
#include <sqlite3.h>

void open_store(sqlite3** db) { sqlite3_open_v2("store.sqlite", db, SQLITE_OPEN_READWRITE, nullptr); }
