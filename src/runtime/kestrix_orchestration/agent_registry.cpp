/*
 * Builds the list of content agents from literals, one `registry_entry` call per agent, each
 * copying its texts into strings the spec owns. The missions hand work on by kind: research to
 * brief to script to storyboard, and for Xiaohongshu notes topic to structure to copy to visuals
 * and layout. That sequence lives only in the wording; nothing here runs an agent or enforces an
 * order.
 */
#include "runtime/kestrix_orchestration/agent_registry.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace vantor::runtime::kestrix_orchestration {

namespace {

using Texts = std::initializer_list<std::string_view>;

// The braces select the vector's iterator-range constructor, because pointers to views cannot
// convert to strings. Each view is copied into an owned string.
std::vector<std::string> text_list(Texts texts) { return {texts.begin(), texts.end()}; }

// Four neighbouring parameters share the type `Texts`, so swapping two lists compiles without
// complaint and would, for example, grant memory scopes as tools. Keep the order responsibilities,
// skills, tools, memory scopes.
KestrixAgentSpec registry_entry(KestrixAgentId id, std::string_view mission, Texts responsibilities, Texts skills,
                            Texts tools, Texts memory_scopes, std::string_view output_schema) {
  KestrixAgentSpec agent;
  agent.id = id;
  agent.mission = std::string(mission);
  agent.responsibilities = text_list(responsibilities);
  agent.allowed_skills = text_list(skills);
  agent.allowed_tools = text_list(tools);
  agent.readable_memory_scopes = text_list(memory_scopes);
  agent.output_schema = std::string(output_schema);
  return agent;
}

}  // namespace

