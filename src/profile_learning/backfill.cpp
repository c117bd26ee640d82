/*
 * Turns the outcome of a learning run into the short account summary kept in profile.json. The
 * small builders look first for a usable value in the model's distillation and otherwise fall back
 * to detector results or a fixed phrase. backfill_profile_json calls them between reading and
 * rewriting the file, with the account lock held throughout.
 */
#include "profile_learning/backfill.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "profile_learning/account_files.h"

namespace vantor::profile_learning {

namespace {

// The value at a path of object keys inside the distillation, or null.
const Json* distilled(const std::optional<Json>& distillation, std::string_view layer, std::string_view key) {
  if (!distillation) return nullptr;
  return json_member(json_member(&*distillation, layer), key);
}

// Looks at element 0 alone: [3, "a"] gives null, not "a". The pointer refers into the array, so
// the distillation must outlive its use.
const std::string* first_string_element(const Json* array) {
  const Json* first = json_first_element(array);
  return first != nullptr && first->is_string() ? &first->get_ref<const std::string&>() : nullptr;
}

std::string positioning(const DistillationModel& model, const std::optional<Json>& distillation) {
  if (const std::string* pillar = first_string_element(distilled(distillation, "strategyLayer", "contentPillars"))) {
    return "以" + *pillar + "为核心的创作者";
  }
  if (!model.topic_tags.empty()) return "以#" + model.topic_tags.front().name + "为主要创作方向的账号";
  return "内容创作者";
}

std::string audience(const std::optional<Json>& distillation) {
  if (const std::string* position = first_string_element(distilled(distillation, "cognitiveLayer", "valuePositions"))) {
    return *position;
  }
  return "对相关内容感兴趣的读者";
}

Json content_pillars(const DistillationModel& model, const std::optional<Json>& distillation) {
  Json pillars = Json::array();
  // A list that is present wins even when it is empty or holds no strings; the tags below stand in
  // only when the key is missing or is not an array.
  if (const Json* listed = distilled(distillation, "strategyLayer", "contentPillars");
      listed != nullptr && listed->is_array()) {
    for (const Json& pillar : *listed) {
      if (pillar.is_string()) pillars.push_back(pillar);
    }
    return pillars;
  }
  for (std::size_t index = 0; index < model.topic_tags.size() && index < 5; ++index) {
    // detect_topic_tags stores names without "#", so it is put back here.
    pillars.push_back("#" + model.topic_tags[index].name);
  }
  return pillars;
}

Json tone_tags(const DistillationModel& model, const std::optional<Json>& distillation) {
  Json tags = Json::array();
  if (const Json* cta = distilled(distillation, "contentLayer", "ctaStyle"); cta != nullptr && cta->is_string()) {
    tags.push_back(*cta);
    // This path gives at most two tags: the CTA style, then the most frequent title pattern.
    if (!model.title_patterns.empty()) tags.push_back(model.title_patterns.front().name);
    return tags;
  }
  for (std::size_t index = 0; index < model.title_patterns.size() && index < 3; ++index) {
    tags.push_back(model.title_patterns[index].name);
  }
  return tags;
}

Json forbidden_topics(const DistillationModel& model, const std::optional<Json>& distillation) {
  Json topics = Json::array();
  // "guardrails" sits at the root of the distillation rather than inside a layer, so distilled()
  // does not fit here.
  const Json* guardrails = distillation ? json_member(&*distillation, "guardrails") : nullptr;
  if (guardrails != nullptr && guardrails->is_array()) {
    for (const Json& guardrail : *guardrails) {
      const Json* rule = json_member(&guardrail, "rule");
      if (rule != nullptr && rule->is_string()) topics.push_back(*rule);
    }
    return topics;
  }
  for (std::size_t index = 0; index < model.guardrails.size() && index < 5; ++index) {
    // Lines from derive_guardrails start with a "- " list bullet; the JSON array takes the bare
    // sentence.
    std::string_view line = model.guardrails[index];
    while (line.starts_with("- ")) line.remove_prefix(2);
    topics.push_back(std::string(line));
  }
  return topics;
}

}  // namespace

Result<void> backfill_profile_json(const std::filesystem::path& account_dir, const DistillationModel& model,
                                   const std::optional<Json>& distillation, std::string_view generated_at) {
  const std::filesystem::path file = account_dir / "profile.json";
  // Taken before the read and released on return, after the write. Locking later would let another
  // writer's change land in between and be overwritten.
  auto guard = lock_account_files(account_dir);
  auto existing = read_existing_json(file);
  if (!existing) return std::unexpected(existing.error());
  Json profile = existing->value_or(Json::object());
  // On an array or a number, nlohmann's operator[] with a string key throws, and it would turn a
  // null root into an object.
  if (profile.is_object()) {
    profile["positioning"] = positioning(model, distillation);
    profile["audience"] = audience(distillation);
    profile["contentPillars"] = content_pillars(model, distillation);
    profile["toneTags"] = tone_tags(model, distillation);
    profile["forbiddenTopics"] = forbidden_topics(model, distillation);
    profile["profileUpdatedAt"] = std::string(generated_at);
  }
  return write_json_replacing(file, profile);
}

}  // namespace vantor::profile_learning
