#include "kestrix_profile/writing_style_skill.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/style_axes.h"
#include "runtime/warm_cache.h"
#include "skills/store_sync.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::kestrix_profile {

namespace {

std::string join_skill_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// The sections of the generated skill choose their wording by three bands of their own,
// wider than the five label bands.
enum class SkillBand { high, middle, low };

SkillBand skill_band(std::int64_t score) {
  if (score >= 70) return SkillBand::high;
  if (score >= 31) return SkillBand::middle;
  return SkillBand::low;
}

// The catalogue and the warm contexts read the skill file, so both are rebuilt after it
// changed. The file is already written; a failed refresh only leaves them stale until
// the next one.
void refresh_after_skill_write(AppState& state) {
  (void)skills::store_sync::refresh_skill_store_catalog(state);
  (void)runtime::refresh_runtime_warm_state(state, runtime::warmed_runtime_modes());
}

}  // namespace

std::string default_space_writing_style_skill() {
  return join_skill_lines({
      "---",
      "description: 当前空间的默认写作风格指导模板，后续会被风格初始化结果覆盖或细化。",
      "allowedRuntimeModes: [wander, kestrix, team]",
      "hookMode: inline",
      "autoActivate: true",
      "activationScope: turn",
      "contextNote: 当前空间提供一份默认 writing-style 模板，必要时可按需激活。写作前先读取用户档案和创作者档案，理解自媒体创作目标、目标读者、内容边界和长期风格。完成风格初始化后，这份技能会升级为该空间的专属写作规则。",
      "promptPrefix: 当当前任务明确是写作、改写、润色或选题 framing 时，再应用这份默认 writing-style；若用户尚未完成风格初始化，先按这份基础模板写。动笔前先读取 `profiles://user` 与 `profiles://creator_profile`，或调用 `Operate(resource=\"kestrix.profile\", operation=\"bundle\", input={})` 获取档案包，理解用户的自媒体创作目标和长期边界。",
      "promptSuffix: 如果当前任务不是写作，不要让 writing-style 主导其他决策；如果当前任务是写作，标题、正文、CTA 都要先遵守这份默认模板。标题控制在 20 个汉字以内，禁止模板化 AI 文案、编造经历和非正文占位标记。",
      "maxPromptChars: 3600",
      "---",
      "# Writing Style",
      "",
      "这是当前空间创建时自动生成的默认写作风格指导模板。它不是最终风格画像，只是当前空间在正式初始化前的基础写作底盘。",
      "",
      "## 当前状态",
      "- 这是默认模板，不代表已经完成风格初始化。",
      "- 一旦用户完成风格初始化表单，这份技能应当被当前空间的专属写作规则覆盖。",
      "- 如果用户在真实创作中持续纠偏，也应当继续更新这份空间级技能。",
      "",
      "## 默认写作原则",
      "- 写作前先读取用户档案和创作者档案，理解用户是谁、账号做什么、服务谁、长期创作目标是什么、哪些表达边界不能碰。",
      "- 档案读取优先使用 `profiles://user`、`profiles://creator_profile`，或 `Operate(resource=\"kestrix.profile\", operation=\"bundle\", input={})`；不要只凭当前素材猜用户定位。",
      "- 档案只用于校准方向、语气、边界和读者，不要把档案内容大段复述进正文。",
      "- 像活人说话，不写报告腔、培训腔、客服腔。",
      "- 标题默认控制在 20 个汉字以内，先追求具体、清楚、有人味。",
      "- 先给判断、场景或问题，再展开解释，不要一上来空讲大道理。",
      "- 没有真实细节时，不要硬装第一手经历或情绪。",
      "- 写正文时避免机械小标题堆砌，优先自然推进和清楚结构。",
      "- 如果任务涉及转化，也先保证内容本身有真实信息量。",
      "",
      "## 默认禁区",
      "- 禁用“首先、其次、最后”“综上所述”“值得注意的是”“让我们来看看”。",
      "- 禁用“本质上”“换句话说”“不可否认”“说白了”“这意味着”。",
      "- 禁止编造案例、数据、用户反馈和个人经历。",
      "- 禁止输出控制字符、孤立分隔线或非正文占位标记。",
      "",
      "## 写作前流程",
      "1. 先读档案：确认用户画像、自媒体定位、目标读者、商业目标、内容风格和禁区。",
      "2. 再读素材：判断素材只是启发、证据、细节，还是可以作为正文核心。",
      "3. 先定创作目标：这篇内容要让哪类读者产生什么判断、情绪或行动。",
      "4. 再写标题和正文：标题、开头、正文推进和 CTA 都要服务于这个目标，而不是服务于素材覆盖率。",
      "",
      "## 初始化提示",
      "- 如果用户明确要求定义空间风格，应优先引导完成风格初始化流程。",
      "- 初始化完成后，这份默认模板应被当前空间的专属写作风格替换。",
  });
}

