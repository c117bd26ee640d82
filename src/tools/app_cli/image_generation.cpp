/*
 * Turns an image request into a channel call, with rules that tighten when it comes from a chat
 * session. handle_image_generate builds the request, fills session defaults, gathers reference
 * images and settles how many images are meant before anything is sent. In a session, a set of two
 * or more must pass the plan, style and confirmation checks. Plan items, where given, are compiled
 * into prompts that carry the shared style. The request then takes one of three routes: submit
 * with a follow-up, generate directly, or submit and return.
 */
#include "tools/app_cli/image_generation.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "runtime/media_followup/followup_record.h"
#include "persistence/store_access.h"
#include "session_runtime/session_resources.h"
#include "store/app_store.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/envelopes.h"
#include "tools/app_cli/generation_payload.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/app_cli/skills_actions.h"
#include "tools/app_cli/subjects_actions.h"

namespace vantor::tools::app_cli {

namespace {

constexpr std::string_view kGenerateAction = "image.generate";
constexpr std::string_view kImageDirectorSkill = "image-director";
constexpr std::string_view kPreflightSource = "host.multi-image-preflight";

constexpr std::string_view kMultiImageProgress = "多图生成任务已提交到媒体 runtime，后台任务将持续跟进结果。";
constexpr std::string_view kWaitingProgress = "图片生成任务已提交，正在等待生成完成。";
constexpr std::string_view kQueuedProgress = "图片生成任务已提交到媒体 runtime，正在排队执行。";

// The first key of the list present in the element decides, even when its value is not
// a usable text.
std::string plan_item_field(const Json& element, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto found = element.find(std::string(key));
    if (found == element.end()) continue;
    if (!found->is_string()) return "";
    return std::string(trim_text(found->get_ref<const std::string&>()));
  }
  return "";
}

// A text member that is not blank; anything else counts as missing.
bool has_usable_text(const Json& request, std::string_view key) {
  const auto found = request.find(std::string(key));
  return found != request.end() && found->is_string() && !is_blank(found->get_ref<const std::string&>());
}

std::string plan_error(std::string_view code, std::string_view message, Json details) {
  return app_cli_error_json(kGenerateAction, code, message, false, std::move(details));
}

// The first failing rule of a multi-image call in a chat session, as its error text.
std::optional<std::string> multi_image_protocol_error(std::size_t plan_items, std::size_t working_count,
                                                      bool style_guide_given, bool automatic, bool confirmed) {
  // A missing plan is reported first, since the later checks make sense only for a plan. An
  // automatic session is asked for two fields, any other for three, as planConfirmed is then
  // needed as well.
  if (plan_items == 0) {
    Json required = automatic ? Json{"sharedStyleGuide", "imagePlanItems"}
                              : Json{"planConfirmed", "sharedStyleGuide", "imagePlanItems"};
    const std::string_view hint =
        automatic ? "Agent 模式可自动执行；请先补齐多图顺序表、统一风格锚点和 imagePlanItems，然后直接再次调用 image.generate。"
                  : "先输出多图顺序表、统一风格锚点，并等待用户确认；确认后再调用 image.generate。";
    return plan_error("IMAGE_PLAN_REQUIRED", "multi-image generation requires an approved image plan before execution",
                      Json{{"required", std::move(required)}, {"count", working_count}, {"hint", hint}});
  }
  if (!style_guide_given) {
    const std::string_view hint = automatic ? "Agent 模式可自动执行；为整组图片补一份统一风格锚点，再直接继续生成。"
                                            : "为整组图片补一份统一风格锚点，再继续生成。";
    return plan_error("IMAGE_STYLE_GUIDE_REQUIRED", "multi-image generation requires a sharedStyleGuide",
                      Json{{"count", plan_items}, {"hint", hint}});
  }
  // Automatic sessions skip only this check; the plan and the style guide are demanded of them
  // too.
  if (!automatic && !confirmed) {
    return plan_error("IMAGE_PLAN_CONFIRMATION_REQUIRED", "multi-image generation requires explicit user confirmation",
                      Json{{"count", plan_items}, {"hint", "先向用户展示多图方案并等待确认；确认后传入 planConfirmed=true。"}});
  }
  return std::nullopt;
}

// The subject records' image paths, at most four in all.
std::vector<std::string> subject_reference_images(const std::vector<Json>& subjects) {
  std::vector<std::string> images;
  for (const Json& subject : subjects) {
    if (images.size() >= kMaxImageReferences) break;
    const Json* paths = subject.is_object() ? json_member(&subject, "absoluteImagePaths") : nullptr;
    for (std::string& path : usable_texts(paths, kMaxImageReferences)) {
      // Needed besides the outer check because one subject can bring several paths: with three
      // images held, a subject with two more adds just one.
      if (images.size() >= kMaxImageReferences) break;
      images.push_back(std::move(path));
    }
  }
  return images;
}

}  // namespace

