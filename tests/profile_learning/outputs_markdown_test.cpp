/*
 * Checks the Markdown documents written for an account by running the writers in a temporary home
 * and comparing the files on disk. MarkdownAccount sets up the folders and wraps the profile
 * writer, empty_run_model gives the starting record that tests then fill in, and section cuts one
 * chapter out of a document. Sections come from the deterministic model when no distillation
 * result is passed and from the result when there is one, even if it is empty. The profile is also
 * rewritten over older files, because the creator's own part at its end has to survive each run.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_learning/deterministic.h"
#include "profile_learning/outputs.h"
#include "profile_learning/quality.h"
#include "support/temp_home.h"

namespace vantor::profile_learning::outputs {
namespace outputs_markdown_test {

namespace fs = std::filesystem;

std::string read_markdown(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent folders are made first, since an ofstream does not create them. An existing file is
// replaced as a whole.
void write_markdown(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The record a run without any posts ends with.
DistillationModel empty_run_model() {
  DistillationModel model;
  // The order matters: the memory candidates are built from the guardrails stored here. The
  // warnings are computed once, so a test that changes the model afterwards keeps the old ones
  // unless it calls quality_warnings again.
  model.guardrails = deterministic::derive_guardrails({}, model);
  model.opportunities = deterministic::derive_opportunities(model);
  model.memory_candidates = deterministic::derive_memory_candidates(model);
  model.quality_warnings = quality::quality_warnings(model);
  return model;
}

NormalizedPost ranked_post(std::string title, std::int64_t likes) {
  NormalizedPost post;
  // The title is copied into the id before it is moved away.
  post.id = title;
  post.title = std::move(title);
  post.stats.likes = likes;
  post.stats.collects = 2;
  post.stats.comments = 3;
  return post;
}

// The text between "<heading>\n" and the next "\n## " or the end marker.
std::string section(const std::string& document, std::string_view heading) {
  const std::size_t start = document.find(std::string(heading) + "\n");
  // A marker text instead of an empty string, because some tests expect a chapter that exists but
  // is empty.
  if (start == std::string::npos) return "<missing>";
  const std::size_t body = start + heading.size() + 1;
  // npos is the largest size_t, so std::min picks whichever end was found, and substr stops at the
  // end of the text if neither was. For "## 认知层\n\n\n## 内容支柱" the match starts right at body,
  // which gives an empty section.
  std::size_t end = document.find("\n\n## ", body);
  end = std::min(end, document.find("\n<!-- vantor:auto:end", body));
  return document.substr(body, end - body);
}

// The members build on each other's paths, so their order of declaration must stay: home, then
// account, then the two paths below it.
struct MarkdownAccount {
  testing::TempHome home;
  fs::path account = home.root() / "account";
  fs::path distillation = account / "distillation";
  fs::path profile_file = account / "CreatorProfile.md";

  MarkdownAccount() { fs::create_directories(distillation); }

  std::string write_profile(const DistillationModel& model, const std::optional<Json>& result = std::nullopt,
                            const Json& profile = Json::object()) {
    // An empty optional selects the deterministic sections; a Json object, even {}, selects those
    // of the distillation. After a failed write the old file is still returned, so the failure
    // shows up here and not as a missing text.
    auto written = write_creator_profile_md(account, profile, model, "1700", result);
    EXPECT_TRUE(written) << written.error();
    return read_markdown(profile_file);
  }
};

}  // namespace outputs_markdown_test

using namespace outputs_markdown_test;

TEST(ProfileLearningDocuments, FreshAccountWithoutPostsWritesFallbacks) {
  MarkdownAccount account;
  const DistillationModel model = empty_run_model();
  ASSERT_TRUE(write_data_draft(account.distillation, Json::object(), model, "1700"));
  // The profile object is empty, so the account name falls back to 未命名账号. The draft ends right at
  // its last heading, without a newline.
  EXPECT_EQ(read_markdown(account.distillation / "data-draft.md"),
            "# @未命名账号 数据底稿\n\n生成时间：1700\n来源类型：用户自己的运营账号\n\n## 基础统计\n"
            "- 已导入内容：0 条\n- 正文完整内容：0 条\n\n## 内容支柱\n- 暂无稳定内容支柱。\n\n## 标题模式\n"
            "- 暂无稳定标题模式。\n\n## 开头模式\n- 暂无稳定开头模式。\n\n## CTA 模式\n- 较少使用显式 CTA。\n\n"
            "## 观点句候选\n- 暂无。\n\n## TOP 内容");

  // The full text is compared so that a moved heading or a lost blank line is noticed. The markers
  // are part of this contract, because the next run uses them to find where the automatic block
  // ends.
  EXPECT_EQ(account.write_profile(model),
            "# 创作档案：@未命名账号\n\n"
            "<!-- vantor:auto:start account-profile -->\n"
            "更新时间：1700\n\n"
            "## 基础信息\n- 平台：\n- 账号：未命名账号\n- 账号 ID：\n- 主页：\n- 已导入历史内容：0 条\n"
            "- 证据包：distillation/evidence-pack.json\n- 质量报告：distillation/quality-report.json\n\n"
            "## 账号定位\n- 暂未形成稳定定位，建议导入更多历史内容后再次学习。\n\n"
            "## 认知层\n- 暂未提取到足够观点句；先把认知层标记为低置信度。\n\n"
            "## 内容支柱\n- 暂未识别稳定内容支柱。\n\n"
            "## 历史高表现内容\n- 暂无可排序的高表现内容。\n\n"
            "## 标题与开头公式\n- 历史标题和正文不足，暂未形成稳定公式。\n\n"
            "## 正文结构与语气\n- 历史内容不足，暂未形成稳定正文结构。\n\n"
            "## 视觉/视频风格\n- 素材信息不足，暂未形成稳定视觉偏好。\n\n"
            "## 创作禁区\n- 不要编造该账号从未表达过的个人经历、数据或产品效果。\n- 不要把外部对标账号的风格误当成本账号风格。\n\n"
            "## 下一步内容机会\n- 继续导入更多历史内容后，再生成更具体的选题机会。\n\n"
            "## 局限性\n样本少于 10 条，只能形成初步风格判断。\n观点句候选不足，核心信念暂不应强写入长期记忆。\n"
            "<!-- vantor:auto:end account-profile -->\n\n"
            "## 人工修订\n\n");
}

TEST(ProfileLearningDocuments, DeterministicSectionsRenderTheAnalysis) {
  MarkdownAccount account;
  DistillationModel model = empty_run_model();
  model.post_count = 12;
  model.title_patterns = {{"数字型", 4, 40.0, {}}, {"疑问型", 1, 33.3, {"为什么", "怎么办"}}};
  model.opening_patterns = {{"故事开头", 2, 20.0, {"a"}}};
  model.value_words = {{"干货", 9, 75.0, {}}, {"好用", 2, 16.7, {}}};
  for (int i = 0; i < 7; ++i) {
    // The loop index doubles as the number of likes, so a rendered line shows which candidate it
    // came from.
    model.opinion_candidates.push_back({"其实观点" + std::to_string(i), "p", "来源", i, "判断词"});
  }
  for (int i = 0; i < 10; ++i) model.top_posts.push_back(ranked_post("帖" + std::to_string(i), 10 - i));
  // The second post has 10 - 1 = 9 likes, which is how its line is recognised below once the blank
  // title has become 未命名内容.
  model.top_posts[1].title = " ";
  model.structure_rules = {"- 结构"};
  model.style_rules = {"- 风格"};

  ASSERT_TRUE(write_data_draft(account.distillation, Json::parse(R"({"username":"  小明 "})"), model, "1700"));
  const std::string draft = read_markdown(account.distillation / "data-draft.md");
  EXPECT_TRUE(draft.starts_with("# @小明 数据底稿\n"));
  // The examples part is left out for a pattern without examples, and 40.0 is printed as 40.
  EXPECT_EQ(section(draft, "## 标题模式"), "- 数字型：4 次，占比 40%\n- 疑问型：1 次，占比 33.3%；示例：为什么 / 怎么办");
  // The draft lists all seven candidates, whereas the profile below stops after five, at index 4.
  EXPECT_NE(draft.find("- [判断词] 其实观点6 — 《来源》(6赞)"), std::string::npos);
  EXPECT_NE(draft.find("- 《帖9》：赞 1 / 藏 2 / 评 3"), std::string::npos);
  EXPECT_NE(draft.find("- 《未命名内容》：赞 9 / 藏 2 / 评 3"), std::string::npos);

  const std::string profile = account.write_profile(model);
  const std::string cognitive = section(profile, "## 认知层");
  EXPECT_TRUE(cognitive.starts_with("- 观点候选：其实观点0（来源：《来源》，0赞）\n"));
  EXPECT_EQ(cognitive.find("其实观点5"), std::string::npos);
  EXPECT_TRUE(cognitive.ends_with("\n- 高频价值词候选：干货(9) / 好用(2)"));
  // The profile shows eight top posts, 帖0 to 帖7. The draft also had 帖9.
  EXPECT_NE(profile.find("- 《帖7》"), std::string::npos);
  EXPECT_EQ(profile.find("- 《帖8》"), std::string::npos);
  EXPECT_EQ(section(profile, "## 标题与开头公式"),
            "标题模式：\n- 数字型：4 次，占比 40%\n- 疑问型：1 次，占比 33.3%；示例：为什么 / 怎么办\n"
            "开头模式：\n- 故事开头：2 次，占比 20%；示例：a");
  EXPECT_EQ(section(profile, "## 正文结构与语气"), "- 结构\n- 风格");
  // The post count is 12 by now, yet the old warnings appear: the writer prints those stored in
  // the model and does not work them out again.
  EXPECT_EQ(section(profile, "## 局限性"), "样本少于 10 条，只能形成初步风格判断。\n观点句候选不足，核心信念暂不应强写入长期记忆。");
}

TEST(ProfileLearningDocuments, ManualSectionSurvivesRewrites) {
  MarkdownAccount account;
  const DistillationModel model = empty_run_model();
  // The notes repeat the heading. The manual part starts at the first one and runs to the end of
  // the file, so the second stays as plain content.
  const std::string notes = "## 人工修订\n\n- 我的笔记\n## 人工修订\n第二个标题也保留";
  write_markdown(account.profile_file, "# 旧标题\n<!-- vantor:auto:start -->\n用户在自动块里的修改\n" + notes + "\n\n \n\t\n");
  std::string text = account.write_profile(model);
  // The blank lines at the end are reduced to one newline. Without that, the file could grow with
  // each run.
  EXPECT_TRUE(text.ends_with("<!-- vantor:auto:end account-profile -->\n\n" + notes + "\n")) << text;
  EXPECT_EQ(text.find("用户在自动块里的修改"), std::string::npos);
  // A second run over its own output must change nothing.
  EXPECT_EQ(account.write_profile(model), text);

  // A document last written with the bare heading ends with the heading line alone.
  fs::remove(account.profile_file);
  // This first run ends with the heading and an empty line. The next one reads that as the manual
  // part and trims it to a single newline.
  account.write_profile(model);
  EXPECT_TRUE(account.write_profile(model).ends_with("-->\n\n## 人工修订\n"));

  // No heading in the old file: the bare heading and an empty line.
  write_markdown(account.profile_file, "随手写的内容");
  EXPECT_TRUE(account.write_profile(model).ends_with("-->\n\n## 人工修订\n\n"));
}

// The heading counts only at the start of a line after the automatic block: the block
// quotes post titles and model answers, and a document an earlier run filled with old
// blocks is cleared of them.
TEST(ProfileLearningDocuments, ManualSectionIsOnlyFoundAfterTheAutomaticBlock) {
  MarkdownAccount account;
  const DistillationModel model = empty_run_model();
  const std::string start = "<!-- vantor:auto:start account-profile -->\n";
  const std::string end = "<!-- vantor:auto:end account-profile -->\n";
  struct Case {
    const char* name;
    std::string old_text;
    std::string manual;
  };
  // The first case has a leftover "## 人工修订 爆款》" at the start of a line between two end markers. A
  // search after the first marker would take it for the creator's part, so the last one has to
  // count. The final case has no markers, so the first heading at a line start is used, its suffix
  // is kept and the missing newline is added.
  const Case cases[] = {
      {"old blocks piled after the first one",
       "# t\n\n" + start + "- 《## 人工修订 爆款》\n" + end + "\n## 人工修订 爆款》\n" + end + "\n## 人工修订\n\n笔记\n",
       "## 人工修订\n\n笔记\n"},
      {"heading on a line of its own inside the block",
       start + "## 人工修订 来自标题\n" + end + "\n## 人工修订\n笔记\n", "## 人工修订\n笔记\n"},
      {"heading only inside the block", start + "- 核心信念：## 人工修订 注入\n" + end, "## 人工修订\n\n"},
      {"heading inside a line, no block", "见 ## 人工修订 这里\n", "## 人工修订\n\n"},
      {"creator's file without markers", "旧内容\n## 人工修订（我的）\n笔记", "## 人工修订（我的）\n笔记\n"},
  };
  for (const Case& c : cases) {
    write_markdown(account.profile_file, c.old_text);
    const std::string text = account.write_profile(model);
    EXPECT_TRUE(text.ends_with("-->\n\n" + c.manual)) << c.name << "\n" << text;
    // Equal first and last positions mean that one end marker is left, so the old blocks are gone.
    EXPECT_EQ(text.find("<!-- vantor:auto:end"), text.rfind("<!-- vantor:auto:end")) << c.name << "\n" << text;
  }
}

TEST(ProfileLearningDocuments, UnreadableOldProfileIsNeverOverwritten) {
  MarkdownAccount account;
  // The bytes FF FE cannot occur in UTF-8. Replacing the file would lose the notes behind them, so
  // the call has to fail and name the file.
  const std::string not_utf8 = "## 人工修订\n\xff\xfe 用户的笔记";
  write_markdown(account.profile_file, not_utf8);
  auto written = write_creator_profile_md(account.account, Json::object(), empty_run_model(), "1", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("CreatorProfile.md"), std::string::npos);
  EXPECT_EQ(read_markdown(account.profile_file), not_utf8);

  fs::remove(account.profile_file);
  // A folder now stands where the file belongs. Its content makes it visible if the writer were to
  // remove the folder to make room.
  fs::create_directories(account.profile_file / "inner");
  written = write_creator_profile_md(account.account, Json::object(), empty_run_model(), "1", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_TRUE(fs::exists(account.profile_file / "inner"));
}

TEST(ProfileLearningDocuments, DistillationResultSectionsToleratePartialValues) {
  MarkdownAccount account;
  // Nearly every key holds something unusable: null, a number among strings, blanks, an empty
  // list. The usable parts beside them still have to be rendered.
  const Json result = Json::parse(R"({
    "cognitiveLayer": null,
    "strategyLayer": {"contentPillars": [1, "通勤穿搭"], "seriesOpportunities": ["入门系列", 3],
                      "ifThenRules": ["如果下雨就发室内"], "postingRhythm": "   "},
    "contentLayer": {"titleFormulas": [], "bodyStructure": "先结论后步骤", "ctaStyle": " ", "tagStrategy": 5},
    "guardrails": ["纯文本", {"rule": "不夸大", "evidence": "3 条帖子"}, {"rule": "不引战", "evidence": ""}],
    "limitations": [7]
  })");
  const std::string text = account.write_profile(empty_run_model(), result);
  // The key is present but null, which gives an empty chapter and no fallback text.
  EXPECT_EQ(section(text, "## 认知层"), "");
  EXPECT_NE(text.find("## 认知层\n\n\n## 内容支柱"), std::string::npos);
  EXPECT_EQ(section(text, "## 内容支柱"), "- 通勤穿搭");
  // An empty formula list still prints its label. The opening label is missing because that key is
  // absent.
  EXPECT_EQ(section(text, "## 标题与开头公式"), "标题公式：");
  EXPECT_EQ(section(text, "## 正文结构与语气"), "- 正文骨架：先结论后步骤");
  // A guardrail that is plain text has no rule field and leaves an empty list item. The evidence
  // is added in brackets when it is not empty.
  EXPECT_EQ(section(text, "## 创作禁区"), "- \n- 不夸大（证据：3 条帖子）\n- 不引战");
  EXPECT_EQ(section(text, "## 下一步内容机会"), "- 系列机会：入门系列\n- If-Then 准则：如果下雨就发室内");
  // The list exists but holds no string, so nothing is printed. Compare the bare result below,
  // where the missing key brings a fallback line.
  EXPECT_EQ(section(text, "## 局限性"), "");

  const Json formulas = Json::parse(R"({"contentLayer": {
    "titleFormulas": [{"name": "数字清单", "template": "N 个方法", "usageRate": 0.35}, {"template": 1}],
    "openingTemplates": [{"name": "场景", "template": "那天"}]}})");
  // The second formula has no name, a number as template and no rate, which become 未命名, an empty
  // text and 0. Opening templates are printed without a rate.
  EXPECT_EQ(section(account.write_profile(empty_run_model(), formulas), "## 标题与开头公式"),
            "标题公式：\n- 数字清单：N 个方法（使用率 0.35）\n- 未命名：（使用率 0）\n开头模板：\n- 场景：那天");

  // An empty object still counts as a distillation result, so most chapters say that the AI
  // provided nothing. The pillars use the same fallback line as a run without a result.
  const std::string bare = account.write_profile(empty_run_model(), Json::object());
  EXPECT_EQ(section(bare, "## 标题与开头公式"), "- 暂无 AI 提炼的标题与开头公式。");
  EXPECT_EQ(section(bare, "## 创作禁区"), "- 暂无 AI 提炼的创作禁区。");
  EXPECT_EQ(section(bare, "## 下一步内容机会"), "- 暂无 AI 提炼的内容机会。");
  EXPECT_EQ(section(bare, "## 局限性"), "- 暂无 AI 提炼的局限性分析。");
  EXPECT_EQ(section(bare, "## 内容支柱"), "- 暂未识别稳定内容支柱。");
  // Core beliefs come before value positions, whatever the order in the input, and the {} entry is
  // skipped.
  EXPECT_EQ(render_ai_cognitive_layer(Json::parse(R"({"cognitiveLayer": {"valuePositions": ["真诚"],
                                                      "coreBeliefs": ["长期主义", {}]}})")),
            "- 核心信念：长期主义\n- 价值立场：真诚");
}

// ---- Writing-style skill, summary and distillation task ----------------------

TEST(ProfileLearningDocuments, SkillWithoutResultUsesTheDeterministicSections) {
  MarkdownAccount account;
  const DistillationModel model = empty_run_model();
  // The platform is given with blanks around it to show that it is trimmed, and the missing user
  // name ends up in the skill's name as 未命名账号.
  ASSERT_TRUE(write_writing_style_skill(account.account, Json::parse(R"({"platform":" 小红书 "})"), model, "1700",
                                        std::nullopt));
  const std::string skill = read_markdown(account.account / "writing-style-skill" / "SKILL.md");
  EXPECT_TRUE(skill.starts_with("---\nname: 未命名账号-账号写作风格\ndescription: >\n  基于 @未命名账号 的历史内容提炼而成。"));
  EXPECT_NE(skill.find("\n# 账号写作风格技能：@未命名账号\n\n更新时间：1700\n"), std::string::npos);
  EXPECT_NE(skill.find("## 适用范围\n- 平台：小红书\n"), std::string::npos);
  EXPECT_NE(skill.find("## 内容层\n- 暂未形成稳定内容层。\n"), std::string::npos);
  EXPECT_NE(skill.find("## 策略层\n- 继续导入更多历史内容后，再生成更具体的选题机会。\n"), std::string::npos);
  // Without topics or patterns in the model, the contrast example is filled with stock phrases
  // such as 一个历史高频主题 and 清晰具体.
  EXPECT_NE(skill.find("## 对比示例\n普通版：\n标题：关于一个历史高频主题的一些想法\n"), std::string::npos);
  EXPECT_NE(skill.find("标题：用「清晰具体」重新包装 一个历史高频主题 的具体问题\n"), std::string::npos);
  EXPECT_TRUE(skill.ends_with("- 如果样本没有覆盖该方向，是否标注了不确定性？\n"));
}

TEST(ProfileLearningDocuments, SkillWithResultUsesItsContentAndContrast) {
  MarkdownAccount account;
  // Each call replaces the same SKILL.md, so the returned text belongs to the latest result alone.
  auto skill_for = [&](const char* result) {
    auto written = write_writing_style_skill(account.account, Json::object(), empty_run_model(), "1",
                                             Json::parse(result));
    EXPECT_TRUE(written);
    return read_markdown(account.account / "writing-style-skill" / "SKILL.md");
  };
  std::string skill = skill_for(R"({"contrastExamples": {"accountStyleOpening": " 那天我 "},
      "contentLayer": {"titleFormulas": [], "openingTemplates": [{"name": "场景"}], "ctaStyle": "轻"}})");
  // One account-style field is enough to render the example. It is trimmed, and the three absent
  // fields are shown as （未提供）.
  EXPECT_NE(skill.find("## 对比示例\n普通版：\n标题：（未提供）\n开头：（未提供）\n\n本账号风格版：\n标题：（未提供）\n开头：那天我\n\n关键区别："),
            std::string::npos);
  // Here an empty formula list drops its label, unlike in the profile document, where 标题公式
  // remains.
  EXPECT_NE(skill.find("## 内容层\n开头模板：\n- 场景：\nCTA 风格：轻\n\n"), std::string::npos);
  EXPECT_NE(skill.find("## 认知层\n\n\n## 策略层\n- 暂无 AI 提炼的内容机会。\n"), std::string::npos);

  skill = skill_for(R"({"contrastExamples": {"genericTitle": "标题", "genericOpening": "开头"}})");
  // Both generic texts are present, but without an account-style side there is no contrast to
  // show, so the fallback line appears.
  EXPECT_NE(skill.find("## 对比示例\n- 暂无 AI 提炼的对比示例。\n"), std::string::npos);
  EXPECT_NE(skill.find("## 内容层\n- 暂无 AI 提炼的内容层规范。\n"), std::string::npos);
  EXPECT_NE(skill.find("## 创作禁区\n- 暂无 AI 提炼的创作禁区。\n"), std::string::npos);
}

TEST(ProfileLearningDocuments, SkillFolderBlockedByAFileFailsWithoutWriting) {
  MarkdownAccount account;
  // A plain file takes the name of the folder, so SKILL.md cannot be created below it. The call
  // must report this and leave the file's content alone.
  write_markdown(account.account / "writing-style-skill", "not a folder");
  const auto written =
      write_writing_style_skill(account.account, Json::object(), empty_run_model(), "1", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message().empty());
  EXPECT_EQ(read_markdown(account.account / "writing-style-skill"), "not a folder");
}

TEST(ProfileLearningDocuments, SummaryAndDistillationTask) {
  MarkdownAccount account;
  DistillationModel model = empty_run_model();
  model.post_count = 2;
  model.content_complete_count = 2;
  model.opinion_candidates.resize(3);
  // The warnings are computed again after the counts and candidates have changed, since those set
  // by empty_run_model describe a run without posts.
  model.quality_warnings = quality::quality_warnings(model);
  const Json profile = Json::parse(R"({"username":"小明"})");
  ASSERT_TRUE(write_learning_summary_md(account.account, profile, model, "1700"));
  EXPECT_EQ(read_markdown(account.account / "learning-summary.md"),
            "# 账号学习摘要\n\n账号：@小明\n更新时间：1700\n已导入历史内容：2 条\n\n## 当前结论\n"
            "- 历史内容不足，暂未形成稳定结论。\n\n## 证据与质量\n- 数据底稿：`distillation/data-draft.md`\n"
            "- 证据包：`distillation/evidence-pack.json`\n- 质量报告：`distillation/quality-report.json`\n\n"
            "## 记忆同步\n见 `memory-candidates.json`。系统会把稳定、可复用、跨任务有价值的信息同步到长期记忆，并保留候选来源便于复查。\n");

  ASSERT_TRUE(write_ai_distillation_task(account.distillation, profile, model, "1700"));
  const std::string task = read_markdown(account.distillation / "ai-distillation-task.md");
  EXPECT_TRUE(task.starts_with("# AI 蒸馏任务：@小明\n\n生成时间：1700\n模式：B — 用户自己的账号提炼\n"));
  // Two posts are reported as not enough for the runtime.
  EXPECT_NE(task.find("- 样本数：2 条\n- 正文完整：2 条\n- Runtime 可用：false\n"), std::string::npos);
  EXPECT_TRUE(task.ends_with("- 超出样本范围的方向必须标注不确定。\n"));

  // With nothing but the post count raised from 2 to 3, the flag turns true, so the limit is three
  // posts. The number of complete texts is still 2 and plays no part.
  model.post_count = 3;
  ASSERT_TRUE(write_ai_distillation_task(account.distillation, profile, model, "1700"));
  EXPECT_NE(read_markdown(account.distillation / "ai-distillation-task.md").find("- Runtime 可用：true\n"),
            std::string::npos);
}

}  // namespace vantor::profile_learning::outputs
