#include "knowledge/youtube_entries.h"

#include <map>
#include <system_error>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/relative_paths.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/entry_identity.h"
#include "knowledge/meta_file_lock.h"
#include "knowledge/projection.h"
#include "knowledge/youtube_subtitles.h"
#include "knowledge_index/mod.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/link_domain.h"
#include "workspace/loaders/readers.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSubtitleFileName = "subtitle.txt";
constexpr std::string_view kDefaultSummary = "Vantor captured this video for later migration work.";

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }


Result<std::optional<store::YoutubeVideoRecord>> find_video(const AppState& state, const std::optional<std::string>& video_id,
                                                     const std::optional<std::string>& video_url) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::YoutubeVideoRecord> {
    if (!video_id && !video_url) return std::nullopt;
    for (const store::YoutubeVideoRecord& video : store.youtube_videos) {
      if ((video_id && video.video_id == *video_id) || (video_url && video.video_url == *video_url)) return video;
    }
    return std::nullopt;
  });
}


// The known subtitle file of an existing entry: its meta.json's, else "subtitle.txt"
// when the record says it has subtitles.
std::optional<std::string> known_subtitle_file(const store::YoutubeVideoRecord& existing) {
  if (existing.folder_path) {
    if (auto meta = workspace::loaders::read_json_file(fs::path(*existing.folder_path) / "meta.json")) {
      if (auto file = youtube_subtitle_file_from_meta(*meta)) return file;
    }
  }
  if (existing.has_subtitle) return std::string(kSubtitleFileName);
  return std::nullopt;
}

}  // namespace

Result<std::optional<store::YoutubeVideoRecord>> youtube_video_by_id(const AppState& state, std::string_view id) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::YoutubeVideoRecord> {
    for (const store::YoutubeVideoRecord& video : store.youtube_videos) {
      if (video.id == id) return video;
    }
    return std::nullopt;
  });
}

std::optional<std::string> youtube_subtitle_file_from_meta(const Json& meta) {
  if (!meta.is_object()) return std::nullopt;
  auto chosen = meta.find("subtitleFile");
  if (chosen == meta.end()) chosen = meta.find("subtitle_file");
  if (chosen == meta.end() || !chosen->is_string()) return std::nullopt;
  return normalize_optional_string(chosen->get<std::string>());
}

Result<fs::path> youtube_entry_dir(const AppState& state, std::string_view entry_id) {
  Result<fs::path> knowledge = workspace::knowledge_root(state);
  if (!knowledge) return fail(knowledge.error());
  const fs::path folder = *knowledge / "youtube" / std::string(entry_id);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  return folder;
}