std::vector<ImageGenerationPlanItem> read_image_plan_items(const Json& value) {
  std::vector<ImageGenerationPlanItem> items;
  if (!value.is_array()) return items;
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    items.push_back({plan_item_field(element, {"title", "name", "label"}),
                     plan_item_field(element, {"prompt", "visual", "description", "picture", "goal"}),
                     plan_item_field(element, {"copy", "caption", "overlayText", "textDetail"})});
  }
  return items;
}

// A plan outranks count: three items with count 5 give 3. Without a plan, a count that cannot be
// read or is below 1 means 1, and 9 is cut to the limit of six. The cut is done in 64 bits before
// the cast, so a huge count cannot wrap.
std::size_t image_working_count(std::size_t plan_items, const Json& request) {
  if (plan_items > 0) return std::min(plan_items, kMaxImagesPerCall);
  const auto count = json_whole_i64(request.is_object() ? json_member(&request, "count") : nullptr);
  if (!count || *count < 1) return 1;
  return static_cast<std::size_t>(std::min<std::int64_t>(*count, kMaxImagesPerCall));
}

// Decides whether a session may skip user confirmation, so it says yes only if both texts match
// after trimming. requiresHumanApproval vetoes only as a real true; when it is missing or has
// another type, it changes nothing.
bool generation_agent_auto_execution_metadata(const Json& metadata) {
  if (!metadata.is_object()) return false;
  const Json* context_type = json_member(&metadata, "contextType");
  const Json* execution_mode = json_member(&metadata, "executionMode");
  if (context_type == nullptr || !context_type->is_string() ||
      trim_text(context_type->get_ref<const std::string&>()) != "generation-agent") {
    return false;
  }
  if (execution_mode == nullptr || !execution_mode->is_string() ||
      trim_text(execution_mode->get_ref<const std::string&>()) != "auto") {
    return false;
  }
  const auto approval = payload_field(metadata, "requiresHumanApproval");
  return !(approval && approval->is_boolean() && approval->get<bool>());
}

// Collects one line per fact and joins them with line breaks, leaving out the optional ones whose
// text is blank so that no bare label is sent. The item's own prompt is added unchecked, because
// handle_image_generate refuses an empty one first. The index counts from zero but is shown from
// one: index 0 of 3 reads 1/3.
std::string compile_image_batch_prompt(std::string_view base_prompt, std::optional<std::string_view> shared_style_guide,
                                       const ImageGenerationPlanItem& item, std::size_t index, std::size_t total) {
  std::vector<std::string> lines;
  if (const std::string base = compact_whitespace(base_prompt); !base.empty()) lines.push_back("整组创意任务：" + base);
  lines.push_back("这是同一组连续视觉中的第 " + std::to_string(index + 1) + "/" + std::to_string(total) + " 张图片。");
  if (!is_blank(item.title)) lines.push_back("本张标题：" + compact_whitespace(item.title));
  lines.push_back("本张画面目标：" + compact_whitespace(item.prompt));
  if (!is_blank(item.copy)) lines.push_back("本张文案细节：" + compact_whitespace(item.copy));
  if (shared_style_guide) {
    if (const std::string style = compact_whitespace(*shared_style_guide); !style.empty()) {
      lines.push_back("全组统一风格锚点：" + style);
    }
  }
  lines.push_back(
      "跨图一致性要求：保持同一主体身份、服装与材质逻辑、色彩系统、光线方向、镜头语言和画面完成度，不要把这一张单独做成另一套风格。");
  std::string prompt;
  for (const std::string& line : lines) {
    if (!prompt.empty()) prompt += '\n';
    prompt += line;
  }
  return prompt;
}

bool media_matches_kind(const Json& asset, std::string_view kind) {
  const Json* mime_type = asset.is_object() ? json_member(&asset, "mimeType") : nullptr;
  if (mime_type == nullptr || !mime_type->is_string()) return false;
  // The slash keeps a longer type name from matching: image fits IMAGE/png but not imagery/png.
  return starts_with_ignore_ascii_case(mime_type->get_ref<const std::string&>(), std::string(kind) + "/");
}

