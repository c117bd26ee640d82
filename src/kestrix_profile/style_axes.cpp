#include "kestrix_profile/style_axes.h"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::kestrix_profile {

namespace {

using BandLabels = std::array<std::string_view, 5>;

const BandLabels& band_labels(StyleAxis axis) {
  static const BandLabels content{"强内容导向", "内容优先", "内容与商业平衡", "商业优先", "强商业导向"};
  static const BandLabels persona{"强品牌驱动", "品牌略优先", "人设与品牌平衡", "人设略优先", "强人设驱动"};
  static const BandLabels consistency{"长期一致性优先", "一致性略优先", "一致性与爆发力平衡", "爆发力略优先",
                                      "爆发力优先"};
  static const BandLabels authority{"亲近自然", "亲近但有判断", "专业与亲近平衡", "偏专业判断", "强专业判断"};
  static const BandLabels emotional{"极冷静", "偏冷静", "冷静与感染平衡", "偏有感染力", "强情绪感染"};
  static const BandLabels sales{"极弱转化", "偏隐性转化", "中性转化", "偏显性转化", "强转化导向"};
  static const BandLabels structure{"偏故事表达", "故事略优先", "框架与故事平衡", "框架略优先", "偏框架拆解"};
  switch (axis) {
    case StyleAxis::content_vs_commerce: return content;
    case StyleAxis::persona_vs_brand: return persona;
    case StyleAxis::consistency_vs_virality: return consistency;
    case StyleAxis::authority_posture: return authority;
    case StyleAxis::emotional_temperature: return emotional;
    case StyleAxis::sales_explicitness: return sales;
    case StyleAxis::structure_value: return structure;
  }
  return content;
}

const Json& section_of(const Json& profile, std::string_view name) {
  static const Json empty = Json::object();
  if (!profile.is_object()) return empty;
  auto section = profile.find(name);
  return section == profile.end() ? empty : *section;
}

struct IdLabel {
  std::string_view id;
  std::string_view label;
};

// The label member when present (whatever its type), else the id member; listed ids
// are translated, other hyphenated ids and blanks take the default, free text stays.
template <std::size_t N>
std::string chosen_label(const Json& section, std::string_view label_key, std::string_view id_key,
                         const std::array<IdLabel, N>& listed, std::string_view fallback) {
  if (!section.is_object()) return std::string(fallback);
  auto member = section.find(label_key);
  if (member == section.end()) member = section.find(id_key);
  if (member == section.end() || !member->is_string()) return std::string(fallback);
  std::string_view value = trim_text(member->get_ref<const std::string&>());
  if (value.empty()) return std::string(fallback);
  for (const auto& entry : listed) {
    if (entry.id == value) return std::string(entry.label);
  }
  if (value.find('-') != std::string_view::npos) return std::string(fallback);
  return std::string(value);
}

}  // namespace

std::string_view style_axis_label(StyleAxis axis, std::int64_t score) {
  const auto& labels = band_labels(axis);
  if (score < 21) return labels[0];
  if (score < 41) return labels[1];
  if (score < 61) return labels[2];
  if (score < 81) return labels[3];
  return labels[4];
}

