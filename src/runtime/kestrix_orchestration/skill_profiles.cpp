/*
 * Turns a fixed table of skills into the profile records that a Kestrix run carries. A catalogue
 * row supplies the id, the domain and two schema names; the instruction is then looked up by id in
 * a second table, and both contracts are looked up by schema name through schema_contract. The
 * version and the evaluation dimensions are the same for every profile. Both tables are
 * compile-time constants, so there is no state to prepare and no order of calls to keep.
 */
#include "runtime/kestrix_orchestration/skill_profiles.h"

#include <array>
#include <string>
#include <utility>

#include "runtime/kestrix_orchestration/output_contracts.h"

namespace vantor::runtime::kestrix_orchestration {

namespace {

// Row order is the order of the returned profiles. The domain is written out beside the id, not
// derived from it, so a new row must repeat the text before the dot. The array size is part of the
// type: one row too many does not compile, but removing a row without lowering 33 leaves an empty
// row at the end, which would still become a profile with an empty id.
constexpr std::array<KestrixSkillRow, 33> kSkillRows{{
    {"research.collect_recent_references", "research", "ResearchQuery", "ResearchBrief"},
    {"research.extract_claims", "research", "ContentItems", "ClaimSet"},
    {"insight.topic_cluster", "insight", "ResearchBrief", "TopicClusters"},
    {"insight.brief_from_references", "insight", "ResearchBrief", "CreativeBrief"},
    {"insight.idea_score", "insight", "TopicCandidates", "IdeaScore"},
    {"xhs.topic_brief", "xhs", "ResearchBrief", "XhsTopicBrief"},
    {"xhs.search_keyword_plan", "xhs", "XhsTopicBrief", "XhsSearchKeywordPlan"},
    {"xhs.note_architecture", "xhs", "XhsTopicBrief", "XhsNoteArchitecture"},
    {"xhs.carousel_page_plan", "xhs", "XhsNoteArchitecture", "XhsCarouselPagePlan"},
    {"script.short_video_script", "script", "CreativeBrief", "ScriptDocument"},
    {"script.xiaohongshu_note", "script", "CreativeBrief", "NoteDraft"},
    {"script.hook_variants", "script", "CreativeBrief", "HookOptions"},
    {"xhs.copy_package", "xhs", "XhsNoteArchitecture", "XhsCopyPackage"},
    {"storyboard.scene_breakdown", "storyboard", "ScriptDocument", "Storyboard"},
    {"storyboard.shot_list", "storyboard", "Storyboard", "RequiredShots"},
    {"media.asset_match", "media", "RequiredShots", "MatchedAssets"},
    {"media.rough_cut_plan", "media", "Storyboard", "TimelinePlan"},
    {"xhs.visual_brief", "xhs", "XhsCopyPackage", "XhsVisualBrief"},
    {"xhs.cover_direction", "xhs", "XhsCopyPackage", "XhsCoverDirection"},
    {"image.prompt_pack", "image", "XhsVisualBrief", "ImagePromptPack"},
    {"image.generate_assets", "image", "XhsVisualBrief", "XhsImageAssets"},
    {"image.asset_match", "image", "XhsVisualBrief", "XhsImageAssets"},
    {"xhs.image_manifest", "xhs", "XhsImageAssets", "XhsImageManifest"},
    {"xhs.carousel_layout", "xhs", "XhsImageAssets", "XhsCarouselLayout"},
    {"xhs.cover_text_safety", "xhs", "XhsCarouselLayout", "CoverTextSafetyReport"},
    {"editor.fact_check", "editor", "ProjectArtifacts", "ProjectPatch"},
    {"editor.voice_consistency", "editor", "ProjectArtifacts", "ProjectPatch"},
    {"publish.title_variants", "publish", "ProjectArtifacts", "TitleOptions"},
    {"publish.cover_copy", "publish", "ProjectArtifacts", "CoverCopy"},
    {"publish.platform_package", "publish", "ProjectArtifacts", "PublishPackage"},
    {"xhs.compliance_check", "xhs", "PublishPackage", "ComplianceReport"},
    {"review.run_quality_review", "review", "ProjectArtifacts", "ReviewAgentOutput"},
    {"review.learning_candidate_extract", "review", "KestrixEvents", "LearningCandidates"},
}};

// Own texts exist for the eleven "xhs." and the three "image." ids of the catalogue; the other 19
// rows use the default. The two tables are tied by spelling alone, so an id renamed in just one of
// them still compiles and quietly gets the general text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kOwnInstructions{{
    {"xhs.topic_brief",
     "Turn research evidence into a RedNote/Xiaohongshu topic brief with audience, pain points, search keywords, "
     "hooks, recommended note format, and reasoning."},
    {"xhs.search_keyword_plan",
     "Expand topic intent into search/discovery keywords, long-tail phrases, and content tags that fit Xiaohongshu "
     "search behavior."},
    {"xhs.note_architecture",
     "Convert the topic brief into a note structure with opening strategy, section roles, key messages, and "
     "image/page intent."},
    {"xhs.carousel_page_plan",
     "Plan each carousel page with purpose, text overlay, visual direction, and sequence logic."},
    {"xhs.copy_package",
     "Write a publishable Xiaohongshu copy package: title options, cover title, opening hook, body, CTA, hashtags, "
     "comment prompt, and tone notes."},
    {"xhs.visual_brief",
     "Define cover and image visual direction, page image types, prompts, overlay text, aspect ratio, and negative "
     "constraints."},
    {"xhs.cover_direction",
     "Specify cover objective, composition, text hierarchy, safe area, and style constraints for mobile readability."},
    {"image.prompt_pack",
     "Create image prompts and negative prompts from a visual brief without claiming assets already exist."},
    {"image.generate_assets",
     "Generate or request image assets according to the visual brief and return concrete asset paths when "
     "available."},
    {"image.asset_match",
     "Match existing local assets to image requirements and return path-bound candidates with confidence and gaps."},
    {"xhs.image_manifest",
     "Bind generated or matched image assets to note pages, with path, source, prompt, overlay text, and missing "
     "asset list."},
    {"xhs.carousel_layout",
     "Create a carousel layout manifest with page order, role, image binding, headline/body text, and layout type."},
    {"xhs.cover_text_safety",
     "Check cover and carousel text for mobile readability, excessive wording, unsafe claims, and layout risk."},
    {"xhs.compliance_check",
     "Check Xiaohongshu platform risk, sensitive expressions, exaggerated promises, medical/financial/legal claims, "
     "and commercial disclosure gaps."},
}};

