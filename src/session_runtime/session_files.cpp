#include "session_runtime/session_files.h"

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "persistence/store_save.h"
#include "session_runtime/bundles.h"
#include "persistence/record_journal.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/transcript_index.h"
#include "session_runtime/transcripts.h"

namespace vantor::session_runtime {

namespace {

// Names each save of a message list, so that the next save of the same list can tell
// whether the files were last written from it.
std::uint64_t next_save_revision() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::string resolved_or_passed(const AppState& state, std::string_view session_id) {
  auto resolved = resolve_session_id_or_latest(state, session_id);
  return resolved ? *resolved : std::string(session_id);
}

}  // namespace

bool runtime_messages_equal(const Json& a, const Json& b) {
  using Kind = Json::value_t;
  const bool a_integer = a.is_number_integer();
  const bool b_integer = b.is_number_integer();
  if (a_integer || b_integer) {
    if (!a_integer || !b_integer) return false;
    const bool a_negative = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool b_negative = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (a_negative != b_negative) return false;
    if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Kind::number_float:
      return a.get<double>() == b.get<double>();
    case Kind::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!runtime_messages_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Kind::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !runtime_messages_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

Result<void> save_session_bundle_messages(const AppState& state, std::string_view session_id,
                                          std::string_view protocol, std::string_view runtime_mode,
                                          std::optional<std::string> model_name,
                                          const std::vector<Json>& messages, SavedMessageList* saved,
                                          BundleSync sync) {
  return save_session_bundle_message_run(state, session_id, protocol, runtime_mode, std::move(model_name),
                                         MessageRun(messages), saved, sync);
}

Result<void> save_session_bundle_message_run(const AppState& state, std::string_view session_id,
                                             std::string_view protocol, std::string_view runtime_mode,
                                             std::optional<std::string> model_name, MessageRun messages,
                                             SavedMessageList* saved, BundleSync sync) {
  // A transcript still to be written for an earlier save goes before this one's lines
  // (its failure is that save's).
  (void)persistence::finish_handed_work();
  const std::string id = resolved_or_passed(state, session_id);
  const std::uint64_t revision = next_save_revision();
  const std::uint64_t known_revision = saved ? saved->revision : 0;
  const std::size_t known_count = saved ? std::min(saved->count, messages.size()) : 0;
  if (saved) *saved = SavedMessageList{};
  auto updated_at = save_session_runtime_bundle_message_run(state, id, protocol, runtime_mode, model_name, messages,
                                                            revision, known_revision, known_count, sync);
  if (!updated_at) return fail(updated_at.error());
  const auto message_count = static_cast<std::int64_t>(messages.size());

  auto transcript = TranscriptWriter::open(state, id);
  if (!transcript) return fail(transcript.error());
  const bool has_compaction = transcript->facts().has_compaction;
  const std::vector<Json>& stored = transcript->facts().messages;
  // Leading stored messages that equal the vouched ones of the caller's list need no
  // comparing; the first difference is then found past them as it would be from the start.
  std::size_t common = 0;
  if (known_revision != 0 && transcript->list_revision() == known_revision) {
    common = std::min({transcript->list_matched(), known_count, stored.size()});
  }
  while (common < stored.size() && common < messages.size() &&
         runtime_messages_equal(stored[common], messages[common])) {
    ++common;
  }
  const std::size_t stored_count = stored.size();
  // The new messages and the metadata entry go out in one append.
  std::vector<SessionTranscriptFileEntry> appended;
  appended.reserve(messages.size() - common + 1);
  for (std::size_t i = common; i < messages.size(); ++i) {
    appended.push_back(TranscriptMessageEntry{.entry_id = new_transcript_entry_id(),
                                              .session_id = id,
                                              .message = messages[i],
                                              .created_at = now_iso()});
  }

  auto snapshot = session_transcript_metadata_snapshot(
      state, id, runtime_mode, protocol, model_name, message_count, *updated_at,
      session_bundle_summary_from_run(messages));
  if (!snapshot) {
    if (auto written = transcript->append_all(std::move(appended)); !written) return written;
    transcript->close();
    return fail(snapshot.error());
  }

  appended.push_back(TranscriptMetadataEntry{
      .entry_id = new_transcript_entry_id(),
      .session_id = id,
      .title = snapshot->title,
      .tag = snapshot->tag,
      .git_branch = snapshot->git_branch,
      .worktree_path = snapshot->worktree_path,
      .pr_number = snapshot->pr_number,
      .pr_url = snapshot->pr_url,
      .mode = snapshot->mode,
      .runtime_mode = snapshot->runtime_mode,
      .protocol = snapshot->protocol,
      .model_name = snapshot->model_name,
      .created_at = now_iso(),
  });
  // The facts then hold the stored messages up to `common` and then the appended ones:
  // all of them equal `messages` when nothing stored was passed over.
  const std::size_t matched = stored_count == common ? messages.size() : common;
  snapshot->has_compaction = has_compaction;
  auto write_transcript = [&state, revision, matched, transcript = std::move(*transcript),
                           appended = std::move(appended), entry = std::move(*snapshot)]() mutable -> Result<void> {
    if (auto written = transcript.append_all(std::move(appended)); !written) return written;
    transcript.mark_list(revision, matched);
    transcript.close();
    return update_session_transcript_index(state, std::move(entry));
  };
  if (sync == BundleSync::with_store_save) {
    // Neither file is synced: they are written while the store save that follows waits
    // for its syncs, which then start the sooner.
    persistence::finish_with_next_save(std::move(write_transcript));
    if (saved) *saved = SavedMessageList{revision, messages.size()};
    return {};
  }
  if (auto written = write_transcript(); !written) return written;
  if (saved) *saved = SavedMessageList{revision, messages.size()};
  return {};
}

Result<void> remove_session_bundle(const AppState& state, std::string_view session_id) {
  // A transcript still to be written would come back after its removal.
  (void)persistence::finish_handed_work();
  const std::string id = resolved_or_passed(state, session_id);
  // Nor may the sync of a turn's unsynced records, should it fail after the removal,
  // write the bundle whole again.
  (void)finish_bundle_journal_sync(state, id);
  auto bundle_path = session_runtime_bundle_path(state, id);
  if (!bundle_path) return fail(bundle_path.error());
  auto transcript_path = session_transcript_path(state, id);
  if (!transcript_path) return fail(transcript_path.error());

  if (auto deleted = delete_file(*bundle_path, true); !deleted) return deleted;
  // A journal left without its bundle would extend nothing; it goes with it.
  (void)delete_file(persistence::record_journal_path(*bundle_path), true);
  if (auto dropped = remove_session_bundle_meta(state, id); !dropped) return dropped;
  (void)delete_file(*transcript_path, true);
  forget_transcript_facts(*transcript_path);
  (void)remove_session_transcript_meta(state, id);
  return {};
}

Result<void> duplicate_session_bundle(const AppState& state, std::string_view source_session_id,
                                      std::string_view new_session_id) {
  auto source = load_session_runtime_bundle(state, source_session_id);
  if (!source) return fail(source.error());
  if (!source->has_value()) return {};

  SessionRuntimeBundle copy = std::move(**source);
  copy.session_id = std::string(new_session_id);
  copy.created_at = now_iso();
  copy.updated_at = now_iso();
  if (auto persisted = persist_session_runtime_bundle(state, copy); !persisted) return persisted;

  (void)persistence::finish_handed_work();
  auto entries = load_transcript_entries(state, source_session_id);
  if (!entries) return fail(entries.error());
  for (auto& entry : *entries) {
    std::visit(
        [&](auto& kind) {
          kind.entry_id = new_transcript_entry_id();
          kind.session_id = std::string(new_session_id);
          if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, TranscriptCompactBoundaryEntry>) {
            kind.preserved_entry_ids.clear();
          }
        },
        entry);
    if (auto written = append_transcript_entry(state, new_session_id, entry); !written) return written;
  }

  auto snapshot = session_transcript_metadata_snapshot(
      state, new_session_id, copy.runtime_mode, copy.protocol, copy.model_name, copy.message_count,
      copy.updated_at, session_bundle_summary_from_messages(copy.messages));
  if (!snapshot) return fail(snapshot.error());
  return update_session_transcript_index(state, std::move(*snapshot));
}

}  // namespace vantor::session_runtime