// Without a session, with no matching record or when the store access fails the answer is false,
// which keeps the confirmation step in force.
bool AppCliExecutor::session_runs_generation_agent_automatically() const {
  if (!session_id) return false;
  auto automatic = persistence::with_store(state, [&](const store::AppStore& store) {
    for (const store::ChatSessionRecord& session : store.chat_sessions) {
      if (session.id != *session_id) continue;
      return session.metadata && generation_agent_auto_execution_metadata(*session.metadata);
    }
    return false;
  });
  return automatic.value_or(false);
}

// Best effort: it returns nothing, and neither a missing skill nor a failed invocation stops the
// image call. An invocation leaves a request event and then a result event under one id of their
// own; the checkpoint follows only on success.
void AppCliExecutor::preflight_image_director_skill() const {
  if (!session_id) return;
  auto found = persistence::with_store(state, [&](const store::AppStore& store) {
    return preflight_skill_activation_item(store.skills, runtime_mode, kImageDirectorSkill);
  });
  if (!found || !*found) return;
  const auto& skill = **found;
  const std::string preflight_call_id = make_id("tool-call");
  events::emit_runtime_tool_request(app, *session_id, preflight_call_id, "workflow",
                                    Json{{"action", "skills.invoke"}, {"payload", {{"name", skill.name}}}},
                                    "Preflight skill activation before multi-image generation");
  auto invoked = call_channel("skills:invoke", Json{{"name", skill.name},
                                                    {"sessionId", std::string(*session_id)},
                                                    {"runtimeMode", std::string(runtime_mode)}});
  if (!invoked) {
    events::emit_runtime_tool_result(
        app, *session_id, preflight_call_id, "workflow", false,
        app_cli_error_json("skills.invoke", "ACTION_FAILED", invoked.error().message(), false,
                           Json{{"activationSource", kPreflightSource}}));
    return;
  }
  events::emit_runtime_tool_result(app, *session_id, preflight_call_id, "workflow", true,
                                   dump_pretty(Json{{"ok", true}, {"action", "skills.invoke"}, {"data", *invoked}}));
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, *session_id, "chat.skill_activated", "skill activated",
                                             Json{{"name", skill.name},
                                                  {"description", skill.description},
                                                  {"runtimeMode", std::string(runtime_mode)},
                                                  {"activationSource", kPreflightSource}});
}