constexpr std::string_view kDefaultInstruction =
    "Execute the named Kestrix skill using the node input and return the declared structured output.";

}  // namespace

std::string_view skill_instruction(std::string_view skill_id) {
  for (const auto& [id, instruction] : kOwnInstructions) {
    // "xhs.copy_package" finds its own sentence, while "xhs.copy" passes all 14 entries and leaves
    // the loop. The returned view points at a string literal, so it stays valid after the id
    // passed in is gone.
    if (id == skill_id) return instruction;
  }
  return kDefaultInstruction;
}

void build_kestrix_skill_profile(const KestrixSkillRow& row, std::vector<KestrixSkillProfile>& profiles) {
  KestrixSkillProfile profile;
  profile.id = std::string(row.id);
  profile.domain = std::string(row.domain);
  profile.version = "0.1.0";
  profile.input_schema = std::string(row.input_schema);
  profile.output_schema = std::string(row.output_schema);
  profile.instruction = std::string(skill_instruction(row.id));
  // Name and contract come from the same row text, so they cannot drift apart within a profile. A
  // schema shared by several rows, such as "ProjectArtifacts" with its six consumers, is looked up
  // again for each of them.
  profile.input_contract = schema_contract(row.input_schema);
  profile.output_contract = schema_contract(row.output_schema);
  profile.evaluation_dimensions = {"relevance", "voiceMatch", "productionReadiness"};
  // Moved because the profile owns several strings and two JSON contracts and is not used here
  // again.
  profiles.push_back(std::move(profile));
}

std::vector<KestrixSkillProfile> kestrix_skill_profiles() {
  std::vector<KestrixSkillProfile> profiles;
  // The final size is known, so one allocation is enough and the appends never relocate profiles
  // already built.
  profiles.reserve(kSkillRows.size());
  for (const auto& row : kSkillRows) build_kestrix_skill_profile(row, profiles);
  return profiles;
}

}  // namespace vantor::runtime::kestrix_orchestration
