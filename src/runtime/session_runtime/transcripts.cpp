#include "runtime/session_runtime/transcripts.h"

#include "base/text_helpers.h"
#include "runtime/session_runtime/runtime_files.h"
#include "runtime/session_runtime/storage_names.h"
#include "workspace/workspace.h"

namespace vantor::runtime::session_runtime {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTranscriptFolder = "session-transcripts";
}  // namespace

Result<fs::path> session_transcript_dir(const AppState& state) {
  auto root = store_root(state);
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
  return parse_transcript_text(**text);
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

}  // namespace vantor::runtime::session_runtime