Result<Json> AppCliExecutor::handle_image_generate(const CliArgs& args, const Json& payload) const {
  Json request = build_generation_payload(args, payload);
  if (auto refused = refuse_agent_endpoint_override(request); !refused) return fail(refused.error());

  if (session_id) {
    // Session defaults fill gaps only, where a blank or non-text value counts as a gap. All three
    // spellings of resolution are looked at, otherwise 1K would be set beside a size the caller
    // gave as imageResolution.
    if (!has_usable_text(request, "quality")) request["quality"] = "low";
    if (!has_usable_text(request, "resolution") && !has_usable_text(request, "imageResolution") &&
        !has_usable_text(request, "image_resolution")) {
      request["resolution"] = "1K";
    }
  }

  auto subjects = collect_subject_matches(*this, args.options, payload, kMaxImageReferences);
  if (!subjects) return fail(subjects.error());

  std::vector<std::string> references = usable_texts(json_member(&request, "referenceImages"), kMaxImageReferences);
  // The images field is read only if referenceImages yields nothing; the two are never merged.
  // Subject images go behind the caller's own.
  if (references.empty()) references = usable_texts(json_member(&request, "images"), kMaxImageReferences);
  for (std::string& image : subject_reference_images(*subjects)) references.push_back(std::move(image));
  if (session_id && !references.empty()) {
    auto resolved = session_runtime::resolve_session_file_reference_inputs(state, *session_id, references);
    if (!resolved) return fail(resolved.error());
    references = std::move(*resolved);
  }
  // Request images and subject images were each limited on their own and then joined, so the limit
  // is applied again to the whole list. In a session the duplicate check sees resolved references.
  dedupe_string_list(references, kMaxImageReferences);

  // A set never holds more images than one call generates, so a longer plan is cut to
  // its first six and every compiled prompt counts against the images actually made.
  std::vector<ImageGenerationPlanItem> plan = read_image_plan_items(request.value("imagePlanItems", Json()));
  if (plan.size() > kMaxImagesPerCall) plan.resize(kMaxImagesPerCall);
  const std::size_t working_count = image_working_count(plan.size(), request);
  const bool multi_image = working_count >= 2;

  const bool confirmed = payload_bool(request, {"planConfirmed"}) == true;
  const bool automatic = session_runs_generation_agent_automatically();
  const std::optional<std::string> style_guide = payload_string(request, "sharedStyleGuide");
  const std::string base_prompt = payload_string(request, "prompt").value_or("");

  if (session_id && multi_image) {
    // Runs before the checks, so the skill can be activated even if the call is then refused for
    // want of a plan.
    preflight_image_director_skill();
    if (auto refused = multi_image_protocol_error(plan.size(), working_count, style_guide.has_value(), automatic,
                                                  confirmed)) {
      return fail(*refused);
    }
  }

  // A model named by the caller is dropped and does not reach the channels.
  request.erase("model");
  // With no usable references the request's own fields stay as they came. Otherwise the merged
  // list replaces referenceImages, and the mode is set only if the caller gave none.
  if (!references.empty()) {
    request["referenceImages"] = references;
    if (!has_usable_text(request, "generationMode")) request["generationMode"] = "reference-guided";
  }
  // Without a session a plan is not required, so this is where a plain count gets its limit: 9 is
  // sent as 6. When the working count is one, the request's own count is left alone.
  if (multi_image) request["count"] = working_count;
  if (!plan.empty()) {
    Json entries = Json::array();
    for (std::size_t index = 0; index < plan.size(); ++index) {
      const ImageGenerationPlanItem& item = plan[index];
      // One item without a prompt ends the whole call before anything is submitted. The index
      // counts from zero in the list left after entries that are not objects were dropped.
      if (item.prompt.empty()) {
        return fail(plan_error("IMAGE_PLAN_ITEM_PROMPT_REQUIRED", "each imagePlanItems entry must include a prompt",
                               Json{{"index", index}, {"title", item.title}}));
      }
      entries.push_back({{"title", item.title},
                         {"prompt", item.prompt},
                         {"copy", item.copy},
                         {"compiledPrompt", compile_image_batch_prompt(base_prompt, style_guide, item, index, plan.size())}});
    }
    // Also covers a plan of one item, which does not count as multi-image: one item with count 5
    // is sent as 1.
    request["count"] = plan.size();
    request["imagePlanItems"] = std::move(entries);
  }
  if (!request.contains("source")) request["source"] = "tool";
  // The session and call ids and toolName come from the executor and overwrite values the caller
  // put in the request, whereas a given source is kept.
  if (session_id) request["sessionId"] = std::string(*session_id);
  if (call_id) {
    request["toolCallId"] = std::string(*call_id);
    request["toolName"] = "workflow";
  }

  const auto wait_flag = request.find("waitForCompletion");
  // Only a JSON true asks for waiting; the text "true" or the number 1 does not.
  const bool wait_for_completion = wait_flag != request.end() && wait_flag->is_boolean() && wait_flag->get<bool>();

  // Tested before the wait flag, so a set in a session is submitted as a job even if
  // waitForCompletion is true.
  if (session_id && multi_image) {
    emit_tool_partial(kMultiImageProgress);
    auto submitted = call_channel("generation:submit-image", std::move(request));
    if (!submitted) return submitted;
    const Json* job_id = json_member(&*submitted, "jobId");
    // Without a job id there is nothing to follow, so the channel's answer is returned as it is.
    if (job_id == nullptr || !job_id->is_string()) return submitted;
    auto follow_up = runtime::media_followup::spawn_media_job_followup_for_kind(
        app, runtime_mode, *session_id, job_id->get_ref<const std::string&>(), "image", working_count);
    // The job is already submitted by now, so a follow-up that cannot start does not fail the
    // call; its error is placed inside followUp while the outer success stays true.
    return Json{{"success", true},
                {"submitted", *submitted},
                {"followUp", follow_up ? *follow_up : Json{{"success", false}, {"error", follow_up.error().message()}}}};
  }
  // One image in a session takes this direct route even without the wait flag; outside a session
  // the flag selects it for any number of images.
  if (session_id || wait_for_completion) {
    emit_tool_partial(kWaitingProgress);
    return call_channel("image-gen:generate", std::move(request));
  }
  emit_tool_partial(kQueuedProgress);
  // Left for calls without a session that do not wait: the answer is the submission itself, and no
  // follow-up is started here.
  return call_channel("generation:submit-image", std::move(request));
}

}  // namespace vantor::tools::app_cli
