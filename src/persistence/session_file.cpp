#include "persistence/session_file.h"

#include <nlohmann/json.hpp>

#include "json_cursor.h"
#include "persistence/atomic_file.h"
#include "persistence/store_paths.h"
#include "record_io/codec.h"

namespace vantor::persistence {

namespace {

using runtime::types::SessionCheckpointRecord;
using runtime::types::SessionToolResultRecord;
using runtime::types::SessionTranscriptRecord;

constexpr std::string_view kEnumName = "internally tagged enum SessionFileEntry";

// The tag goes in first; the record's own keys follow in the order its writer gives.
OrderedJson tagged(std::string_view kind, OrderedJson record) {
  OrderedJson line = OrderedJson::object();
  line["type"] = kind;
  for (auto& [key, value] : record.items()) line[key] = std::move(value);
  return line;
}

struct Kind {
  std::string_view tag;
  Result<SessionFileEntry> (*read)(std::string_view line);
};

template <class Record>
Result<SessionFileEntry> read_as(std::string_view line) {
  auto record = record_io::from_text<Record>(line);
  if (!record) return fail(record.error());
  return SessionFileEntry(std::move(*record));
}

constexpr Kind kKinds[] = {
    {"session", &read_as<ChatSessionRecord>},
    {"message", &read_as<ChatMessageRecord>},
    {"context", &read_as<ChatSessionContextRecord>},
    {"transcript", &read_as<SessionTranscriptRecord>},
    {"checkpoint", &read_as<SessionCheckpointRecord>},
    {"toolResult", &read_as<SessionToolResultRecord>},
};

// Finds the value of the top-level "type" key without building the object. The record
// reader then reads the whole line and checks everything else (nesting, trailing text).
Result<std::string> find_type_tag(std::string_view line) {
  JsonCursor cursor(line);
  cursor.skip_whitespace();
  if (cursor.at_end() || cursor.peek() != '{') {
    auto value = parse_json(line);
    if (!value) return fail(value.error());
    return fail(record_io::invalid_type(*value, kEnumName));
  }
  if (!cursor.enter()) return fail(cursor.error().text());
  std::optional<std::string> tag;
  cursor.skip_whitespace();
  if (!cursor.at_end() && cursor.peek() == '}') {
    cursor.advance();
  } else {
    while (true) {
      cursor.skip_whitespace();
      if (cursor.at_end() || cursor.peek() != '"') {
        cursor.fail_at_peek("key must be a string");
        return fail(cursor.error().text());
      }
      std::string key;
      if (!cursor.parse_string(key)) return fail(cursor.error().text());
      cursor.skip_whitespace();
      if (cursor.at_end() || cursor.peek() != ':') {
        cursor.fail_at_peek("expected `:`");
        return fail(cursor.error().text());
      }
      cursor.advance();
      if (key == "type") {
        if (tag) {
          cursor.fail_here("duplicate field `type`");
          return fail(cursor.error().text());
        }
        std::string value;
        if (!record_io::Codec<std::string>::read_text(cursor, value)) return fail(cursor.error().text());
        tag = std::move(value);
      } else if (!cursor.skip_value()) {
        return fail(cursor.error().text());
      }
      cursor.skip_whitespace();
      if (cursor.at_end()) {
        cursor.fail_at_end("EOF while parsing an object");
        return fail(cursor.error().text());
      }
      if (cursor.peek() == ',') {
        cursor.advance();
        continue;
      }
      if (cursor.peek() == '}') {
        cursor.advance();
        break;
      }
      cursor.fail_at_peek("expected `,` or `}`");
      return fail(cursor.error().text());
    }
  }
  if (!tag) {
    cursor.fail_here("missing field `type`");
    return fail(cursor.error().text());
  }
  return std::move(*tag);
}

}  // namespace

OrderedJson session_file_line_json(const SessionFileEntry& entry) {
  return std::visit(
      [](const auto& record) -> OrderedJson {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Record, SessionTranscriptRecord>) {
          return tagged("transcript", record_io::to_ordered(record));
        } else if constexpr (std::is_same_v<Record, SessionCheckpointRecord>) {
          return tagged("checkpoint", record_io::to_ordered(record));
        } else if constexpr (std::is_same_v<Record, SessionToolResultRecord>) {
          return tagged("toolResult", record_io::to_ordered(record));
        } else {
          return session_line_json(record);
        }
      },
      entry);
}

Result<SessionFileEntry> parse_session_file_line(std::string_view line) {
  auto tag = find_type_tag(line);
  if (!tag) return fail(tag.error());
  for (const Kind& kind : kKinds) {
    if (kind.tag == *tag) return kind.read(line);
  }
  std::vector<std::string_view> names;
  for (const Kind& kind : kKinds) names.push_back(kind.tag);
  return fail(record_io::unknown_variant(*tag, names));
}

Result<void> write_session_file_entries(const std::filesystem::path& store_path,
                                        std::string_view session_id,
                                        const std::vector<SessionFileEntry>& entries) {
  auto path = session_file_path(store_path, session_id);
  if (!path) return fail(path.error());
  return write_session_file_at(*path, entries);
}

Result<void> write_session_file_at(const std::filesystem::path& file,
                                   const std::vector<SessionFileEntry>& entries) {
  // One file per session and save: a disk round trip each would make a save of
  // thousands of sessions take minutes. The rename still keeps every file whole.
  auto writer = AtomicFileWriter::open(file, Durability::flushed);
  if (!writer) return fail(writer.error());
  std::string line;
  for (const auto& entry : entries) {
    line = dump_compact(session_file_line_json(entry));
    line.push_back('\n');
    if (auto written = writer->write(line); !written) return written;
  }
  return writer->commit();
}

}  // namespace vantor::persistence