std::vector<KestrixAgentSpec> kestrix_agent_specs() {
  using enum KestrixAgentId;
  std::vector<KestrixAgentSpec> agents;
  // Matches the number of entries below but only saves reallocations; it does not limit or check
  // the count.
  agents.reserve(15);
  // Read against the parameters, this entry allows two "research." skills and the tools "workflow"
  // and "resource", reads the scopes "knowledge" and "creator", and promises a "ResearchBrief".
  agents.push_back(registry_entry(research_agent, "检索和提炼创作证据、参考案例、素材线索。",
                             {"查找资料", "提取证据", "标出不确定项"},
                             {"research.collect_recent_references", "research.extract_claims"},
                             {"workflow", "resource"}, {"knowledge", "creator"}, "ResearchBrief"));
  // Without "resource" among its tools, this agent is limited to "workflow".
  agents.push_back(registry_entry(insight_agent, "把资料转成选题角度、平台适配判断和创作 brief。",
                             {"聚类主题", "生成角度", "评估机会"},
                             {"insight.topic_cluster", "insight.brief_from_references"}, {"workflow"},
                             {"creator", "platform", "knowledge"}, "CreativeBrief"));
  // A skill's prefix does not tell which agent holds it: this list mixes "xhs." skills with one
  // from "insight.".
  agents.push_back(registry_entry(topic_agent, "为小红书创作选择选题、爆点、人群痛点和搜索关键词。",
                             {"判断笔记类型", "提炼人群痛点", "输出小红书搜索词和标题 hook"},
                             {"xhs.topic_brief", "xhs.search_keyword_plan", "insight.idea_score"}, {"workflow"},
                             {"creator", "platform", "knowledge"}, "XhsTopicBrief"));
  // The mission stops at the structure and rules out writing the full text; the mission of
  // `copy_agent` starts from that structure.
  agents.push_back(registry_entry(note_architect_agent, "把小红书选题拆成文章或图文笔记结构，而不是直接写全文。",
                             {"设计笔记开头策略", "拆正文段落", "规划多图页目的和顺序"},
                             {"xhs.note_architecture", "xhs.carousel_page_plan"}, {"workflow"},
                             {"creator", "platform", "project"}, "XhsNoteArchitecture"));
  agents.push_back(registry_entry(script_agent, "把 brief 转成符合用户风格和平台格式的脚本/文案。",
                             {"生成脚本", "生成 hook", "保留证据引用"},
                             {"script.short_video_script", "script.xiaohongshu_note", "script.hook_variants"},
                             {"workflow", "resource"}, {"creator", "platform", "skill"}, "ScriptDocument"));
  // "script.xiaohongshu_note" and "script.hook_variants" are also held by `script_agent`, so
  // renaming either skill means changing both entries.
  agents.push_back(registry_entry(copy_agent, "把小红书笔记结构写成标题、封面标题、正文、CTA 和标签。",
                             {"写小红书正文", "生成标题和 hook", "按用户人设改写语气"},
                             {"xhs.copy_package", "script.xiaohongshu_note", "script.hook_variants"},
                             {"workflow", "resource"}, {"creator", "platform", "skill"}, "XhsCopyPackage"));
  agents.push_back(registry_entry(storyboard_agent, "把脚本拆成分镜、镜头需求和字幕节奏。",
                             {"拆分镜", "列素材需求", "估算节奏"},
                             {"storyboard.scene_breakdown", "storyboard.shot_list"}, {"workflow"},
                             {"project", "asset"}, "Storyboard"));
  // Holds "image.prompt_pack" although the other "image." skills belong to `image_agent`: this
  // agent writes the visual brief and prompts, the other produces or gathers the pictures.
  agents.push_back(registry_entry(visual_director_agent, "定义小红书封面和配图策略，把文案变成可执行视觉 brief。",
                             {"定义封面视觉方向", "规划每张配图目的", "生成图片 prompt 和文字安全区"},
                             {"xhs.visual_brief", "xhs.cover_direction", "image.prompt_pack"}, {"workflow"},
                             {"creator", "platform", "asset"}, "XhsVisualBrief"));
  agents.push_back(registry_entry(media_agent, "匹配素材并生成媒体生产计划或粗剪时间线。",
                             {"匹配素材", "生成粗剪计划", "列出缺失素材"},
                             {"media.asset_match", "media.rough_cut_plan"}, {"workflow", "resource"},
                             {"asset", "project", "skill"}, "MediaPlan"));
  // Tools and memory scopes equal those of `media_agent`; the two differ in mission, skills and
  // output contract.
  agents.push_back(registry_entry(image_agent, "根据视觉 brief 查找、生成或整理小红书封面和图文配图资产。",
                             {"生成配图资产", "绑定图片到笔记页", "列出缺失素材和修图要求"},
                             {"image.generate_assets", "image.asset_match", "xhs.image_manifest"},
                             {"workflow", "resource"}, {"asset", "project", "skill"}, "XhsImageAssets"));
  agents.push_back(registry_entry(layout_agent, "决定小红书多图顺序、卡片文案和版式 manifest。",
                             {"排列图文页顺序", "生成卡片文字和版式", "检查移动端可读性"},
                             {"xhs.carousel_layout", "xhs.cover_text_safety"}, {"workflow", "resource"},
                             {"project", "platform", "asset"}, "XhsCarouselLayout"));
  agents.push_back(registry_entry(editor_agent, "改稿、事实风险、一致性和生产可行性修正。",
                             {"一致性检查", "事实风险检查", "提出 patch"},
                             {"editor.fact_check", "editor.voice_consistency"}, {"workflow"},
                             {"creator", "project", "knowledge"}, "ProjectPatch"));
  agents.push_back(registry_entry(publish_agent, "生成标题、封面文案、正文、标签和平台发布包。",
                             {"标题变体", "封面文案", "发布正文"},
                             {"publish.title_variants", "publish.cover_copy", "publish.platform_package"},
                             {"workflow"}, {"creator", "platform", "skill"}, "PublishPackage"));
  // Shares "editor.fact_check" with `editor_agent`, but reads the "platform" scope where the
  // editor reads "creator".
  agents.push_back(registry_entry(compliance_agent, "检查小红书平台风险、敏感表达、夸张承诺和商业合规缺口。",
                             {"检查平台风险", "标记敏感词和夸张承诺", "提出可执行修正建议"},
                             {"xhs.compliance_check", "editor.fact_check"}, {"workflow"},
                             {"platform", "project", "knowledge"}, "ComplianceReport"));
  // The widest reader of the team, with four memory scopes where the other entries have two or
  // three. Its mission covers both judging the product and turning feedback into learning
  // candidates, which is why it holds one skill for each.
  agents.push_back(registry_entry(review_agent, "质检产物并把反馈转成学习候选。", {"质量评分", "阻塞问题", "学习候选"},
                             {"review.run_quality_review", "review.learning_candidate_extract"}, {"workflow"},
                             {"creator", "platform", "project", "skill"}, "ReviewAgentOutput"));
  return agents;
}

}  // namespace vantor::runtime::kestrix_orchestration
