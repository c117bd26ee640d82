#include "knowledge/note_transcription.h"

#include <array>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/transcription_settings.h"
#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/json_files.h"
#include "helpers/relative_paths.h"
#include "helpers/transcription.h"
#include "knowledge/account_access.h"
#include "knowledge/meta_file_lock.h"
#include "knowledge/note_assets.h"
#include "knowledge/note_folder.h"
#include "knowledge/projection.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

struct ActiveTranscriptions {
  std::mutex mutex;
  std::set<std::string> note_ids;
};

ActiveTranscriptions& active_transcriptions() {
  static ActiveTranscriptions active;
  return active;
}

std::mutex& waits_mutex() {
  static std::mutex mutex;
  return mutex;
}

NoteTranscriptionWaits& configured_waits() {
  static NoteTranscriptionWaits waits;
  return waits;
}

NoteTranscriptionWaits current_waits() {
  std::lock_guard hold(waits_mutex());
  return configured_waits();
}

// Removes the note id from the active set when the job ends, however it ends.
class NoteTranscriptionActiveGuard {
 public:
  explicit NoteTranscriptionActiveGuard(std::string note_id) : note_id_(std::move(note_id)) {}
  ~NoteTranscriptionActiveGuard() {
    ActiveTranscriptions& active = active_transcriptions();
    std::lock_guard hold(active.mutex);
    active.note_ids.erase(note_id_);
  }
  NoteTranscriptionActiveGuard(const NoteTranscriptionActiveGuard&) = delete;
  NoteTranscriptionActiveGuard& operator=(const NoteTranscriptionActiveGuard&) = delete;

 private:
  std::string note_id_;
};

