#pragma once

// One prepared statement of the record's database, finalized with its owner. Its parameters
// are named in its SQL (":list") and bound by the name; a statement that binds the same
// names for every record of a million looks them up once (Parameter) and binds by index.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace marlowen {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  // Empty when SQLite refuses the SQL: the connection's error says why. A `persistent`
  // statement is kept for the connection's life: SQLite allocates it apart from the
  // statements run once.
  SqliteStatement(sqlite3* db, const char* sql, bool persistent = false) {
    sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
  }
  ~SqliteStatement() { sqlite3_finalize(statement_); }
  SqliteStatement(SqliteStatement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  SqliteStatement& operator=(SqliteStatement&& other) noexcept {
    std::swap(statement_, other.statement_);
    return *this;
  }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  explicit operator bool() const { return statement_ != nullptr; }

  // The index of the parameter `name` (":list"); 0 when the SQL names no such parameter,
  // and binding to 0 binds nothing.
  int Parameter(const char* name) const { return sqlite3_bind_parameter_index(statement_, name); }
  // How many parameters the SQL names, each name once.
  int ParameterCount() const { return sqlite3_bind_parameter_count(statement_); }

  void BindInt(int parameter, std::int64_t value) {
    if (parameter != 0) sqlite3_bind_int64(statement_, parameter, value);
  }
  // A text goes in as a blob of its bytes (cells keep the list's local code page), and the
  // empty text as an empty blob, never as NULL.
  void BindText(int parameter, std::string_view text) {
    if (parameter != 0) {
      sqlite3_bind_blob(statement_, parameter, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
  }
  void BindInt(const char* name, std::int64_t value) { BindInt(Parameter(name), value); }
  void BindText(const char* name, std::string_view text) { BindText(Parameter(name), text); }

  // SQLITE_ROW, SQLITE_DONE or SQLite's error.
  int Step() { return sqlite3_step(statement_); }
  // Makes the statement ready to run again; the bound values stay.
  void Reset() { sqlite3_reset(statement_); }
  // Runs the statement to its end, past any rows it answers, and resets it: whether it
  // ended without an error.
  bool Run() {
    int result = SQLITE_ROW;
    while ((result = Step()) == SQLITE_ROW) {
    }
    Reset();
    return result == SQLITE_DONE;
  }

  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  // A column's bytes, valid until the next Step or Reset; empty for NULL.
  std::string_view View(int column) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    return bytes == nullptr ? std::string_view()
                            : std::string_view(static_cast<const char*>(bytes),
                                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::string Text(int column) const { return std::string(View(column)); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace marlowen
