#pragma once

#include <optional>

#include <SQLiteCpp/Statement.h>

namespace vantor::knowledge_index {

// Binds the value, or NULL when it is absent.
template <typename T>
void bind_optional_value(SQLite::Statement& statement, int index, const std::optional<T>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

}  // namespace vantor::knowledge_index
