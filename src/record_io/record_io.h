#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vantor {
class JsonCursor;
}  // namespace vantor

namespace vantor::record_io {

// A request field that must be an object but whose keys the request does not fix
// (hints, picked items, metadata); see record_io/request.h.
struct JsonObject {
  Json value;
};

// A request that names one session and nothing else: "sessionId", absent when missing
// or null. Every channel and tool of that shape reads this one record (its key table is
// in record_io/request.h).
struct SessionIdRequest {
  std::optional<std::string> session_id;
};

}  // namespace vantor::record_io

// Declares the reader and writer hooks of a record type. Put it beside the type, in
// the type's namespace; define them in the type's .cpp with VANTOR_DEFINE_RECORD_IO
// after its key table, VANTOR_RECORD (see record_io/codec.h). Callers read and write records
// through `record_io::from_text`, `from_value`, `to_ordered` and `to_value`.
#define VANTOR_DECLARE_RECORD_IO(Type)                                                   \
  bool read_record_text(::vantor::JsonCursor& cursor, Type& out);                        \
  bool read_record_value(::vantor::Json&& value, Type& out, std::string& error);         \
  ::vantor::OrderedJson write_record_ordered(const Type& record);                        \
  ::vantor::Json write_record_value(const Type& record)
