#include "persistence/session_file.h"

#include <sys/stat.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "base/json_cursor.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"

namespace vantor::persistence {

namespace {

using runtime_records::SessionCheckpointRecord;
using runtime_records::SessionToolResultRecord;
using runtime_records::SessionTranscriptRecord;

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
    {"session", &read_as<store::ChatSessionRecord>},
    {"message", &read_as<store::ChatMessageRecord>},
    {"context", &read_as<store::ChatSessionContextRecord>},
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

// The tag of a line as the writer begins it (`{"type":"<kind>",`), when no later key of
// the line can read as "type" too: no `"type"` further on, nor any \u escape that could
// spell it. Such a line needs no scan of its own for its tag before it is read.
std::optional<std::string_view> leading_tag(std::string_view line) {
  constexpr std::string_view kStart = R"({"type":")";
  if (!line.starts_with(kStart)) return std::nullopt;
  const std::size_t end = line.find('"', kStart.size());
  if (end == std::string_view::npos || end + 1 >= line.size()) return std::nullopt;
  const std::string_view rest = line.substr(end + 1);
  if (rest.front() != ',' && rest.front() != '}') return std::nullopt;
  // memmem, not a search that stops at each of the many quotes of a line: a long
  // session's lines are read for every first turn of it.
  constexpr std::string_view kTypeKey = R"("type")";
  if (::memmem(rest.data(), rest.size(), kTypeKey.data(), kTypeKey.size()) != nullptr ||
      rest.find("\\u") != std::string_view::npos) {
    return std::nullopt;
  }
  return line.substr(kStart.size(), end - kStart.size());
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
          return store::session_line_json(record);
        }
      },
      entry);
}

Result<SessionFileEntry> parse_session_file_line(std::string_view line) {
  // A line that cannot be read this way is read as any other, for the same error.
  if (auto leading = leading_tag(line)) {
    for (const Kind& kind : kKinds) {
      if (kind.tag != *leading) continue;
      if (auto entry = kind.read(line)) return entry;
      break;
    }
  }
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

namespace {

// The line of `session_file_line_json` without building it: the record's compact object
// with the tag spliced in after its opening brace.
template <class Record>
void append_tagged_line(std::string& out, std::string_view kind, const Record& record) {
  out += R"({"type":")";
  out += kind;
  out.push_back('"');
  const std::size_t brace = out.size();
  record_io::append_text(out, record);
  if (out.size() > brace + 2) {
    out[brace] = ',';
  } else {
    out.erase(brace, 1);  // "{}": only the tag remains
  }
  out.push_back('\n');
}

}  // namespace

void append_session_file_line(std::string& out, const store::ChatSessionRecord& record) {
  append_tagged_line(out, "session", record);
}
void append_session_file_line(std::string& out, const store::ChatMessageRecord& record) {
  append_tagged_line(out, "message", record);
}
void append_session_file_line(std::string& out, const store::ChatSessionContextRecord& record) {
  append_tagged_line(out, "context", record);
}
void append_session_file_line(std::string& out, const SessionTranscriptRecord& record) {
  append_tagged_line(out, "transcript", record);
}
void append_session_file_line(std::string& out, const SessionCheckpointRecord& record) {
  append_tagged_line(out, "checkpoint", record);
}
void append_session_file_line(std::string& out, const SessionToolResultRecord& record) {
  append_tagged_line(out, "toolResult", record);
}
void append_session_file_line(std::string& out, const SessionFileEntry& entry) {
  std::visit([&](const auto& record) { append_session_file_line(out, record); }, entry);
}

Result<void> write_session_file_at(const std::filesystem::path& file,
                                   const std::vector<SessionFileEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) append_session_file_line(text, entry);
  return write_session_file_text_at(file, text);
}

Result<void> write_session_file_text_at(const std::filesystem::path& file, std::string_view text) {
  std::int64_t size_change = 0;
  return write_session_file_text_at(file, text, size_change);
}

Result<void> write_session_file_text_at(const std::filesystem::path& file, std::string_view text,
                                        std::int64_t& size_change) {
  return write_session_file_pieces_at(file, {text}, text_digest(text), size_change);
}

Result<void> write_session_file_pieces_at(const std::filesystem::path& file,
                                          const std::vector<std::string_view>& pieces, std::size_t digest,
                                          std::int64_t& size_change) {
  size_change = 0;
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  if (file_still_as_written(file, digest, size)) return {};

  // One file per session and save: a disk round trip each would make a save of
  // thousands of sessions take minutes. The rename still keeps every file whole.
  forget_written_file(file);
  const std::uintmax_t old_size = file_size_or_zero(file);
  auto writer = platform::AtomicFileWriter::open(file, platform::Durability::flushed);
  if (!writer) return fail(writer.error());
  for (std::string_view piece : pieces) {
    if (auto written = writer->write(piece); !written) return written;
  }
  if (auto committed = writer->commit(); !committed) return committed;
  size_change = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(old_size);
  if (writer->written()) remember_renamed_file(file, digest, *writer->written());
  return {};
}

}  // namespace vantor::persistence