namespace {

using SkillLines = std::vector<std::string>;

void add(SkillLines& lines, std::initializer_list<std::string> section) {
  for (const auto& line : section) lines.push_back(line);
}

// The generated skill's fixed parts besides its sections: the frontmatter the skill
// loader reads, the space's portrait, the rules and the workflow before writing.
struct SkillHeadInput {
  std::int64_t content_vs_commerce;
  std::int64_t persona_vs_brand;
  std::int64_t consistency_vs_virality;
  std::string_view business_model_label;
  std::string_view role_label;
  std::string_view structure_label;
  std::string_view opening_style_label;
  std::string_view authority_label;
  std::string_view emotional_label;
  std::string_view conversion_label;
  std::string headline;
};

SkillLines skill_head(const SkillHeadInput& in) {
  const std::int64_t c = in.content_vs_commerce;
  const std::int64_t persona_vs_brand = in.persona_vs_brand;
  const std::int64_t v = in.consistency_vs_virality;
  const std::string& headline = in.headline;
  const std::string_view business_model_label = in.business_model_label;
  const std::string_view role_label = in.role_label;
  const std::string_view structure_label = in.structure_label;
  const std::string_view opening_style_label = in.opening_style_label;
  const std::string_view authority_label = in.authority_label;
  const std::string_view emotional_label = in.emotional_label;
  const std::string_view conversion_label = in.conversion_label;
  return {
      "---",
      "description: 当前空间自动生成的写作风格指导，覆盖选题 framing、标题、正文、改写、润色与 CTA 表达。",
      "allowedRuntimeModes: [wander, kestrix, team]",
      "hookMode: inline",
      "autoActivate: true",
      "activationScope: turn",
      fmt::format("contextNote: 当前空间存在一份可按需激活的 writing-style。写作前先读取用户档案和创作者档案，理解自媒体创作目标、目标读者、内容边界和长期风格。当前空间风格画像为 {}；经营模式 {}；账号角色 {}。",
                  headline, business_model_label, role_label),
      fmt::format("promptPrefix: 当当前任务明确涉及写作、改写、润色或选题 framing 时，再应用这份 writing-style。动笔前先读取 `profiles://user` 与 `profiles://creator_profile`，或调用 `Operate(resource=\"kestrix.profile\", operation=\"bundle\", input={{}})` 获取档案包，理解用户的自媒体创作目标和长期边界。写作任务应体现 {}；开头方式 {}；转化表达 {}。",
                  headline, opening_style_label, conversion_label),
      "promptSuffix: 如果当前任务不是写作，不要让 writing-style 主导其他决策；如果当前任务是写作，标题、开头、正文、CTA 都必须体现当前空间设定。标题控制在 20 个汉字以内；禁止模板化 AI 套话、编造经历、控制字符和孤立分隔线。",
      "maxPromptChars: 3200",
      "---",
      "# Writing Style",
      "",
      "这是当前空间根据风格初始化结果自动生成的写作风格指导。后续涉及选题 framing、标题拟定、正文创作、改写、扩写、润色、转化表达时，可按需激活并遵守这份技能。",
      "",
      "## 当前空间画像",
      "- 经营重心: " + style_split_chip("内容", "商业", c),
      "- 信任来源: " + style_split_chip("品牌", "人设", persona_vs_brand),
      "- 品牌节奏: " + style_split_chip("一致性", "爆发力", v),
      "- 经营模式: " + std::string(business_model_label),
      "- 对外角色: " + std::string(role_label),
      "- 账号气质: " + std::string(authority_label),
      "- 情绪温度: " + std::string(emotional_label),
      "- 转化表达: " + std::string(conversion_label),
      "- 正文组织: " + std::string(structure_label),
      "- 开头方式: " + std::string(opening_style_label),
      "",
      "## 强制规则",
      "- 涉及写作、改写、扩写、润色、复盘，或选题 framing 的任务，都先遵守这份技能。",
      "- 写作前先读取用户档案和创作者档案，理解用户是谁、账号做什么、服务谁、长期创作目标是什么、哪些表达边界不能碰。",
      "- 档案读取优先使用 `profiles://user`、`profiles://creator_profile`，或 `Operate(resource=\"kestrix.profile\", operation=\"bundle\", input={})`；不要只凭当前素材猜用户定位。",
      "- 档案只用于校准方向、语气、边界和读者，不要把档案内容大段复述进正文。",
      "- 如果当前任务不是写作，不要让本技能主导非写作决策。",
      "- 所有标题都必须控制在 20 个汉字以内，或其它语言下等价的简洁长度。",
      "- 像活人说话，不写报告腔、培训腔、客服腔。",
      "- 不编造经历、数据、案例、情绪，不假装第一手体验。",
      "- 禁止输出控制字符、孤立分隔线和非正文占位标记。",
      "",
      "## 写作前流程",
      "1. 先读档案：确认用户画像、自媒体定位、目标读者、商业目标、内容风格和禁区。",
      "2. 再读素材：判断素材只是启发、证据、细节，还是可以作为正文核心。",
      "3. 先定创作目标：这篇内容要让哪类读者产生什么判断、情绪或行动。",
      "4. 再写标题和正文：标题、开头、正文推进和 CTA 都要服务于这个目标，而不是服务于素材覆盖率。",
      "",
      "## 经营方向",
  };
}

// The business direction, by the weight of commerce; how plain the call to action may
// be follows the sales explicitness.
void add_direction(SkillLines& lines, std::int64_t c, std::int64_t s, std::string_view business_model_label) {
  switch (skill_band(c)) {
    case SkillBand::high:
      add(lines, {"商业优先。默认先明确用户问题、产品适配关系和行动方向，不要把价值内容和转化完全拆开。",
           fmt::format("经营模式按 `{}` 理解，正文里允许更早出现产品、服务或成交线索，但仍要给足用户判断依据。",
                       business_model_label),
           s >= 70 ? "CTA 可以明确，直接写清楚适合谁、为什么现在行动、下一步怎么做。"
                   : "即使整体偏商业，也不要整篇只剩推销，必须保留可信的信息量和判断过程。"});
      break;
    case SkillBand::middle:
      add(lines, {"内容与商业并重。每条内容既要有真实信息量，也要让商业目标自然可见。",
           "不要把价值段和销售段完全割裂，正文里要能看出这条内容为什么最终会导向转化。",
           "CTA 可以出现，但要建立在前文已经给足判断依据的前提上。"});
      break;
    case SkillBand::low:
      add(lines, {"内容优先。先解决问题、提供判断或建立认知，再考虑露出产品与服务。",
           "不要为了转化打断阅读体验，商业信息默认后置或弱化为补充说明。",
           "默认把收藏、停留、关注和信任积累放在成交前面。"});
      break;
  }
}

void add_trust(SkillLines& lines, std::int64_t persona_vs_brand, std::string_view role_label) {
  switch (skill_band(persona_vs_brand)) {
    case SkillBand::high:
      add(lines, {"信任主要来自“你是谁、你怎么判断”。允许更多第一人称判断、取舍标准和个人视角。",
           fmt::format("对外角色按 `{}` 经营，文案里要让读者感到这是一个有明确判断的人在做推荐。", role_label),
           "如果提产品，优先写为什么你会这样选，而不是只堆品牌口号。"});
      break;
    case SkillBand::middle:
      add(lines, {"人设与品牌共同承担信任。既要出现个人判断，也要交代品牌或产品逻辑。",
           "不要只讲“我觉得”，也不要只讲抽象品牌话术，两种信任来源都要出现。",
           fmt::format("角色姿态维持 `{}`，但不要让角色感压过内容本身。", role_label)});
      break;
    case SkillBand::low:
      add(lines, {"信任主要来自品牌与产品体系。少写过度个人化的人设渲染，多写定位、机制、证据和产品逻辑。",
           "优先解释这个品牌、产品或服务为什么成立，而不是反复强调推荐者本人。",
           "除非用户明确要强化人设，否则不要把文案写成强烈的个人情绪表达。"});
      break;
  }
}

void add_rhythm(SkillLines& lines, std::int64_t v) {
  switch (skill_band(v)) {
    case SkillBand::high:
      add(lines, {"爆发力优先。标题、首段和角度可以更猛，但必须有真实支撑，不能只做空钩子。",
           "允许更明显的反差、误区、错误认知和结论先行。", "即使追求传播，也不要为了爆点把长期定位写歪。"});
      break;
    case SkillBand::middle:
      add(lines, {"一致性与爆发力平衡。标题和切口可以追求张力，但不要牺牲长期识别度。",
           "每次可以放大一个矛盾点，但整体表达底盘要保持一致。"});
      break;
    case SkillBand::low:
      add(lines, {"一致性优先。优先维护长期识别度、稳定语汇和统一表达姿态。",
           "不要为了追热点把语气、结构和价值观写得忽左忽右。", "选题允许有变化，但账号给人的基本感觉要稳定。"});
      break;
  }
}

void add_opening(SkillLines& lines, std::string_view opening_style_id, std::int64_t v) {
  if (opening_style_id == "observational") {
    add(lines, {"开头优先从一个真实观察、复盘片段、样本比较或具体场景切入。",
         "先把读者带进一个判断过程，再给结论，不要第一句就空喊立场。"});
  } else {
    add(lines, {"开头优先结论先行、误区先打破、矛盾先抛出。前 1 到 2 句就要出现核心判断。",
         "钩子要尖锐，但不能靠夸张承诺和伪紧迫感制造张力。"});
  }
  switch (skill_band(v)) {
    case SkillBand::high:
      add(lines, {"标题可以更强调反差、错误认知和结果导向，但不能只剩刺激性词语。"});
      break;
    case SkillBand::middle:
      add(lines, {"标题在张力和稳定之间取中间值，既要有吸引力，也要和账号长期气质一致。"});
      break;
    case SkillBand::low:
      add(lines, {"标题优先稳定、可信和长期识别度，不要每条都像一次情绪爆点。"});
      break;
  }
}

void add_body(SkillLines& lines, std::int64_t structure_value, std::string_view structure_label,
              std::string_view opening_style_label) {
  switch (skill_band(structure_value)) {
    case SkillBand::high:
      add(lines, {"正文优先用框架拆解。尽早给结论，再用分层、步骤、判断标准把内容撑开。",
           "段落之间要有明确推进关系，读者应当能看懂“结论 -> 依据 -> 动作”的顺序。"});
      break;
    case SkillBand::middle:
      add(lines, {"正文采用“场景 + 判断 + 方法”混合结构，既要有可读性，也要有可执行结论。",
           "不要只有情绪，也不要只有提纲，场景和方法两边都要占一点。"});
      break;
    case SkillBand::low:
      add(lines, {"正文优先用故事或过程推进。先把人、处境、动作和变化写出来，再落到判断。",
           "不要把故事硬拆成机械小标题，保留自然推进感和现场感。"});
      break;
  }
  add(lines, {fmt::format("当前空间偏好：{}，开头方式：{}。", structure_label, opening_style_label)});
}

void add_tone(SkillLines& lines, std::int64_t authority_posture, std::int64_t emotional_temperature,
              std::string_view role_label) {
  switch (skill_band(authority_posture)) {
    case SkillBand::high:
      add(lines, {"语气偏专业判断。多用明确结论、判断标准和取舍逻辑，少用过度讨好的口吻。"});
      break;
    case SkillBand::middle:
      add(lines, {"语气在专业与亲近之间保持平衡。既有判断，也保留交流感。"});
      break;
    case SkillBand::low:
      add(lines, {"语气偏亲近自然。允许更口语、更像真实交流，但不能因此失去判断力。"});
      break;
  }
  switch (skill_band(emotional_temperature)) {
    case SkillBand::high:
      add(lines, {"允许更有情绪感染力的词和节奏，但不要写成廉价煽动或喊口号。"});
      break;
    case SkillBand::middle:
      add(lines, {"情绪适中，用情绪服务判断，不要让情绪盖过信息量。"});
      break;
    case SkillBand::low:
      add(lines, {"整体保持冷静克制。少用感叹号、过热形容词和强烈情绪词。"});
      break;
  }
  add(lines, {fmt::format("统一维持 `{}` 这类账号姿态，不要一会像顾问一会像促销员。", role_label)});
}

void add_conversion(SkillLines& lines, std::int64_t s, std::int64_t c) {
  switch (skill_band(s)) {
    case SkillBand::high:
      add(lines, {"转化表达可以明确出现。要直接写清楚适合谁、为什么值得行动、下一步动作是什么。",
           "CTA 不要只写“想了解私信我”，要尽量具体到咨询、领取、下单、预约或回复动作。",
           c <= 40 ? "虽然整体内容偏重，但既然 CTA 已经设为显性，就只在最有资格收口的段落明确推动，不要全篇持续逼单。"
                   : "偏商业空间里，允许更早埋入成交线索，但正文仍然要先建立信任。"});
      break;
    case SkillBand::middle:
      add(lines, {"转化表达保持中性。可以明确动作，但不要从头到尾都像在成交。",
           "正文里的每次产品露出都要有前文依据，不能突然跳出一个销售口。"});
      break;
    case SkillBand::low:
      add(lines, {"转化表达默认弱化。更适合把产品、服务或动作埋在结尾补充、案例细节或自然延伸里。",
           "不要频繁发号施令，也不要把 CTA 写成独立销售段落。",
           "优先让读者觉得内容有价值，再让一部分人自然进入下一步。"});
      break;
  }
}

void add_closing(SkillLines& lines) {
  add(lines, {"", "## 绝对禁区",
       "- 禁用“首先、其次、最后”“综上所述”“值得注意的是”“不难发现”“让我们来看看”这类模板话术。",
       "- 禁用“本质上”“换句话说”“不可否认”“说白了”“这意味着”这类空转衔接词。",
       "- 禁止夸张承诺、伪紧迫感、廉价打鸡血和没有根据的成交承诺。",
       "- 不要为了覆盖素材把正文写得生硬，也不要为了爆点把事实写歪。"});
  add(lines, {"", "## 自检", "- 标题、开头、正文、CTA 是否都体现了这个空间的经营重心，而不是只局部满足。",
       "- 有没有具体对象、处境、动作和判断依据。", "- 有没有太像 AI 模板、课程提纲或空洞总结。",
       "- 有没有为了转化牺牲信任，或为了内容感完全忽略商业目标。"});
}

}  // namespace

