#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Motion items: animated overlays on the motion track "M1", each bound to one media
// item of a video package's editor project. The model proposes them; what it proposes
// is copied as given, with gaps filled from a default per media clip.
namespace vantor::manuscripts {

inline constexpr std::string_view kMotionDirectorSystemPrompt = "你是当前品牌 AI 的短视频动画导演。只输出严格 JSON。";

// The fixed start of the request to the model; the user's instructions follow directly.
extern const std::string_view kMotionItemsPromptHead;

struct MotionItemsGeneration {
  std::vector<Json> items;
  std::string brief;
};

// The items motion is made for, in the given order: those whose "type" is exactly
// "media" and, when `item_ids` is not empty, whose "id" is text equal to one of them.
std::vector<Json> select_motion_source_items(std::vector<Json> items, const std::vector<std::string>& item_ids);

// A motion item from a proposal: "type" "motion" and "trackId" "M1" always; "id",
// "bindItemId", "fromMs", "durationMs", "templateId", "props" and "enabled" from the
// proposal when it has the key (null included), else from `fallback`, else the
// defaults ("motion-item-<ms>", null, 0, 2000, "static", {}, true). Other keys are
// dropped; nothing is checked.
Json normalize_motion_item(const Json& proposed, const Json& fallback);

// The default motion of a media item at `position` among the media items: bound to it
// ("motion:<id>", "item" standing in for a missing id), as long as it (4000 ms when
// unknown, at least 500), with the templates slow-zoom-in, pan-left, pan-right,
// slide-up and slow-zoom-out in turn.
Json default_motion_item_from_media(const Json& media_item, std::size_t position);

// Asks the chat model for motion items for the project's media items ("type" "media";
// only those whose "id" is among `selected_item_ids` when that is not empty). Fails with
// "当前工程没有可生成动画的媒体片段" when there is none, else with the store's or the
// model's error text. An answer without usable items gives each media item's default
// and the whole answer as the brief. Blocks on the model; holds no lock meanwhile.
Result<MotionItemsGeneration> generate_motion_items_for_project(const AppState& state, const Json& project,
                                                                std::string_view instructions,
                                                                const std::vector<std::string>& selected_item_ids,
                                                                const ai_model_manager::ModelOverrides& model_overrides);

}  // namespace vantor::manuscripts
