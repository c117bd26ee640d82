#include "manuscripts/subtitle_transcription.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_model_manager/transcription_settings.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/transcription.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_ai_state.h"
#include "manuscripts/editor/editor_document.h"
#include "manuscripts/editor/media_sources.h"
#include "manuscripts/editor/subtitles.h"
#include "persistence/store_reads.h"
#include "persistence/written_files.h"
#include "state/app_state.h"
#include "workspace/chat_helpers.h"

namespace vantor {

VANTOR_RECORD(manuscripts::SubtitleTranscribeRequest, "SubtitleTranscribeRequest",
    optional("filePath", &R::file_path), optional("clipId", &R::clip_id), optional("itemId", &R::item_id),
    optional("track", &R::track), optional("subtitleStyle", &R::subtitle_style));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

std::int64_t clip_time_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The first element of the array whose "id" is the text `id`.
const Json* editor_element_with_id(const Json* list, std::string_view id) {
  if (list == nullptr || !list->is_array()) return nullptr;
  for (const Json& element : *list) {
    const Json* element_id = json_member(&element, "id");
    if (element_id != nullptr && element_id->is_string() && element_id->get_ref<const std::string&>() == id) {
      return &element;
    }
  }
  return nullptr;
}

std::string editor_text_member_or(const Json& value, std::string_view key, std::string_view fallback) {
  const Json* member = json_member(&value, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string(fallback);
}

// The part of the media a timeline clip shows.
struct ClipWindow {
  std::int64_t start = 0;     // where the clip sits on the timeline
  std::int64_t duration = 0;  // at least 500
  std::int64_t trim = 0;      // where in the media it begins
};

ClipWindow clip_window_of(const Json& clip) {
  ClipWindow window;
  window.start = std::max<std::int64_t>(json_whole_i64(json_member(&clip, "fromMs")).value_or(0), 0);
  window.duration = std::max<std::int64_t>(json_whole_i64(json_member(&clip, "durationMs")).value_or(4000), 500);
  window.trim = std::max<std::int64_t>(json_whole_i64(json_member(&clip, "trimInMs")).value_or(0), 0);
  return window;
}

// The cues inside the window, cut to it and moved so the window starts at 0.
std::vector<SrtSegment> cues_shown_by_clip(const std::vector<SrtSegment>& cues, const ClipWindow& window) {
  const std::int64_t window_end = clip_time_sum(window.trim, window.duration);
  std::vector<SrtSegment> kept;
  for (const SrtSegment& cue : cues) {
    const std::int64_t start = std::max(cue.start, window.trim);
    const std::int64_t end = std::min(cue.end, window_end);
    if (start >= end) continue;
    SrtSegment shifted{std::string(trim_text(cue.text)), std::max<std::int64_t>(start - window.trim, 0),
                       std::max<std::int64_t>(end - window.trim, 0)};
    if (!shifted.text.empty() && shifted.start < shifted.end) kept.push_back(std::move(shifted));
  }
  return kept;
}

// "clip 1/字" → "clip-1--.srt": every character other than an ASCII letter, digit or
// "_" becomes one "-", a multi-byte character included.
std::string subtitle_file_name(std::string_view clip_id) {
  std::string name;
  for (char c : clip_id) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (kept) {
      name.push_back(c);
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      name.push_back('-');  // continuation bytes belong to the character already replaced
    }
  }
  return name + ".srt";
}

std::string subtitle_track_id(const Json& project, const std::optional<std::string>& requested) {
  if (requested) return *requested;
  const Json* tracks = json_member(&project, "tracks");
  if (tracks != nullptr && tracks->is_array()) {
    for (const Json& track : *tracks) {
      const Json* kind = json_member(&track, "kind");
      const Json* id = json_member(&track, "id");
      if (kind != nullptr && *kind == "subtitle" && id != nullptr && id->is_string() &&
          !is_blank(id->get_ref<const std::string&>())) {
        return id->get<std::string>();
      }
    }
  }
  return "S1";
}

Json subtitle_items(const std::vector<SrtSegment>& cues, const ClipWindow& window, const std::string& track_id,
                    const Json& style) {
  Json items = Json::array();
  for (std::size_t index = 0; index < cues.size(); ++index) {
    const SrtSegment& cue = cues[index];
    Json item_style = style;
    if (item_style.is_object()) {
      item_style["segmentIndex"] = index;
      item_style["startMs"] = cue.start;
      item_style["endMs"] = cue.end;
    }
    // make_id never repeats within a process, so every cue of one run has its own id.
    items.push_back(Json{{"id", make_id("subtitle-item")},
                         {"type", "subtitle"},
                         {"trackId", track_id},
                         {"text", cue.text},
                         {"fromMs", clip_time_sum(window.start, cue.start)},
                         {"durationMs", std::max<std::int64_t>(cue.end - cue.start, 240)},
                         {"style", std::move(item_style)},
                         {"enabled", true}});
  }
  return items;
}

bool is_subtitle_of_clip(const Json& item, std::string_view clip_id) {
  const Json* type = json_member(&item, "type");
  const Json* source = json_member(json_member(&item, "style"), "sourceItemId");
  return type != nullptr && *type == "subtitle" && source != nullptr && source->is_string() &&
         source->get_ref<const std::string&>() == clip_id;
}

struct TranscribedClip {
  std::string clip_id;
  ClipWindow window;
  std::vector<SrtSegment> cues;
};

// Writes the SRT file and puts the cues on the subtitle track, replacing the earlier
// subtitles of the same clip. Runs under the package lock on a freshly read project, so
// edits made while the transcription ran are kept.
Result<Json> store_clip_subtitles(const fs::path& folder, const TranscribedClip& clip,
                                  const SubtitleTranscribeRequest& request) {
  auto project = manuscript_package::ensure_editor_project(folder);
  if (!project) return fail(std::move(project.error()));
  const std::string track_id = subtitle_track_id(*project, normalize_optional_string(request.track));
  if (auto track = ensure_editor_track(*project, track_id); !track) return fail(std::move(track.error()));

  const std::string file_name = subtitle_file_name(clip.clip_id);
  const std::string relative_file = "subtitles/" + file_name;

  std::optional<Json> style_override;
  if (request.subtitle_style) style_override = request.subtitle_style->value;
  const Json style = editor_default_subtitle_style(clip.clip_id, relative_file, style_override);
  Json added = subtitle_items(clip.cues, clip.window, track_id, style);
  auto items = editor_project_items_mut(*project);
  if (!items) return fail(std::move(items.error()));
  Json& list = **items;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Json& item) { return is_subtitle_of_clip(item, clip.clip_id); }),
             list.end());
  for (const Json& item : added) list.push_back(item);

  if (auto recorded =
          upsert_editor_project_last_subtitle_transcription(*project, clip.clip_id, relative_file, clip.cues.size());
      !recorded) {
    return fail(std::move(recorded.error()));
  }
  if (auto normalized = normalize_editor_project_timeline(*project); !normalized) {
    return fail(std::move(normalized.error()));
  }
  const fs::path srt_file = folder / "subtitles" / file_name;
  // The clip's earlier subtitles, put back when the project cannot take the new ones.
  std::optional<std::string> earlier_srt;
  if (auto earlier = persistence::read_file_bytes(srt_file)) earlier_srt = std::move(*earlier);
  if (auto written = workspace::write_text_file(srt_file, serialize_srt_segments(clip.cues)); !written) {
    return fail(std::move(written.error()));
  }
  if (auto written = helpers::write_json_value(folder / "editor.project.json", *project); !written) {
    std::error_code ignored;
    if (earlier_srt) {
      (void)workspace::write_text_file(srt_file, *earlier_srt);
    } else {
      fs::remove(srt_file, ignored);
    }
    return fail(std::move(written.error()));
  }
  auto package_state = manuscript_package::get_manuscript_package_state(folder);
  if (!package_state) return fail(std::move(package_state.error()));
  Json first_id = added.empty() ? Json(nullptr) : added.front()["id"];
  return Json{{"clipId", clip.clip_id},
              {"insertedClipId", std::move(first_id)},
              {"state", std::move(*package_state)},
              {"subtitleCount", clip.cues.size()},
              {"subtitleFile", relative_file},
              {"success", true}};
}

}  // namespace

