// The store kit is the one place that calls SQLite.
#include <sqlite3.h>

int open_kit(sqlite3** db) { return sqlite3_open_v2("kit.sqlite", db, SQLITE_OPEN_READWRITE, nullptr); }