std::string build_space_writing_style_skill(std::int64_t content_vs_commerce, std::int64_t persona_vs_brand,
                                            std::int64_t consistency_vs_virality, std::int64_t authority_posture,
                                            std::int64_t emotional_temperature, std::int64_t sales_explicitness,
                                            std::int64_t structure_value, std::string_view business_model_label,
                                            std::string_view role_label, std::string_view structure_label,
                                            std::string_view opening_style_id, std::string_view opening_style_label) {
  const std::string_view commerce_label = style_axis_label(StyleAxis::content_vs_commerce, content_vs_commerce);
  const std::string_view persona_label = style_axis_label(StyleAxis::persona_vs_brand, persona_vs_brand);
  SkillLines lines = skill_head(SkillHeadInput{
      content_vs_commerce, persona_vs_brand, consistency_vs_virality, business_model_label, role_label,
      structure_label, opening_style_label, style_axis_label(StyleAxis::authority_posture, authority_posture),
      style_axis_label(StyleAxis::emotional_temperature, emotional_temperature),
      style_axis_label(StyleAxis::sales_explicitness, sales_explicitness),
      style_headline(commerce_label, persona_label, structure_label)});
  add_direction(lines, content_vs_commerce, sales_explicitness, business_model_label);
  add(lines, {"", "## 信任来源与角色姿态"});
  add_trust(lines, persona_vs_brand, role_label);
  add(lines, {"", "## 爆发力与长期一致性"});
  add_rhythm(lines, consistency_vs_virality);
  add(lines, {"", "## 标题与开头"});
  add_opening(lines, opening_style_id, consistency_vs_virality);
  add(lines, {"", "## 正文推进"});
  add_body(lines, structure_value, structure_label, opening_style_label);
  add(lines, {"", "## 语言与情绪"});
  add_tone(lines, authority_posture, emotional_temperature, role_label);
  add(lines, {"", "## 转化表达"});
  add_conversion(lines, sales_explicitness, content_vs_commerce);
  add_closing(lines);
  return join_skill_lines(lines);
}

