#pragma once
// A header that hands out the library's own handle type.
struct sqlite3;
int step(struct sqlite3_stmt* statement);  // finding