Json transcription_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Reads, changes and writes back the folder's meta.json under its lock. A folder that
// is gone (the note was deleted meanwhile) is not brought back by a status write.
template <class Change>
Result<Json> change_note_meta(const fs::path& note_folder, Change&& change) {
  const fs::path meta_file = note_folder / std::string(kNoteMetaFile);
  MetaFileLock lock(meta_file);
  std::error_code error;
  if (!fs::is_directory(note_folder, error)) {
    return fail(error ? error.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  Json meta = helpers::read_json_value_or(meta_file, Json::object());
  change(meta);
  if (auto written = write_json_file_atomically(meta_file, meta); !written) return fail(written.error());
  return meta;
}

std::optional<std::string> meta_status(const Json& meta) {
  if (!meta.is_object()) return std::nullopt;
  auto found = meta.find("transcriptionStatus");
  if (found == meta.end()) found = meta.find("transcription_status");
  if (found == meta.end() || !found->is_string()) return std::nullopt;
  const std::string_view text = trim_text(found->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string upload_mime_type(std::string_view extension) {
  static constexpr std::array<std::string_view, 6> kAudio = {"mp3", "wav", "m4a", "aac", "ogg", "flac"};
  for (std::string_view audio : kAudio) {
    if (extension == audio) return "audio/*";
  }
  return "video/*";
}

void run_note_transcription_job(const state::AppHandle& app, AppState& state, const std::string& note_id,
                                const std::string& title, const std::string& source, const fs::path& folder) {
  const NoteTranscriptionWaits waits = current_waits();
  append_debug_log_state(state, fmt::format("[Vantor note] background transcription start: noteId={} title={} source={}",
                                            note_id, title, source));
  std::optional<std::string> last_error;
  std::string final_error;
  std::uint64_t attempt = 1;
  for (;; ++attempt) {
    auto processing = write_note_transcription_attempt_meta_status(folder, "processing", attempt, last_error);
    if (processing) processing = emit_note_transcription_event(app, state, note_id, "processing", false, std::nullopt);
    if (!processing) {
      append_debug_log_state(state, fmt::format("[Vantor note] failed to write processing state: noteId={} attempt={} error={}",
                                                note_id, attempt, processing.error()));
    }
    Result<void> outcome = [&]() -> Result<void> {
      auto transcript = transcribe_note_media_source(state, note_id, source);
      if (!transcript) return fail(transcript.error());
      auto persisted = persist_note_transcript(&app, state, note_id, *transcript);
      if (!persisted) return fail(persisted.error());
      // A note deleted meanwhile answers without storing anything: that ends the job.
      if (persisted->value("success", false) != true) {
        return fail(ErrorKind::not_found, persisted->value("error", std::string("笔记不存在")));
      }
      // The transcript is saved, and its meta file says so already: a status line that
      // cannot be written now (a full disk) is no reason to ask the service again and
      // replace the transcript with another one.
      if (auto status = write_note_transcription_meta_status(folder, "completed", std::string(kNoteTranscriptFile),
                                                            std::nullopt);
          !status) {
        append_debug_log_state(state, fmt::format("[Vantor note] transcript saved, its status not: noteId={} error={}",
                                                  note_id, status.error()));
      }
      return {};
    }();
    if (outcome) {
      append_debug_log_state(state, fmt::format("[Vantor note] background transcription completed: noteId={} attempt={}",
                                                note_id, attempt));
      return;
    }
    const Error& error = outcome.error();
    append_debug_log_state(state, fmt::format("[Vantor note] background transcription attempt failed: noteId={} attempt={}/{} error={}",
                                              note_id, attempt, kNoteTranscriptionMaxAttempts, error));
    if (attempt >= kNoteTranscriptionMaxAttempts) {
      final_error = fmt::format("自动转录连续 {} 次失败：{}", kNoteTranscriptionMaxAttempts, error.message());
      break;
    }
    if (!should_retry_note_transcription_error(error)) {
      final_error = error.message();
      break;
    }
    last_error = error.message();
    base::sleep_for(attempt == 1 ? waits.before_second : waits.before_third);
  }
  (void)write_note_transcription_attempt_meta_status(folder, "failed", attempt, final_error);
  Json meta = helpers::read_json_value_or(folder / std::string(kNoteMetaFile), Json{{"id", note_id}});
  (void)sync_transcription_to_accounts(state, note_id, meta, std::nullopt, final_error);
  (void)emit_note_transcription_event(app, state, note_id, "failed", false, final_error);
  append_debug_log_state(state, fmt::format("[Vantor note] background transcription failed: noteId={} attempts={} error={}",
                                            note_id, attempt, final_error));
}

}  // namespace

void set_note_transcription_waits(NoteTranscriptionWaits waits) {
  std::lock_guard hold(waits_mutex());
  configured_waits() = waits;
}

bool should_auto_transcribe_knowledge_video(const std::optional<std::string>& transcript,
                                            const std::optional<std::string>& video_source,
                                            const std::optional<std::string>& existing_transcript_file,
                                            const std::optional<std::string>& existing_status, bool has_app) {
  if (transcript && !is_blank(*transcript)) return false;
  if (!video_source || is_blank(*video_source)) return false;
  if (!has_app || existing_transcript_file) return false;
  return !existing_status || *existing_status != "processing";
}

std::optional<std::string> note_transcript_file_from_meta(const Json& meta) {
  if (!meta.is_object()) return std::nullopt;
  auto file = meta.find("transcriptFile");
  if (file == meta.end()) file = meta.find("transcript_file");
  if (file != meta.end() && file->is_string()) {
    const std::string_view text = trim_text(file->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  auto inline_text = meta.find("transcript");
  if (inline_text != meta.end() && inline_text->is_string() && !is_blank(inline_text->get_ref<const std::string&>())) {
    return std::string(kNoteTranscriptFile);
  }
  return std::nullopt;
}

bool should_retry_note_transcription_error(const Error& error) {
  if (trim_text(error.message()).empty()) return false;
  // No service to ask, no source or note to transcribe: another attempt finds the same.
  if (error.is(ErrorKind::unconfigured) || error.is(ErrorKind::not_found)) return false;
  // Nor when the service itself says it has no such file.
  const auto& said = error.facts().provider_message;
  return !said || ascii_lower(*said).find("source file not found") == std::string::npos;
}

Result<void> write_note_transcription_attempt_meta_status(const fs::path& note_folder, std::string_view status,
                                                          std::uint64_t attempt,
                                                          const std::optional<std::string>& last_error) {
  auto changed = change_note_meta(note_folder, [&](Json& meta) {
    if (!meta.is_object()) meta = Json::object();
    meta["transcriptionStatus"] = status;
    meta["transcriptionAttempt"] = attempt;
    meta["transcriptionMaxAttempts"] = kNoteTranscriptionMaxAttempts;
    meta["lastTranscriptionAttemptAt"] = now_iso();
    meta["transcriptionError"] = transcription_text_or_null(last_error);
    if (status == "processing") meta["transcriptionRetryable"] = true;
    if (status == "failed") meta["transcriptionRetryable"] = false;
  });
  if (!changed) return fail(changed.error());
  return {};
}

Result<void> write_note_transcription_meta_status(const fs::path& note_folder, std::string_view status,
                                                  const std::optional<std::string>& transcript_file,
                                                  const std::optional<std::string>& error) {
  auto changed = change_note_meta(note_folder, [&](Json& meta) {
    if (!meta.is_object()) meta = Json::object();
    Json present = meta.contains("transcriptFile") ? meta["transcriptFile"] : Json(nullptr);
    meta["transcriptionStatus"] = status;
    meta["transcriptFile"] = transcript_file ? Json(*transcript_file) : present;
    meta["transcriptionError"] = transcription_text_or_null(error);
  });
  if (!changed) return fail(changed.error());
  return {};
}

Result<void> emit_note_transcription_event(const state::AppHandle& app, AppState& state, std::string_view note_id,
                                           std::string_view status, bool has_transcript,
                                           const std::optional<std::string>& error) {
  Json payload = {{"hasTranscript", has_transcript},
                  {"noteId", note_id},
                  {"transcriptionError", transcription_text_or_null(error)},
                  {"transcriptionStatus", status}};
  return refresh_knowledge_projection_and_emit(&app, state, KnowledgeEvent{"knowledge:note-updated", std::move(payload)});
}

void spawn_note_transcription_processing(const state::AppHandle& app, std::string note_id, std::string title,
                                         std::string source, std::string note_folder) {
  // The application's own handle is kept alive by the job; any other handle (a test's)
  // must outlive it.
  std::shared_ptr<const state::AppHandle> kept = state::shared_app_handle(app);
  const state::AppHandle* handle = kept ? kept.get() : &app;
  AppState* state = state::managed_state(*handle);
  if (state == nullptr) return;
  bool accepted = false;
  {
    ActiveTranscriptions& active = active_transcriptions();
    std::lock_guard hold(active.mutex);
    accepted = active.note_ids.insert(note_id).second;
  }
  if (!accepted) {
    append_debug_log_state(*state, fmt::format("[Vantor note] background transcription already active: noteId={}", note_id));
    return;
  }
  auto guard = std::make_shared<NoteTranscriptionActiveGuard>(note_id);
  base::post_blocking([kept, handle, state, guard, note_id = std::move(note_id), title = std::move(title),
                          source = std::move(source), folder = fs::path(std::move(note_folder))] {
    run_note_transcription_job(*handle, *state, note_id, title, source, folder);
  });
}

Result<Json> resume_pending_note_transcriptions(const state::AppHandle& app, AppState& state,
                                                std::string_view reason) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  struct Candidate {
    std::string id;
    std::string title;
    std::string source;
    std::string folder;
    std::optional<std::string> status;
  };
  auto candidates = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<Candidate> found;
    for (const store::KnowledgeNoteRecord& note : store.knowledge_notes) {
      if (!note.folder_path) continue;
      if (note.transcript && !is_blank(*note.transcript)) continue;
      const std::optional<std::string>& source = note.video ? note.video : note.video_url;
      if (!source || is_blank(*source)) continue;
      found.push_back({note.id, note.title, std::string(trim_text(*source)), *note.folder_path, note.transcription_status});
    }
    return found;
  });
  if (!candidates) return fail(candidates.error());
  std::int64_t scheduled = 0;
  for (Candidate& candidate : *candidates) {
    const Json meta = helpers::read_json_value_or(fs::path(candidate.folder) / std::string(kNoteMetaFile), Json::object());
    if (note_transcript_file_from_meta(meta)) continue;
    std::string status = meta_status(meta).value_or(candidate.status ? std::string(trim_text(*candidate.status)) : "");
    bool retryable = status == "processing";
    std::uint64_t attempt = 0;
    if (meta.is_object()) {
      if (auto flag = meta.find("transcriptionRetryable"); flag != meta.end() && flag->is_boolean()) retryable = flag->get<bool>();
      if (auto count = meta.find("transcriptionAttempt"); count != meta.end() && count->is_number_unsigned()) {
        attempt = count->get<std::uint64_t>();
      }
    }
    const bool restart = (status == "failed" && retryable && attempt < kNoteTranscriptionMaxAttempts) ||
                         (status == "processing" && attempt <= 2);
    if (!restart) continue;
    append_debug_log_state(state, fmt::format("[Vantor note] resume pending transcription: noteId={} reason={} status={} attempt={}",
                                              candidate.id, reason, status, attempt));
    spawn_note_transcription_processing(app, candidate.id, candidate.title, candidate.source, candidate.folder);
    ++scheduled;
  }
  return Json{{"scheduled", scheduled}, {"success", true}};
}

Result<std::string> transcribe_note_media_source(AppState& state, std::string_view note_id, std::string_view source) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  std::optional<ai_model_manager::TranscriptionSettings> service =
      ai_model_manager::resolve_transcription_settings(*settings);
  if (!service) return fail(ErrorKind::unconfigured, "未配置音频转写接口，请先在设置中填写 transcription endpoint/model");
  const std::string_view trimmed = trim_text(source);
  if (trimmed.empty()) return fail(ErrorKind::not_found, "缺少可转录的视频来源");
  const std::string extension = asset_extension_from_url_or_path(trimmed).value_or("bin");
  const std::string mime = upload_mime_type(extension);
  auto root = workspace::store_root(state);
  if (!root) return fail(root.error());
  const fs::path tmp = *root / "tmp";
  std::error_code error;
  fs::create_directories(tmp, error);
  if (error) return fail(error.message());

  fs::path upload;
  bool downloaded = false;
  const std::string not_found = fmt::format("未找到可用的视频源: {}", trimmed);
  if (auto local = workspace::resolve_local_path(trimmed); local && fs::exists(*local, error)) {
    // Only audio or video is sent: a note must not hand any file it names to a service.
    if (!local_file_fits_media_kind(*local, "video")) return fail(ErrorKind::not_found, not_found);
    upload = *local;
  } else if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    // Each call has a name of its own, so two jobs never write into one file.
    upload = tmp / fmt::format("knowledge-{}-{}-media.{}", helpers::slug_from_relative_path(note_id), unique_ms(),
                               extension);
    if (auto fetched = download_to_file(trimmed, upload); !fetched) return fail(fetched.error());
    downloaded = true;
  } else {
    return fail(ErrorKind::not_found, not_found);
  }
  const NoteTranscriptionWaits waits = current_waits();
  auto transcript = helpers::run_transcription_with_pause(
      service->endpoint, service->api_key, service->model, upload, mime, std::nullopt, std::nullopt,
      [&](std::chrono::seconds pause) { base::sleep_for(waits.service_second * pause.count()); });
  if (!transcript) return fail(transcript.error());
  if (downloaded) fs::remove(upload, error);
  return std::move(*transcript);
}

