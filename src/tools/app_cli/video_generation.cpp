#include "tools/app_cli/video_generation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "runtime/media_followup/followup_record.h"
#include "session_runtime/session_resources.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/generation_payload.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/app_cli/subjects_actions.h"
#include "tools/app_cli/video_project_lookup.h"

namespace vantor::tools::app_cli {
namespace video_generation_steps {

// References, subjects and images beyond this many are not sent to the video model.
constexpr std::size_t kReferenceLimit = 5;
constexpr std::int64_t kDefaultPromptDurationSeconds = 8;

constexpr std::string_view kWaitingNotice = "视频生成任务已提交，正在等待视频完成。";
constexpr std::string_view kBackgroundNotice = "视频生成任务已提交，后台会持续等待结果。";

// The first `limit` non-blank texts of an array member, trimmed.
std::vector<std::string> leading_texts(const Json& request, std::string_view key, std::size_t limit) {
  return usable_texts(json_member(&request, key), limit);
}

// The trimmed text of the first member, in order, that holds a non-blank text.
std::optional<std::string> first_usable_path(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = json_member(&object, key);
    if (value == nullptr || !value->is_string()) continue;
    const std::string_view trimmed = trim_text(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The session's own reading of file references (attachments, resources, workspace
// files); the references unchanged outside a session or when the store cannot be read.
std::vector<std::string> resolve_in_session(const AppCliExecutor& executor, std::vector<std::string> references) {
  if (!executor.session_id || references.empty()) return references;
  auto resolved =
      session_runtime::resolve_session_file_reference_inputs(executor.state, *executor.session_id, references);
  if (!resolved || resolved->size() != references.size()) return references;
  return std::move(*resolved);
}

std::optional<std::string> resolve_one_in_session(const AppCliExecutor& executor,
                                                  std::optional<std::string> reference) {
  if (!reference) return reference;
  auto resolved = resolve_in_session(executor, {*reference});
  return resolved.front();
}

// The project locator the request names: the first present of the path options, the
// payload's path keys, the id options and the payload's id keys.
std::optional<std::string> project_locator(const CliArgs& args, const GenerationMembers& members) {
  const auto first_text = [](const Json& first, const Json& second) {
    auto text = generation_member_text(first);
    return text ? text : generation_member_text(second);
  };
  auto locator = args.string({"path", "video-project-path", "videoProjectPath"});
  if (!locator) locator = first_text(members.video_project_path, members.path);
  if (!locator) locator = args.string({"video-project-id", "videoProjectId", "project-id", "projectId"});
  if (!locator) locator = first_text(members.video_project_id, members.project_id);
  if (!locator || is_blank(*locator)) return std::nullopt;
  return std::string(trim_text(*locator));
}

// Explicit references win over the project's images; the subjects' images follow.
std::vector<std::string> reference_images(const AppCliExecutor& executor, const Json& request,
                                          const std::optional<Json>& project_state, const std::vector<Json>& subjects) {
  std::vector<std::string> references = leading_texts(request, "referenceImages", kReferenceLimit);
  if (references.empty() && project_state) {
    const Json* assets = json_member(json_member(&*project_state, "project"), "assets");
    if (assets == nullptr) assets = json_member(&*project_state, "assets");
    if (assets != nullptr && assets->is_array()) {
      for (const Json& asset : *assets) {
        if (references.size() >= kReferenceLimit) break;
        if (!asset_looks_like_image(asset)) continue;
        if (auto path = first_usable_path(asset, {"absolutePath", "mediaPath", "relativePath", "src"})) {
          references.push_back(std::move(*path));
        }
      }
    }
  }
  std::size_t subject_images = 0;
  for (const Json& subject : subjects) {
    if (subject_images >= kReferenceLimit) break;
    const auto images = leading_texts(subject, "absoluteImagePaths", 1);
    if (images.empty()) continue;
    references.push_back(images.front());
    ++subject_images;
  }
  references = resolve_in_session(executor, std::move(references));
  dedupe_string_list(references, kReferenceLimit);
  return references;
}

std::optional<std::string> driving_audio(const CliArgs& args, const GenerationMembers& members,
                                         const std::vector<Json>& subjects) {
  auto audio = args.string({"driving-audio", "audio-url"});
  if (!audio || is_blank(*audio)) audio = generation_member_text(members.driving_audio);
  if (audio) return audio;
  for (const Json& subject : subjects) {
    if (auto voice = payload_string(subject, "absoluteVoicePath")) return voice;
  }
  return std::nullopt;
}

std::int64_t rounded_up_seconds(double seconds) {
  const double whole = std::ceil(seconds);
  // Larger than any real video; kept in range rather than overflowing.
  if (whole >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(whole);
}

Result<Json> submit_and_wait(const AppCliExecutor& executor, const Json& request,
                             const std::optional<std::string>& project_path) {
  executor.emit_tool_partial(kWaitingNotice);
  auto result = executor.call_channel("video-gen:generate", request);
  if (!result) return result;
  if (!project_path) return merge_video_generation_result(std::move(*result), std::nullopt, std::nullopt);
  if (const Json* assets = json_member(&*result, "assets"); assets != nullptr && assets->is_array()) {
    for (const Json& asset : *assets) {
      const Json* id = json_member(&asset, "id");
      if (id == nullptr || !id->is_string()) continue;
      auto added =
          executor.call_channel("manuscripts:add-package-clip", Json{{"assetId", *id}, {"filePath", *project_path}});
      if (!added) return fail(std::move(added.error()));
    }
  }
  auto refreshed = executor.call_channel("manuscripts:get-video-project-state", Json{{"filePath", *project_path}});
  if (!refreshed) return fail(std::move(refreshed.error()));
  return merge_video_generation_result(std::move(*result), project_path, std::move(*refreshed));
}

Result<Json> submit_in_background(const AppCliExecutor& executor, const Json& request,
                                  const std::optional<std::string>& project_path,
                                  const std::optional<Json>& project_state) {
  executor.emit_tool_partial(kBackgroundNotice);
  auto result = executor.call_channel("generation:submit-video", request);
  if (!result) return result;
  std::optional<Json> follow_up;
  const Json* job_id = json_member(&*result, "jobId");
  if (job_id != nullptr && job_id->is_string() && executor.session_id) {
    auto spawned = runtime::media_followup::spawn_media_job_followup_for_kind(
        executor.app, executor.runtime_mode, *executor.session_id, job_id->get_ref<const std::string&>(), "video", 1);
    follow_up = spawned ? std::move(*spawned) : Json{{"error", spawned.error().message()}, {"success", false}};
  }
  Json merged = merge_video_generation_result(std::move(*result), project_path, project_state);
  if (merged.is_object() && follow_up) merged["followUp"] = std::move(*follow_up);
  return merged;
}

}  // namespace video_generation_steps

Json merge_video_generation_result(Json result, const std::optional<std::string>& project_path,
                                   const std::optional<Json>& project_state) {
  if (!result.is_object()) return result;
  result["kind"] = "generated-videos";
  if (project_path) {
    result["videoProjectPath"] = *project_path;
    result["videoProjectId"] = video_project_stem_from_path(*project_path);
  }
  if (project_state) result["videoProject"] = *project_state;
  return result;
}

bool asset_looks_like_image(const Json& asset) {
  if (const Json* mime = json_member(&asset, "mimeType"); mime != nullptr && mime->is_string()) {
    if (ascii_lower(trim_text(mime->get_ref<const std::string&>())).starts_with("image/")) return true;
  }
  for (std::string_view key : {"absolutePath", "mediaPath", "relativePath", "src", "previewUrl"}) {
    const Json* value = json_member(&asset, key);
    if (value == nullptr || !value->is_string() || is_blank(value->get_ref<const std::string&>())) continue;
    const std::string lowered = ascii_lower(value->get_ref<const std::string&>());
    for (std::string_view extension : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp", ".svg"}) {
      if (lowered.ends_with(extension)) return true;
    }
  }
  return false;
}

std::string default_reference_image_label(std::string_view mode, std::size_t index) {
  if (mode == "continuation" && index == 0) return "previous clip continuation reference";
  if (mode == "first-last-frame" && index == 0) return "first-frame visual reference";
  if (mode == "first-last-frame" && index == 1) return "last-frame visual reference";
  return "reference-guided visual anchor";
}

bool storyboard_sound_is_wanted(std::string_view sound) {
  const std::string lowered = ascii_lower(trim_text(sound));
  if (lowered.empty()) return false;
  static constexpr std::string_view kSilenceWords[] = {"无",   "none",   "mute",    "muted",    "无声",
                                                       "静音", "silent", "silence", "no audio", kStoryboardUnspecified};
  for (std::string_view silence : kSilenceWords) {
    if (lowered == silence) return false;
  }
  return true;
}

void apply_storyboard_defaults(Json& request, const std::vector<VideoStoryboardShot>& shots) {
  if (shots.empty() || !request.is_object()) return;
  if (!request.contains("durationSeconds")) {
    std::optional<double> longest;
    for (const VideoStoryboardShot& shot : shots) {
      for (double number : parse_storyboard_time_numbers(shot.time)) {
        if (std::isfinite(number) && number > 0 && (!longest || number > *longest)) longest = number;
      }
    }
    if (longest) request["durationSeconds"] = video_generation_steps::rounded_up_seconds(*longest);
  }
  if (!request.contains("generateAudio") && !payload_string(request, "drivingAudio")) {
    const bool wanted = std::ranges::any_of(
        shots, [](const VideoStoryboardShot& shot) { return storyboard_sound_is_wanted(shot.sound); });
    if (wanted) request["generateAudio"] = true;
  }
}

std::string compose_storyboard_video_prompt(const Json& request, const std::vector<VideoStoryboardShot>& shots) {
  using video_generation_steps::leading_texts;
  const std::string brief = payload_string(request, "prompt").value_or("");
  const std::string mode = payload_string(request, "generationMode").value_or("text-to-video");
  const std::string aspect = payload_string(request, "aspectRatio").value_or("16:9");
  const std::int64_t duration = json_whole_i64(json_member(&request, "durationSeconds"))
                                    .value_or(video_generation_steps::kDefaultPromptDurationSeconds);
  const auto images = leading_texts(request, "referenceImages", video_generation_steps::kReferenceLimit);
  const auto labels = leading_texts(request, "referenceImageLabels", video_generation_steps::kReferenceLimit);
  const auto audio = payload_string(request, "drivingAudio");
  const std::string audio_label = payload_string(request, "drivingAudioLabel")
                                      .value_or("driving audio reference for tone, speaking rhythm, and beat timing");
  const bool sound_wanted = payload_bool(request, {"generateAudio"}) == true;
  const auto clip = payload_string(request, "firstClip");
  const std::string clip_label =
      payload_string(request, "firstClipLabel").value_or("existing clip reference for motion continuation");

  std::vector<std::string> reference_lines;
  for (std::size_t index = 0; index < images.size(); ++index) {
    const std::string label = index < labels.size() ? labels[index] : default_reference_image_label(mode, index);
    reference_lines.push_back("Image " + std::to_string(index + 1) + ": " + label);
  }
  if (clip) reference_lines.push_back("Clip 1: " + clip_label);
  if (audio) {
    reference_lines.push_back("Audio 1: " + audio_label);
  } else if (sound_wanted) {
    reference_lines.push_back(
        "Audio generation: create native background music, ambience, or simple sound design from the approved Sound "
        "beats.");
  }

  std::vector<std::string> sections;
  if (!reference_lines.empty()) sections.push_back(fmt::format("{}", fmt::join(reference_lines, "\n")));
  // A brief that is itself the storyboard table would only repeat the beats below.
  if (!brief.empty() && parse_storyboard_markdown(brief).empty()) {
    sections.push_back("Creative brief: " + compact_whitespace(brief));
  }
  sections.push_back("Execution spec: single video, " + std::to_string(duration) + " seconds, aspect ratio " + aspect +
                     ", mode " + mode + ".");
  std::vector<std::string> beats;
  for (std::size_t index = 0; index < shots.size(); ++index) {
    const VideoStoryboardShot& shot = shots[index];
    beats.push_back("Beat " + std::to_string(index + 1) + " (" + shot.time + "): Picture: " + shot.picture +
                    "; Sound: " + shot.sound + "; Shot: " + shot.shot + ".");
  }
  sections.push_back("Approved storyboard beats:\n" + fmt::format("{}", fmt::join(beats, "\n")));

  std::vector<std::string> requirements = {
      "Follow the beat order exactly; do not collapse the storyboard into one generic summary.",
      "Preserve the same main character identity, product shape, and prop continuity across all beats.",
      "Keep framing, camera movement, and action progression aligned with the approved " + aspect + " storyboard.",
  };
  if (mode == "reference-guided") {
    requirements.push_back(
        "Use the reference images as stable visual anchors for identity, product details, and scene continuity.");
  } else if (mode == "first-last-frame") {
    requirements.push_back("Respect the first-frame and last-frame references as the fixed endpoints of the motion.");
  } else if (mode == "continuation") {
    requirements.push_back(
        "Continue naturally from the reference clip instead of resetting the scene or character pose.");
  }
  if (audio) {
    requirements.push_back("Align body rhythm, lip-sync feel, and timing accents with Audio 1.");
  } else if (sound_wanted) {
    requirements.push_back(
        "Generate native audio that follows the approved Sound column; do not leave the video silent unless the Sound "
        "column says silent.");
  }
  sections.push_back("Execution requirements:\n- " + fmt::format("{}", fmt::join(requirements, "\n- ")));
  return fmt::format("{}", fmt::join(sections, "\n\n"));
}

Result<Json> AppCliExecutor::handle_video_generate(const CliArgs& args, const Json& payload) const {
  using namespace video_generation_steps;
  Json request = build_generation_payload(args, payload);
  if (auto refused = refuse_agent_endpoint_override(request); !refused) return fail(refused.error());
  if (!request.is_object()) request = Json::object();

  bool wait = false;
  if (const auto decided = payload_bool(request, {"waitForCompletion"})) {
    wait = *decided;
  } else if (session_id) {
    wait = payload_bool(request, {"backgroundFollowup", "background", "asyncSubmit", "submitOnly"}) != true;
  }

  std::optional<std::string> project_path;
  std::optional<Json> project_state;
  const GenerationMembers members = generation_members(payload);
  if (const auto locator = project_locator(args, members)) {
    auto resolved = resolve_video_project_path(*locator);
    if (!resolved) return fail(std::move(resolved.error()));
    auto state = call_channel("manuscripts:get-video-project-state", Json{{"filePath", *resolved}});
    if (!state) return fail(std::move(state.error()));
    project_path = std::move(*resolved);
    project_state = std::move(*state);
  }

  auto subjects = collect_subject_matches(*this, args.options, payload, kReferenceLimit);
  if (!subjects) return fail(std::move(subjects.error()));

  const std::vector<std::string> references = reference_images(*this, request, project_state, *subjects);
  const auto audio = resolve_one_in_session(*this, driving_audio(args, members, *subjects));
  const auto clip = resolve_one_in_session(*this, payload_string(request, "firstClip"));

  if (!references.empty()) {
    request["referenceImages"] = references;
    if (!payload_string(request, "generationMode")) request["generationMode"] = "reference-guided";
  }
  if (audio) request["drivingAudio"] = *audio;
  if (clip) request["firstClip"] = *clip;
  if (project_path) request["videoProjectPath"] = *project_path;
  if (session_id) request["sessionId"] = std::string(*session_id);
  if (call_id) {
    request["toolCallId"] = std::string(*call_id);
    request["toolName"] = "workflow";
  }

  const auto shots = extract_video_storyboard(request, project_state);
  if (!shots.empty()) {
    apply_storyboard_defaults(request, shots);
    request["prompt"] = compose_storyboard_video_prompt(request, shots);
  }

  if (wait) return submit_and_wait(*this, request, project_path);
  return submit_in_background(*this, request, project_path, project_state);
}

}  // namespace vantor::tools::app_cli
