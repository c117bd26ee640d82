#include "session_runtime/transcripts.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/async.h"
#include "base/fnv1a.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "platform/damaged_file.h"
#include "persistence/written_files.h"
#include "session_runtime/kept_entries.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/storage_names.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::session_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTranscriptFolder = "session-transcripts";
// Facts are kept for this many transcripts at most: each holds the session's messages.
constexpr std::size_t kKeptTranscriptFacts = 8;
// And for this many bytes of transcript files together, the facts of the last writer
// kept whatever their size: a few long answers would otherwise hold their texts here
// long after their turns.
constexpr std::uintmax_t kKeptTranscriptBytes = std::uintmax_t{2} << 20;

struct KeptFacts {
  TranscriptFacts facts;
  std::uintmax_t size = 0;
  std::uint64_t list_revision = 0;
  std::size_t list_matched = 0;
  std::uint64_t kept_order = 0;  // the oldest goes first
};

// Never destroyed: a background save may still write while the process exits.
std::mutex kept_facts_lock;
std::unordered_map<std::string, KeptFacts>& kept_facts() {
  static auto* facts = new std::unordered_map<std::string, KeptFacts>;
  return *facts;
}
std::uint64_t kept_so_far = 0;  // the last `kept_order` given

// The transcripts being read ahead, by path, under the same lock: a writer that reads
// the file itself meanwhile takes its path out, and the read ahead then keeps nothing.
std::unordered_set<std::string>& reading_ahead() {
  static auto* paths = new std::unordered_set<std::string>;
  return *paths;
}

void add_to_facts(TranscriptFacts& facts, SessionTranscriptFileEntry&& entry) {
  if (auto* message = std::get_if<TranscriptMessageEntry>(&entry)) {
    facts.messages.push_back(std::move(message->message));
  } else if (std::holds_alternative<TranscriptCompactBoundaryEntry>(entry)) {
    facts.has_compaction = true;
  }
}

void add_to_facts(TranscriptFacts& facts, std::vector<SessionTranscriptFileEntry>&& entries) {
  for (auto& entry : entries) add_to_facts(facts, std::move(entry));
}

// Whether a line that gave no entry is damaged: not UTF-8, not a JSON object, or of a
// kind this version reads that does not read. A kind it does not know is a later
// version's, and no damage.
bool damaged_line(std::string_view line) {
  if (!is_valid_utf8(line)) return true;
  auto parsed = parse_json(line, JsonParseOptions{.max_depth = 128});
  if (!parsed || !parsed->is_object()) return true;
  auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string()) return true;
  const std::string& kind = type->get_ref<const std::string&>();
  return kind == "message" || kind == "metadata" || kind == "compact_boundary";
}

// The damaged lines already told, by transcript path (hashes of their text): every
// resume and open of a session reads its transcript again, and the same damage is told
// once. Never destroyed, as the facts above.
std::mutex told_lock;
std::unordered_map<std::string, std::unordered_set<std::uint64_t>>& told_lines() {
  static auto* told = new std::unordered_map<std::string, std::unordered_set<std::uint64_t>>;
  return *told;
}

// Reads a transcript's entries; damaged lines are skipped, and the first time a line
// is found damaged the file is copied aside (it stays in use: later lines are appended
// to it) and the damage is told. A last line without its line break may still be
// being written, and counts only once a line follows it.
std::vector<SessionTranscriptFileEntry> read_transcript_file_text(const fs::path& path, std::string_view text) {
  std::vector<SessionTranscriptFileEntry> entries;
  std::vector<std::uint64_t> damaged;
  std::string first_damage;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool complete = end != std::string_view::npos;
    if (!complete) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (is_blank(line)) continue;
    if (is_valid_utf8(line)) {
      if (auto entry = parse_transcript_entry_line(line)) {
        entries.push_back(std::move(*entry));
        continue;
      }
    }
    if (!complete || !damaged_line(line)) continue;
    if (damaged.empty()) first_damage = is_valid_utf8(line) ? "not a transcript entry" : "not UTF-8";
    damaged.push_back(fnv1a_64(line));
  }
  if (damaged.empty()) return entries;
  bool fresh = false;
  {
    std::lock_guard guard(told_lock);
    auto& told = told_lines()[path.string()];
    for (const std::uint64_t line : damaged) fresh = told.insert(line).second || fresh;
  }
  if (fresh) {
    platform::set_aside_and_report(
        path, platform::SetAside::copy,
        fmt::format("{} transcript line{} could not be read (first: {})", damaged.size(),
                    damaged.size() == 1 ? "" : "s", first_damage),
        fmt::format("kept the {} entr{} that could be read", entries.size(), entries.size() == 1 ? "y" : "ies"));
  }
  return entries;
}

}  // namespace