std::int64_t read_style_score(const Json& section, std::string_view key) {
  constexpr std::int64_t kMissing = 50;
  if (!section.is_object()) return kMissing;
  auto member = section.find(key);
  if (member == section.end()) return kMissing;
  if (member->is_number_unsigned()) {
    auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kMissing;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return std::max<std::int64_t>(member->get<std::int64_t>(), 0);
  return kMissing;
}

std::string style_split_chip(std::string_view first_word, std::string_view second_word, std::int64_t score) {
  const std::int64_t share = std::clamp<std::int64_t>(score, 0, 100);
  return std::string(first_word) + " " + std::to_string(100 - share) + " / " + std::string(second_word) + " " +
         std::to_string(share);
}

std::string style_headline(std::string_view content_commerce_label, std::string_view persona_brand_label,
                           std::string_view structure_label) {
  return std::string(content_commerce_label) + "，" + std::string(persona_brand_label) + "，" +
         std::string(structure_label);
}

std::string_view opening_style_label(std::string_view opening_style) {
  return opening_style == "observational" ? "偏观察式开头" : "偏强判断钩子";
}

std::string business_model_label(const Json& business_model_section) {
  static constexpr std::array<IdLabel, 3> kModels{{{"brand-commerce", "品牌带货"},
                                                   {"service-conversion", "高客单服务转化"},
                                                   {"persona-commerce", "人设带货"}}};
  return chosen_label(business_model_section, "primaryModelLabel", "primaryModel", kModels, "纯内容账号");
}

std::string role_position_label(const Json& audience_model_section) {
  static constexpr std::array<IdLabel, 4> kRoles{{{"advisor", "专业顾问"},
                                                  {"founder", "品牌主理人"},
                                                  {"experimenter", "真实试错者"},
                                                  {"experienced", "有经验的过来人"}}};
  return chosen_label(audience_model_section, "rolePositionLabel", "rolePosition", kRoles, "专业顾问");
}

Json build_mvp_style_summary(const Json& style_profile) {
  const Json& mission = section_of(style_profile, "workspaceMission");
  const Json& business = section_of(style_profile, "businessModel");
  const Json& brand = section_of(style_profile, "brandStrategy");
  const Json& audience = section_of(style_profile, "audienceModel");
  const Json& writing = section_of(style_profile, "writingPreferences");

  const std::int64_t content = read_style_score(mission, "contentVsCommerce");
  const std::int64_t persona = read_style_score(business, "personaVsBrand");
  const std::int64_t consistency = read_style_score(brand, "consistencyVsVirality");
  const std::int64_t authority = read_style_score(audience, "authorityPosture");
  const std::int64_t emotional = read_style_score(writing, "emotionalTemperature");
  const std::int64_t sales = read_style_score(writing, "salesExplicitness");
  const std::int64_t structure = read_style_score(writing, "structureValue");

  const std::string_view content_label = style_axis_label(StyleAxis::content_vs_commerce, content);
  const std::string_view persona_label = style_axis_label(StyleAxis::persona_vs_brand, persona);
  const std::string_view consistency_label = style_axis_label(StyleAxis::consistency_vs_virality, consistency);
  const std::string_view authority_label = style_axis_label(StyleAxis::authority_posture, authority);
  const std::string_view emotional_label = style_axis_label(StyleAxis::emotional_temperature, emotional);
  const std::string_view sales_label = style_axis_label(StyleAxis::sales_explicitness, sales);
  const std::string_view structure_label = style_axis_label(StyleAxis::structure_value, structure);

  std::string_view opening_id;
  if (writing.is_object()) {
    if (auto opening = writing.find("openingStyle"); opening != writing.end() && opening->is_string()) {
      opening_id = opening->get_ref<const std::string&>();
    }
  }
  const std::string_view opening_label = opening_style_label(opening_id);
  const std::string model_label = business_model_label(business);
  const std::string role_label = role_position_label(audience);

  auto with_title = [](std::string_view title, std::string_view label) {
    return std::string(title) + "：" + std::string(label);
  };
  return Json{{"chips", Json::array({style_split_chip("内容", "商业", content), style_split_chip("品牌", "人设", persona),
                                     style_split_chip("一致性", "爆发力", consistency), authority_label,
                                     emotional_label, sales_label, opening_label, model_label, role_label})},
              {"headline", style_headline(content_label, persona_label, structure_label)},
              {"lines", Json::array({with_title("经营重心", content_label), with_title("信任来源", persona_label),
                                     with_title("品牌节奏", consistency_label), with_title("账号气质", authority_label),
                                     with_title("情绪浓度", emotional_label), with_title("转化表达", sales_label),
                                     with_title("正文组织", structure_label), with_title("开头方式", opening_label),
                                     with_title("经营模式", model_label), with_title("账号角色", role_label)})}};
}

}  // namespace vantor::kestrix_profile