Result<Json> ingest_youtube_entry(const state::AppHandle* app, AppState& state, KnowledgeEntryIngestRequest request) {
  if (auto space = ensure_supported_space(state, request.space_id); !space) return fail(space.error());
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);

  const std::optional<std::string> external_id = normalize_optional_string(request.source.external_id);
  const std::optional<std::string> source_url = normalize_optional_string(request.source.source_url);
  auto existing = find_video(state, external_id, source_url);
  if (!existing) return fail(existing.error());
  if (*existing && !request.options.allow_update) {
    return Json{{"duplicate", true},
                {"entryId", (*existing)->id},
                {"kind", "youtube-video"},
                {"success", true},
                {"updated", false}};
  }
  if (!external_id) return fail("youtube-video 缺少 source.externalId / videoId");
  const std::optional<std::string> video_url = source_link_of(request.source);
  if (!video_url) return fail("youtube-video 缺少 source.sourceUrl / videoUrl");
  const std::optional<std::string> source_domain = source_domain_from_input(request.source);
  const std::optional<std::string> title = normalize_optional_string(request.content.title);
  if (!title) return fail("youtube-video 缺少 content.title");

  std::string description = normalize_optional_string(request.content.description).value_or(normalize_optional_string(request.content.text).value_or(""));
  std::string created_at;
  if (auto captured = normalize_optional_string(request.source.captured_at)) {
    created_at = *captured;
  } else if (*existing) {
    created_at = (*existing)->created_at;
  } else {
    created_at = now_iso();
  }
  std::string summary;
  if (auto given = normalize_optional_string(request.content.summary)) {
    summary = *given;
  } else if (*existing && (*existing)->summary) {
    summary = *(*existing)->summary;
  } else {
    summary = std::string(kDefaultSummary);
  }

  std::optional<std::string> entry_id;
  if (*existing) entry_id = existing_entry_id_from_record((*existing)->id, (*existing)->folder_path);
  if (!entry_id) entry_id = "youtube-" + helpers::storage_safe_file_stem(*external_id);
  Result<fs::path> folder = youtube_entry_dir(state, *entry_id);
  if (!folder) return fail(folder.error());

  const std::optional<std::string> subtitle_text = normalize_optional_string(request.content.transcript);
  const std::optional<std::string> known_file = *existing ? known_subtitle_file(**existing) : std::nullopt;
  std::optional<std::string> subtitle_file;
  {
    // The background job and retries change this file too: one writer at a time, and
    // every write replaces it whole.
    const fs::path meta_file = *folder / "meta.json";
    MetaFileLock lock(meta_file);
    if (subtitle_text) {
      if (auto written = write_text_file_atomically(*folder / std::string(kSubtitleFileName), *subtitle_text);
          !written) {
        return fail(written.error());
      }
      subtitle_file = std::string(kSubtitleFileName);
    } else {
      subtitle_file = known_file;
    }
    const Json meta{{"createdAt", created_at},
                    {"dedupeKey", optional_text(normalize_optional_string(request.options.dedupe_key))},
                    {"description", description},
                    {"hasSubtitle", subtitle_file.has_value()},
                    {"id", *entry_id},
                    {"originalTitle", *title},
                    {"sourceAppId", optional_text(normalize_optional_string(request.source.app_id))},
                    {"sourceDomain", optional_text(source_domain)},
                    {"sourceLink", *video_url},
                    {"sourcePluginId", optional_text(normalize_optional_string(request.source.plugin_id))},
                    {"status", subtitle_file ? "completed" : "processing"},
                    {"subtitleError", nullptr},
                    {"subtitleFile", optional_text(subtitle_file)},
                    {"summary", summary},
                    {"thumbnailUrl", normalize_optional_string(request.assets.thumbnail_url).value_or("")},
                    {"title", *title},
                    {"videoId", *external_id},
                    {"videoUrl", *video_url}};
    if (auto written = write_json_file_atomically(meta_file, meta); !written) return fail(written.error());
  }
  const bool processing = !subtitle_file.has_value();
  const std::string status = processing ? "processing" : "completed";

  if (auto refreshed = refresh_knowledge_projection_and_emit(
          app, state,
          KnowledgeEvent{"knowledge:new-youtube-video",
                         Json{{"noteId", *entry_id}, {"status", status}, {"title", request.content.title}}});
      !refreshed) {
    return fail(refreshed.error());
  }
  if (app != nullptr && processing) {
    spawn_youtube_subtitle_processing(*app, *entry_id, *title, *video_url, *folder);
  }
  const bool duplicate = existing->has_value();
  return Json{{"duplicate", duplicate},
              {"entryId", *entry_id},
              {"kind", "youtube-video"},
              {"requestedActions",
               {{"autoTranscribe", processing},
                {"requestedTranscribe", request.options.transcribe},
                {"summarize", request.options.summarize},
                {"transcribe", processing}}},
              {"success", true},
              {"updated", duplicate}};
}

