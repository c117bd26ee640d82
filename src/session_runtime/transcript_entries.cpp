#include "session_runtime/transcript_entries.h"

#include "base/clock.h"
#include "base/json_text.h"
#include "record_io/codec.h"
#include "session_runtime/long_strings.h"
#include "session_runtime/object_text.h"

namespace vantor::session_runtime {

namespace {

// Only the kind tag of a line, read on its own so a repeated or non-text "type" is
// refused the same way as any other key.
struct TranscriptEntryKind {
  std::string type;
};
VANTOR_DECLARE_RECORD_IO(TranscriptEntryKind);

}  // namespace

}  // namespace vantor::session_runtime

namespace vantor {

VANTOR_RECORD(session_runtime::TranscriptEntryKind, "TranscriptEntryKind", required("type", &R::type));

VANTOR_RECORD(session_runtime::TranscriptMessageEntry, "TranscriptMessageEntry",
    required("entry_id", &R::entry_id), required("session_id", &R::session_id),
    required("message", &R::message), required("created_at", &R::created_at));

VANTOR_RECORD(session_runtime::TranscriptMetadataEntry, "TranscriptMetadataEntry",
    required("entry_id", &R::entry_id), required("session_id", &R::session_id), optional("title", &R::title),
    optional("tag", &R::tag), optional("git_branch", &R::git_branch),
    optional("worktree_path", &R::worktree_path), optional("pr_number", &R::pr_number),
    optional("pr_url", &R::pr_url), optional("mode", &R::mode), optional("runtime_mode", &R::runtime_mode),
    optional("protocol", &R::protocol), optional("model_name", &R::model_name),
    required("created_at", &R::created_at));

VANTOR_RECORD(session_runtime::TranscriptCompactBoundaryEntry, "TranscriptCompactBoundaryEntry",
    required("entry_id", &R::entry_id), required("session_id", &R::session_id),
    required("summary", &R::summary), required("preserved_entry_ids", &R::preserved_entry_ids),
    required("preserved_message_count", &R::preserved_message_count), required("created_at", &R::created_at));

}  // namespace vantor

namespace vantor::session_runtime {

namespace {
VANTOR_DEFINE_RECORD_IO(TranscriptEntryKind)
}  // namespace

VANTOR_DEFINE_RECORD_IO(TranscriptMessageEntry)
VANTOR_DEFINE_RECORD_IO(TranscriptMetadataEntry)
VANTOR_DEFINE_RECORD_IO(TranscriptCompactBoundaryEntry)

namespace {

constexpr std::size_t kMaxLineDepth = 128;

std::string_view kind_text(const SessionTranscriptFileEntry& entry) {
  switch (entry.index()) {
    case 0: return "message";
    case 1: return "metadata";
    default: return "compact_boundary";
  }
}

template <class R>
std::optional<SessionTranscriptFileEntry> read_kind(std::string_view line) {
  auto entry = read_object_record<R>(line, kMaxLineDepth);
  if (!entry) return std::nullopt;
  return SessionTranscriptFileEntry(std::move(*entry));
}

}  // namespace

std::string new_transcript_entry_id() { return make_id("entry"); }

namespace {

// A message entry is written straight from its values: its message may be a whole long
// answer, which is then never copied into a tree of its own.
template <class WriteMessage>
void append_message_line(std::string& out, const TranscriptMessageEntry& entry, WriteMessage&& write_message) {
  out.append(R"({"type":"message","entry_id":)");
  append_json_string(out, entry.entry_id);
  out.append(R"(,"session_id":)");
  append_json_string(out, entry.session_id);
  out.append(R"(,"message":)");
  write_message(out);
  out.append(R"(,"created_at":)");
  append_json_string(out, entry.created_at);
  out.push_back('}');
}

}  // namespace

void append_transcript_entry_line(std::string& out, const SessionTranscriptFileEntry& entry) {
  if (const auto* message = std::get_if<TranscriptMessageEntry>(&entry)) {
    append_message_line(out, *message, [&](std::string& text) { append_json_text(text, message->message); });
    return;
  }
  out.append(transcript_entry_line(entry));
}

void append_transcript_entry_line(std::string& out, SessionTranscriptFileEntry& entry) {
  if (auto* message = std::get_if<TranscriptMessageEntry>(&entry)) {
    append_message_line(out, *message,
                        [&](std::string& text) { append_json_text_sharing_long_strings(text, message->message); });
    return;
  }
  out.append(transcript_entry_line(entry));
}

bool message_reads_back_unchanged(const Json& message) {
  // The line's own object is its first level; the message stands inside it.
  return json_reads_back_unchanged(message, 1);
}

std::string transcript_entry_line(const SessionTranscriptFileEntry& entry) {
  if (std::holds_alternative<TranscriptMessageEntry>(entry)) {
    std::string line;
    append_transcript_entry_line(line, entry);
    return line;
  }
  OrderedJson line = OrderedJson::object();
  line["type"] = std::string(kind_text(entry));
  OrderedJson fields = std::visit([](const auto& kind) { return record_io::to_ordered(kind); }, entry);
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  return dump_compact(line);
}

std::optional<SessionTranscriptFileEntry> parse_transcript_entry_line(std::string_view line) {
  const std::size_t start = first_non_json_space(line);
  if (start >= line.size() || line[start] != '{') return std::nullopt;
  // The whole line, unknown keys included, must be well-formed JSON within the depth
  // limit; the typed readers below skip unknown values without counting their depth.
  if (!parse_json(line, JsonParseOptions{.max_depth = kMaxLineDepth})) return std::nullopt;
  auto kind = record_io::from_text<TranscriptEntryKind>(line, kMaxLineDepth);
  if (!kind) return std::nullopt;
  if (kind->type == "message") return read_kind<TranscriptMessageEntry>(line);
  if (kind->type == "metadata") return read_kind<TranscriptMetadataEntry>(line);
  if (kind->type == "compact_boundary") return read_kind<TranscriptCompactBoundaryEntry>(line);
  return std::nullopt;
}

}  // namespace vantor::session_runtime