Result<fs::path> session_transcript_dir(const AppState& state) {
  auto root = workspace::store_root(state);
  if (!root) return fail(root.error());
  return ensure_folder(*root / kTranscriptFolder);
}

Result<fs::path> session_transcript_path(const AppState& state, std::string_view session_id) {
  auto folder = session_transcript_dir(state);
  if (!folder) return fail(folder.error());
  return resolve_storage_file_path(*folder, session_id, "jsonl");
}

Result<void> append_transcript_entry(const AppState& state, std::string_view session_id,
                                     const SessionTranscriptFileEntry& entry) {
  auto path = session_transcript_path(state, session_id);
  if (!path) return fail(path.error());
  return append_file_line(*path, transcript_entry_line(entry));
}

Result<std::vector<SessionTranscriptFileEntry>> load_transcript_entries(const AppState& state,
                                                                        std::string_view session_id) {
  auto path = session_transcript_path(state, session_id);
  if (!path) return fail(path.error());
  // Bytes that are not UTF-8 (a line cut inside a character) spoil only their line.
  auto text = read_file_or_missing(*path);
  if (!text) return fail(text.error());
  if (!text->has_value()) return std::vector<SessionTranscriptFileEntry>{};
  return read_transcript_file_text(*path, **text);
}

Result<TranscriptWriter> TranscriptWriter::open(const AppState& state, std::string_view session_id) {
  TranscriptWriter writer;
  // Facts are kept only for a file that was written, so their path is the one the
  // folder would give, and a file still as written means the folder is there: the
  // folders are made only when the file must be read.
  std::optional<fs::path> kept_path =
      unmade_storage_file_path(state.store_file_path(), kTranscriptFolder, session_id, "jsonl");
  if (kept_path) {
    // Taken out, not copied: a concurrent writer of the same session reads the file.
    std::lock_guard lock(kept_facts_lock);
    auto kept = kept_facts().find(kept_path->string());
    if (kept != kept_facts().end()) {
      KeptFacts taken = std::move(kept->second);
      kept_facts().erase(kept);
      if (persistence::file_untouched_since_written(*kept_path, taken.size)) {
        writer.path_ = std::move(*kept_path);
        writer.facts_ = std::move(taken.facts);
        writer.size_ = taken.size;
        writer.list_revision_ = taken.list_revision;
        writer.list_matched_ = taken.list_matched;
        return writer;
      }
    }
  }
  auto path = session_transcript_path(state, session_id);
  if (!path) return fail(path.error());
  {
    std::lock_guard lock(kept_facts_lock);
    reading_ahead().erase(path->string());
  }
  writer.path_ = std::move(*path);
  writer.read_from_file_ = true;
  auto text = read_file_or_missing(writer.path_);
  if (!text) return fail(text.error());
  if (text->has_value()) {
    writer.size_ = (*text)->size();
    writer.ends_with_line_feed_ = (*text)->empty() || (*text)->back() == '\n';
    add_to_facts(writer.facts_, read_transcript_file_text(writer.path_, **text));
  }
  return writer;
}

Result<void> TranscriptWriter::append(const SessionTranscriptFileEntry& entry) {
  std::vector<SessionTranscriptFileEntry> entries;
  entries.push_back(entry);
  return append_all(std::move(entries));
}

Result<void> TranscriptWriter::append_all(std::vector<SessionTranscriptFileEntry>&& entries) {
  if (entries.empty()) return {};
  std::string line;
  std::vector<std::size_t> line_ends;
  line_ends.reserve(entries.size());
  for (auto& entry : entries) {
    if (!line.empty()) line.push_back('\n');
    append_transcript_entry_line(line, entry);
    line_ends.push_back(line.size());
  }
  auto written = append_file_line(path_, line);
  if (!written) {
    facts_valid_ = false;
    return written;
  }
  size_ += line.size() + 1 + (ends_with_line_feed_ ? 0 : 1);
  ends_with_line_feed_ = true;
  // The facts gain what a reader of these lines gets: the entries themselves, taken
  // over rather than read back, unless a message's line reads back as something else
  // (then that line is read as a reader reads it).
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    const std::string_view own_line = std::string_view(line).substr(line_start, line_ends[i] - line_start);
    line_start = line_ends[i] + 1;
    if (auto* message = std::get_if<TranscriptMessageEntry>(&entry);
        message && !message_reads_back_unchanged(message->message)) {
      add_to_facts(facts_, parse_transcript_text(own_line));
      continue;
    }
    add_to_facts(facts_, std::move(entry));
  }
  list_revision_ = 0;
  list_matched_ = 0;
  return {};
}