Result<Json> save_youtube_note(const state::AppHandle& app, AppState& state, const YoutubeSavePayload& payload) {
  KnowledgeEntryIngestRequest request;
  request.kind = "youtube-video";
  request.source.app_id = "vantor";
  request.source.external_id = payload.video_id;
  request.source.source_domain = workspace::loaders::domain_from_link(payload.video_url);
  request.source.source_link = payload.video_url;
  request.source.source_url = payload.video_url;
  request.content.title = payload.title;
  request.content.description = payload.description;
  request.assets.thumbnail_url = payload.thumbnail_url;
  Result<Json> answer = ingest_entry(&app, state, std::move(request));
  if (!answer) return fail(answer.error());
  const auto flag = [&](std::string_view key) {
    auto found = answer->find(key);
    return found != answer->end() && found->is_boolean() && found->get<bool>();
  };
  const bool duplicate = flag("duplicate");
  auto entry = answer->find("entryId");
  return Json{{"duplicate", duplicate},
              {"migrated", duplicate},
              {"noteId", entry != answer->end() ? *entry : Json(nullptr)},
              {"success", flag("success")}};
}

Result<void> save_youtube_summaries(AppState& state,
                                    const std::vector<std::pair<std::string, std::string>>& summaries) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  auto folders = persistence::with_store(state, [](const store::AppStore& store) {
    std::map<std::string, std::optional<std::string>> map;
    for (const store::YoutubeVideoRecord& video : store.youtube_videos) map[video.id] = video.folder_path;
    return map;
  });
  if (!folders) return fail(folders.error());
  std::vector<std::pair<std::string, std::string>> set_aside;
  for (const auto& [id, summary] : summaries) {
    auto found = folders->find(id);
    if (found == folders->end() || !found->second) {
      set_aside.emplace_back(id, summary);
      continue;
    }
    const fs::path meta_file = fs::path(*found->second) / "meta.json";
    MetaFileLock lock(meta_file);
    Json meta = helpers::read_json_value_or(meta_file, Json::object());
    if (meta.is_object()) meta["summary"] = summary;
    if (auto written = write_json_file_atomically(meta_file, meta); !written) return fail(written.error());
  }
  if (!set_aside.empty()) {
    auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
      for (const auto& [id, summary] : set_aside) {
        for (store::YoutubeVideoRecord& video : store.youtube_videos) {
          if (video.id == id) {
            video.summary = summary;
            break;
          }
        }
      }
    });
    if (!stored) return fail(stored.error());
  }
  return refresh_knowledge_projection(state);
}

Result<Json> delete_youtube_note(const state::AppHandle& app, AppState& state, std::string_view entry_id) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  auto found = youtube_video_by_id(state, entry_id);
  if (!found) return fail(found.error());
  const std::string id(entry_id);

  std::optional<fs::path> folder;
  if (*found && (*found)->folder_path) {
    // The recorded path comes from a file anyone can edit: only a folder inside the
    // knowledge folder's "youtube" folder (links resolved) is ever removed.
    Result<fs::path> knowledge = workspace::knowledge_root(state);
    if (!knowledge) return fail(knowledge.error());
    std::error_code error;
    const fs::path root = fs::weakly_canonical(*knowledge / "youtube", error);
    const fs::path target = fs::weakly_canonical(fs::path(*(*found)->folder_path), error);
    if (!error && is_strictly_below(root, target)) folder = *(*found)->folder_path;
  }
  if (folder) {
    if (auto removed = remove_index_rows_then_files(
            app, state, (*found)->id, "youtube-delete", [&] { return remove_dir_if_exists(*folder); },
            KnowledgeEvent{"knowledge:youtube-video-updated", Json{{"noteId", id}, {"status", "deleted"}}});
        !removed) {
      return fail(removed.error());
    }
    return Json{{"success", true}};
  }

  auto removed = persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::erase_if(store.youtube_videos, [&](const store::YoutubeVideoRecord& video) { return video.id == id; });
  });
  if (!removed) return fail(removed.error());
  if (auto artifacts = knowledge_index::delete_source_artifacts_and_emit(app, state, id, "youtube-delete-legacy");
      !artifacts) {
    return fail(artifacts.error());
  }
  state::emit_best_effort(app, "knowledge:youtube-video-updated", Json{{"noteId", id}, {"status", "deleted"}});
  state::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}});
  return Json{{"legacyFallback", true}, {"success", true}};
}

}  // namespace vantor::knowledge
