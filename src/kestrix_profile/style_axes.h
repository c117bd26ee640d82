// src/kestrix_profile/style_axes.h
//
// The seven 0..100 writing-style scores of a space and their labels: five bands per
// axis (0–20, 21–40, 41–60, 61–80, 81+), the split chips ("内容 70 / 商业 30"), the
// headline, and the opening, business-model and role labels. Shared by the style
// summary, the generated profile documents and the writing-style skill.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::kestrix_profile {

enum class StyleAxis {
  content_vs_commerce,      // workspaceMission.contentVsCommerce
  persona_vs_brand,         // businessModel.personaVsBrand
  consistency_vs_virality,  // brandStrategy.consistencyVsVirality
  authority_posture,        // audienceModel.authorityPosture
  emotional_temperature,    // writingPreferences.emotionalTemperature
  sales_explicitness,       // writingPreferences.salesExplicitness
  structure_value,          // writingPreferences.structureValue
};

// The band label of a score as read (anything above 100 falls in the top band).
std::string_view style_axis_label(StyleAxis axis, std::int64_t score);

// A score member of a style-profile section: an integer number, raised to 0 when
// negative; 50 when the section is not an object, or the member is missing, not an
// integer (70.0 included) or beyond the signed 64-bit range.
std::int64_t read_style_score(const Json& section, std::string_view key);

// "<first> <100-s> / <second> <s>" where s is the score capped to 0..100.
std::string style_split_chip(std::string_view first_word, std::string_view second_word, std::int64_t score);

// The three labels joined by "，".
std::string style_headline(std::string_view content_commerce_label, std::string_view persona_brand_label,
                           std::string_view structure_label);

// "偏观察式开头" for exactly "observational", else "偏强判断钩子".
std::string_view opening_style_label(std::string_view opening_style);
// The business-model label of the `businessModel` section ("primaryModelLabel", else
// "primaryModel"): listed ids translated, other hyphenated ids "纯内容账号", free text
// kept as typed (trimmed).
std::string business_model_label(const Json& business_model_section);
// The role label of the `audienceModel` section ("rolePositionLabel", else
// "rolePosition"), by the same rule with the default "专业顾问".
std::string role_position_label(const Json& audience_model_section);

// {"chips": [9 texts], "headline": text, "lines": [10 texts]} of a style profile;
// never fails (a non-object profile reads as empty).
Json build_mvp_style_summary(const Json& style_profile);

}  // namespace vantor::kestrix_profile
