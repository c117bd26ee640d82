#pragma once

// Small helpers shared by the record tests of this folder.

#include <string>
#include <string_view>

#include "record_io/codec.h"

namespace vantor::store_test {

// The error of reading `text` as T, without its " at line L column C" suffix; "ok" when
// it reads.
template <class T>
std::string read_error(std::string_view text) {
  auto read = record_io::from_text<T>(text);
  if (read) return "ok";
  std::string error = read.error().message();
  if (auto at = error.rfind(" at line "); at != std::string::npos) error.resize(at);
  return error;
}

// The error of reading a parsed value as T; "ok" when it reads.
template <class T>
std::string value_error(const Json& value) {
  auto read = record_io::from_value<T>(value);
  return read ? std::string("ok") : read.error().message();
}

// The file form read back from its pretty text.
template <class T>
T round_trip(const T& record) {
  auto back = record_io::from_text<T>(dump_pretty(record_io::to_ordered(record)));
  if (!back) throw std::runtime_error(back.error().message());
  return *back;
}

}  // namespace vantor::store_test