Result<Json> transcribe_package_subtitles(AppState& state, const SubtitleTranscribeRequest& request) {
  const auto file_path = normalize_optional_string(request.file_path);
  const auto clip_id = first_text(request.clip_id, request.item_id);
  if (!file_path || !clip_id) return refusal("filePath and clipId are required");

  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");

  auto settings = persistence::read_settings(state);
  if (!settings) return fail(std::move(settings.error()));
  const auto service = ai_model_manager::resolve_transcription_settings(*settings);
  if (!service) return refusal("未配置音频转写服务，请先在设置中填写 transcription endpoint/model。");

  auto project = manuscript_package::ensure_editor_project(*folder);
  if (!project) return fail(std::move(project.error()));
  const Json* clip = editor_element_with_id(json_member(&*project, "items"), *clip_id);
  if (clip == nullptr) return refusal("Source clip not found");
  if (editor_text_member_or(*clip, "type", "") != "media") return refusal("当前只支持对音频/视频素材片段识别字幕");
  const Json* asset = editor_element_with_id(json_member(&*project, "assets"), editor_text_member_or(*clip, "assetId", ""));
  if (asset == nullptr) return refusal("Source asset not found");
  const std::string kind = editor_text_member_or(*asset, "kind", "video");
  if (kind != "audio" && kind != "video") return refusal("当前片段不是音频或视频素材");
  const std::string source(trim_text(editor_text_member_or(*asset, "src", "")));
  if (source.empty()) return refusal("当前片段缺少素材路径");
  std::string mime_type = editor_text_member_or(*asset, "mimeType", "");
  if (is_blank(mime_type)) mime_type = kind == "audio" ? "audio/*" : "video/*";
  const ClipWindow window = clip_window_of(*clip);

  // The media lookup and the speech-to-text request may take minutes: no lock is held.
  auto media = resolve_project_media_source_path(state, *folder, source);
  if (!media) return fail(std::move(media.error()));
  auto transcript = helpers::run_curl_transcription_with_parse_format(
      service->endpoint, service->api_key, service->model, media->path, mime_type, std::string("srt"), std::nullopt);
  if (media->temporary) fs::remove(media->path, error);
  if (!transcript) return fail(std::move(transcript.error()));

  std::vector<SrtSegment> cues = parse_srt_segments(*transcript);
  if (cues.empty()) cues = build_fallback_srt_segments(*transcript, static_cast<std::uint64_t>(window.duration));
  if (cues.empty()) return refusal("转写结果为空");
  std::vector<SrtSegment> shown = cues_shown_by_clip(cues, window);
  if (shown.empty()) shown = build_fallback_srt_segments(*transcript, static_cast<std::uint64_t>(window.duration));
  if (shown.empty()) return refusal("没有可写入时间轴的字幕片段");

  const auto guard = lock_manuscript_package(*folder);
  return store_clip_subtitles(*folder, TranscribedClip{*clip_id, window, std::move(shown)}, request);
}

Result<Json> transcribe_package_subtitles(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<SubtitleTranscribeRequest>(
      payload, [&](const auto& request) { return transcribe_package_subtitles(state, request); });
}

}  // namespace vantor::manuscripts