Result<Json> persist_note_transcript(const state::AppHandle* app, AppState& state, std::string_view note_id,
                                     std::string_view transcript) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  auto note = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::KnowledgeNoteRecord> {
    for (const store::KnowledgeNoteRecord& record : store.knowledge_notes) {
      if (record.id == note_id) return record;
    }
    return std::nullopt;
  });
  if (!note) return fail(note.error());
  if (!*note) return Json{{"error", "笔记不存在"}, {"success", false}};
  const Json event = {{"hasTranscript", true}, {"noteId", note_id}, {"transcriptionStatus", "completed"}};

  if ((*note)->folder_path) {
    const fs::path folder((*note)->folder_path.value());
    // The transcript and the meta file that names it are one change: when the meta file
    // cannot be written (a full disk), the note keeps the transcript it had, or none.
    const fs::path transcript_file = folder / std::string(kNoteTranscriptFile);
    auto kept = platform::KeptFileVersions::keep(std::span(&transcript_file, 1));
    if (!kept) return fail(kept.error());
    if (auto written = write_text_file_atomically(transcript_file, transcript); !written) {
      return fail(written.error());
    }
    auto meta = change_note_meta(folder, [](Json& value) {
      if (!value.is_object()) return;
      value["transcriptFile"] = kNoteTranscriptFile;
      value["transcriptionStatus"] = "completed";
    });
    if (!meta) {
      (void)kept->put_back();
      return fail(meta.error());
    }
    if (auto refreshed = refresh_knowledge_projection_and_emit(app, state, KnowledgeEvent{"knowledge:note-updated", event});
        !refreshed) {
      return fail(refreshed.error());
    }
    (void)sync_transcription_to_accounts(state, note_id, *meta, std::string(transcript), std::nullopt);
    return Json{{"success", true}, {"transcript", transcript}};
  }

  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (store::KnowledgeNoteRecord& record : store.knowledge_notes) {
      if (record.id != note_id) continue;
      record.transcript = std::string(transcript);
      record.transcription_status = "completed";
      break;
    }
  });
  if (!stored) return fail(stored.error());
  if (app) {
    state::emit_best_effort(*app, "knowledge:note-updated", event);
    state::emit_best_effort(*app, "knowledge:changed", Json{{"at", now_iso()}});
  }
  (void)sync_transcription_to_accounts(state, note_id, Json{{"id", note_id}}, std::string(transcript), std::nullopt);
  return Json{{"legacyFallback", true}, {"success", true}, {"transcript", transcript}};
}

}  // namespace vantor::knowledge
