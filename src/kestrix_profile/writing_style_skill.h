// src/kestrix_profile/writing_style_skill.h
//
// The space's workspace skill "writing-style" (skills/writing-style/SKILL.md in the
// workspace folder): the default body a space starts with, the body rendered from the
// quick onboarding scores, the check of a body a model wrote, and the write that every
// producer shares (file, then skill catalogue and warm runtime contexts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

inline constexpr std::string_view kWritingStyleSkillName = "writing-style";
inline constexpr std::string_view kWritingStyleSkillPathError = "无法解析当前空间 writing-style 技能路径";

// Writes the default skill when nothing stands at the skill's path yet, then refreshes
// the skill catalogue and the warm contexts ("wander", "kestrix", "team"; both results
// ignored). True when it wrote, false when something was already there (never
// replaced). Fails with the workspace's error, the path error or the write's text.
Result<bool> ensure_kestrix_space_writing_style_skill(AppState& state);

// The default skill body (46 lines joined with "\n", no final line feed).
std::string default_space_writing_style_skill();

// The skill body for the seven scores (each already capped to 0..100, in the order
// content/commerce, persona/brand, consistency/virality, authority, emotion, sales,
// structure) and the labels of the form; lines joined with "\n", no final line feed.
std::string build_space_writing_style_skill(std::int64_t content_vs_commerce, std::int64_t persona_vs_brand,
                                            std::int64_t consistency_vs_virality, std::int64_t authority_posture,
                                            std::int64_t emotional_temperature, std::int64_t sales_explicitness,
                                            std::int64_t structure_value, std::string_view business_model_label,
                                            std::string_view role_label, std::string_view structure_label,
                                            std::string_view opening_style_id, std::string_view opening_style_label);

// A model's skill body without its code fence, when it is not blank, starts (after
// leading whitespace) with "---" and contains "# Writing Style"; otherwise one of
// "模型返回的 writing-style 技能为空", "…缺少 frontmatter", "…缺少主标题", tested in that order.
Result<std::string> normalize_generated_skill_markdown(std::string_view text);

// Replaces the space's skill file with `body`, then refreshes the skill catalogue and
// the warm contexts (results ignored). Answers the file's path. Without a workspace
// folder fails with kWritingStyleSkillPathError; a write failure with its text.
Result<std::filesystem::path> write_kestrix_space_writing_style_skill(AppState& state, std::string_view body);

// {"name": "writing-style", "relativePath": "skills/writing-style/SKILL.md",
// "sourceScope": "workspace"}: where a style profile says its skill was written.
Json generated_writing_style_skill_value();

}  // namespace vantor::kestrix_profile
