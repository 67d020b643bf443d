#pragma once

#include <sqlite3.h>

#include <string>

namespace marlowen {

// What went wrong with the record's database, in the seller's words and with what to do;
// SQLite's own message goes to the log. Out of memory when `db` is null.
std::string SqliteProblem(sqlite3* db);

}  // namespace marlowen