Result<std::string> normalize_generated_skill_markdown(std::string_view text) {
  std::string candidate = strip_optional_code_fence(text);
  if (is_blank(candidate)) return fail("模型返回的 writing-style 技能为空");
  if (!trim_text(candidate).starts_with("---")) return fail("模型返回的 writing-style 技能缺少 frontmatter");
  if (candidate.find("# Writing Style") == std::string::npos) return fail("模型返回的 writing-style 技能缺少主标题");
  return candidate;
}

Json generated_writing_style_skill_value() {
  return Json{{"name", std::string(kWritingStyleSkillName)},
              {"relativePath", "skills/writing-style/SKILL.md"},
              {"sourceScope", "workspace"}};
}

Result<std::filesystem::path> write_kestrix_space_writing_style_skill(AppState& state, std::string_view body) {
  // Without a workspace folder the path cannot be resolved; that is the error reported.
  std::optional<std::filesystem::path> workspace;
  if (auto root = workspace::workspace_root(state)) workspace = *root;
  auto record = skills::store_sync::build_workspace_skill_record(kWritingStyleSkillName);
  record.body = std::string(body);
  auto path = skills::store_sync::resolve_skill_file_path(record, workspace);
  if (!path) return fail(std::string(kWritingStyleSkillPathError));
  if (auto written = skills::store_sync::write_skill_record_to_path(record, *path); !written) {
    return fail(written.error());
  }
  refresh_after_skill_write(state);
  return *path;
}

Result<bool> ensure_kestrix_space_writing_style_skill(AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  auto record = skills::store_sync::build_workspace_skill_record(kWritingStyleSkillName);
  record.body = default_space_writing_style_skill();
  auto path = skills::store_sync::resolve_skill_file_path(record, *workspace);
  if (!path) return fail(std::string(kWritingStyleSkillPathError));
  std::error_code error;
  // Anything at the path, even a dangling link, counts as the space's own skill.
  if (std::filesystem::symlink_status(*path, error).type() != std::filesystem::file_type::not_found && !error) {
    return false;
  }
  if (auto written = skills::store_sync::write_skill_record_to_path(record, *path); !written) {
    return fail(written.error());
  }
  refresh_after_skill_write(state);
  return true;
}

}  // namespace vantor::kestrix_profile
