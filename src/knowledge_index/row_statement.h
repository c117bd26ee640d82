#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "knowledge_index/engine_time.h"
#include "knowledge_index/schema.h"

namespace vantor::knowledge_index {

// A statement of a search's per-row reads, stepped in place: the row's columns are looked
// at where SQLite holds them rather than each copied out through a column object. Its
// failures are thrown as the database layer's, with the connection's message.
class RowStatement {
 public:
  // On a pooled connection the statement is one kept prepared with it.
  RowStatement(SQLite::Database& db, const std::string& sql)
      : db_(db.getHandle()), statement_(lend_kept_statement(db, sql)), kept_(statement_ != nullptr) {
    if (kept_) return;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement_);
      throw SQLite::Exception(db_, rc);
    }
  }
  RowStatement(const RowStatement&) = delete;
  RowStatement& operator=(const RowStatement&) = delete;
  ~RowStatement() {
    if (kept_) {
      return_kept_statement(statement_);
    } else {
      sqlite3_finalize(statement_);
    }
  }

  void reset() { sqlite3_reset(statement_); }
  // The value must outlive the next step.
  void bind(int index, std::string_view value) {
    check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
  }
  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }
  // A pointer handed to a function of the statement, which asks for it by `type`; it must
  // outlive the statement's steps.
  void bind_pointer(int index, void* pointer, const char* type) {
    check(sqlite3_bind_pointer(statement_, index, pointer, type, nullptr));
  }
  // True with a row, false when there is none left.
  bool step() {
    types_.fill(kTypeUnknown);
    const int rc = [this] {
      engine_time::Call timed;
      return sqlite3_step(statement_);
    }();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SQLite::Exception(db_, rc);
  }

  // A row's column types are each asked of SQLite once: the type checks and the reads
  // of optional columns ask for the same ones.
  int type(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= types_.size()) return sqlite3_column_type(statement_, index);
    auto& known = types_[static_cast<std::size_t>(index)];
    if (known == kTypeUnknown) known = static_cast<signed char>(sqlite3_column_type(statement_, index));
    return known;
  }
  std::int64_t integer(int index) const { return sqlite3_column_int64(statement_, index); }
  double number(int index) const { return sqlite3_column_double(statement_, index); }
  // The bytes of a text column, valid until the next step or reset. The column's value is
  // looked up once for both its bytes and their count.
  std::string_view text(int index) const {
    sqlite3_value* value = sqlite3_column_value(statement_, index);
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return bytes ? std::string_view(bytes, size) : std::string_view();
  }
  // The first byte of a text column, or 0 for an empty text or NULL: enough to tell the
  // words `typeof` answers apart without looking the value up for its size too.
  char first_byte(int index) const {
    const unsigned char* bytes = sqlite3_column_text(statement_, index);
    return bytes ? static_cast<char>(*bytes) : '\0';
  }
  std::optional<std::string_view> optional_text(int index) const {
    if (type(index) == SQLITE_NULL) return std::nullopt;
    return text(index);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
  }

  static constexpr signed char kTypeUnknown = -1;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  bool kept_ = false;
  mutable std::array<signed char, 40> types_{};
};

}  // namespace vantor::knowledge_index