void TranscriptWriter::close() {
  if (!facts_valid_) return;
  // Someone else's line between our read and our appends shows as a size of its own.
  persistence::remember_file_identity(path_);
  if (!persistence::file_untouched_since_written(path_, size_)) return;
  std::lock_guard lock(kept_facts_lock);
  auto& kept = kept_facts();
  kept.erase(path_.string());
  make_room_for(kept, kKeptTranscriptFacts, kKeptTranscriptBytes, size_,
                [](const KeptFacts& other) { return other.size; });
  kept.emplace(path_.string(), KeptFacts{std::move(facts_), size_, list_revision_, list_matched_, ++kept_so_far});
  facts_valid_ = false;
}

namespace {

// The facts of the whole file as `open` reads them, when every line of it is an entry
// (a damaged one is left to `open`, which tells of it) and its last line is whole;
// remembered as read only while the file still stands as it did before the read, so
// that a change during the read or after it never gives them to a writer.
std::optional<KeptFacts> read_facts_whole(const fs::path& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  auto text = read_file_or_missing(path);
  if (!text || !text->has_value()) return std::nullopt;
  const std::string& bytes = **text;
  if (bytes.size() != static_cast<std::size_t>(before.st_size) || (!bytes.empty() && bytes.back() != '\n')) {
    return std::nullopt;
  }
  KeptFacts kept;
  kept.size = bytes.size();
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    if (!is_valid_utf8(line)) return std::nullopt;
    auto entry = parse_transcript_entry_line(line);
    if (!entry) return std::nullopt;
    add_to_facts(kept.facts, std::move(*entry));
  }
  if (!persistence::remember_read_file(path, 0, before)) return std::nullopt;
  return kept;
}

void keep_facts_read_ahead(const fs::path& path) {
  std::optional<KeptFacts> read = read_facts_whole(path);
  std::lock_guard lock(kept_facts_lock);
  const bool still_wanted = reading_ahead().erase(path.string()) > 0;
  auto& kept = kept_facts();
  if (!read || !still_wanted || kept.contains(path.string())) return;
  make_room_for(kept, kKeptTranscriptFacts, kKeptTranscriptBytes, read->size,
                [](const KeptFacts& other) { return other.size; });
  read->kept_order = ++kept_so_far;
  kept.emplace(path.string(), std::move(*read));
}

}  // namespace

void read_transcript_facts_ahead(const AppState& state, std::string_view session_id) {
  static std::mutex asked_lock;
  static auto* asked = new std::unordered_set<std::string>;
  {
    std::lock_guard lock(asked_lock);
    if (!asked->insert(std::string(session_id)).second) return;
  }
  std::optional<fs::path> path =
      unmade_storage_file_path(state.store_file_path(), kTranscriptFolder, session_id, "jsonl");
  if (!path) return;
  {
    std::lock_guard lock(kept_facts_lock);
    if (kept_facts().contains(path->string()) || !reading_ahead().insert(path->string()).second) return;
  }
  try {
    base::post_blocking([path = *path] { keep_facts_read_ahead(path); });
  } catch (const std::system_error&) {
    std::lock_guard lock(kept_facts_lock);
    reading_ahead().erase(path->string());
  }
}

void forget_transcript_facts(const std::filesystem::path& transcript_path) {
  std::lock_guard lock(kept_facts_lock);
  kept_facts().erase(transcript_path.string());
  reading_ahead().erase(transcript_path.string());
}

std::vector<SessionTranscriptFileEntry> parse_transcript_text(std::string_view text) {
  std::vector<SessionTranscriptFileEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (is_blank(line) || !is_valid_utf8(line)) continue;
    if (auto entry = parse_transcript_entry_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace vantor::session_runtime
