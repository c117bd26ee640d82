/*
 * Pins the text and JSON that the export builders make from a project's stored agent outputs. Test
 * projects hold outputs tagged by role; the readers pick a role's artifact, parse it and normalise
 * its fields, and the markdown and ffconcat writers turn the result into text. Many expectations
 * compare exact strings, so a change of wording or spacing in an export fails here.
 */
#include "kestrix/export_documents.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrix/project_outputs.h"

namespace vantor::kestrix {
namespace export_documents_test {

using runtime_records::KestrixProjectRecord;

// The outputs go under the metadata key the readers look in; an empty array gives a project
// without any agent result.
KestrixProjectRecord project_with_outputs(Json outputs) {
  KestrixProjectRecord project;
  project.id = "p-1";
  project.goal = "Goal";
  project.metadata = Json{{"orchestrationOutputs", std::move(outputs)}};
  return project;
}

// The role and artifact are written last, so they replace keys of the same name in extra. Other
// keys of extra end up beside the artifact, not inside it.
Json output(std::string_view role, Json artifact, Json extra = Json::object()) {
  extra["roleId"] = role;
  extra["artifact"] = std::move(artifact);
  return extra;
}

TEST(KestrixSafeExportSlug, KeepsOnlyLowerAsciiDigitsHyphenAndUnderscore) {
  struct Case {
    std::string_view input, slug;
  };
  // A run of other characters becomes one hyphen and hyphens at the ends are cut, so `  --A//B--
  // ` gives `a-b`. Non-ASCII letters count as other characters: `Ünïcode_ID` loses its first
  // letter and gets a hyphen for the ï, giving `n-code_id`. Underscores survive even at the ends,
  // and an input with nothing left gives `kestrix-project`.
  for (auto [input, slug] : {Case{"Kestrix Project 01", "kestrix-project-01"}, Case{"  --A//B--  ", "a-b"},
                             Case{"../../etc", "etc"}, Case{"创作 项目", "kestrix-project"},
                             Case{"Ünïcode_ID", "n-code_id"}, Case{"a__b", "a__b"}, Case{"_x_", "_x_"},
                             Case{"", "kestrix-project"}, Case{"kestrix-project:run/1", "kestrix-project-run-1"}}) {
    EXPECT_EQ(safe_export_slug(input), slug) << input;
  }
}

TEST(KestrixMediaPlanConcat, ReadsPathsAndDurationsOfTimelineThenMatchedAssets) {
  // Paths are trimmed and a blank one falls through to the next key, as with `path` and `file` in
  // the fourth entry. A negative duration becomes 0, a start and end give their difference (4 -
  // 1.5 = 2.5), and an empty span (5 to 5) gives no duration at all. Entries without a path and
  // entries that are not objects are skipped.
  const Json plan = {
      {"timelinePlan",
       {{{"filePath", "  /clips/a.mp4 "}, {"duration", -3}},
        {{"src", "b.mp4"}, {"startAt", 1.5}, {"endAt", 4}},
        {{"url", "https://x/c.mp4"}, {"start", 5}, {"end", 5}},
        {{"path", "   "}, {"file", "d.mp4"}, {"seconds", 2}},
        {{"title", "no path"}},
        "not an object"}},
      {"matchedAssets", {{{"absolutePath", "/clips/a.mp4"}, {"durationSeconds", 12}}}},
  };
  // The clip named in both lists appears twice, because matched assets are appended after the
  // timeline without merging duplicates.
  const std::vector<ConcatItem> expected = {
      {"/clips/a.mp4", 0.0}, {"b.mp4", 2.5}, {"https://x/c.mp4", std::nullopt}, {"d.mp4", 2.0}, {"/clips/a.mp4", 12.0}};
  EXPECT_EQ(media_plan_concat_items(plan), expected);
}

TEST(KestrixMediaPlanConcat, EscapesQuotesAndBackslashesAndWritesThreeDecimals) {
  // A quote cannot be escaped inside a quoted ffconcat string, so the writer closes the string,
  // adds an escaped quote and opens it again. Backslashes are doubled. A duration line is written
  // for 2.5 but neither for a missing duration nor for 0.0.
  const std::vector<ConcatItem> items = {{"it's.mp4", 2.5}, {"C:\\clips\\b.mp4", std::nullopt}, {"z.mp4", 0.0}};
  EXPECT_EQ(build_ffconcat(items),
            "ffconcat version 1.0\n"
            "file 'it'\\''s.mp4'\n"
            "duration 2.500\n"
            "file 'C:\\\\clips\\\\b.mp4'\n"
            "file 'z.mp4'\n");
}

// A model-written path with a line break would add its own directives to a list that
// ffmpeg reads with "-safe 0"; such items never reach the list.
TEST(KestrixMediaPlanConcat, DropsPathsThatHoldLineBreaks) {
  const std::string injected = "a.mp4'\nfile '/etc/passwd";
  // These items go straight to the writer, so it has to drop them itself and cannot rely on the
  // plan reader. A lone carriage return is enough to lose the item.
  EXPECT_EQ(build_ffconcat({{injected, 1.0}, {"x\ry.mp4", std::nullopt}, {"ok.mp4", std::nullopt}}),
            "ffconcat version 1.0\nfile 'ok.mp4'\n");
  // The plan reader drops them as well, which matters for the readme: its choice of text depends
  // on the item list, so a plan with only such paths must count as having no media files.
  const Json plan = {{"timelinePlan", {{{"path", injected}}, {{"path", "line\r\nbreak.mp4"}}}}};
  EXPECT_TRUE(media_plan_concat_items(plan).empty());
  EXPECT_NE(build_media_plan_readme("p", media_plan_concat_items(plan)).find("No concrete media file paths"),
            std::string::npos);
}

TEST(KestrixMediaPlanReadme, GivesTheRoughCutCommandOnlyWhenThereAreItems) {
  // The head is the same in both cases; only the part after it depends on whether the list has
  // items.
  const std::string head =
      "# Kestrix Media Plan\n\nProject: `p-1`\n\n- `media-plan.json`: structured Kestrix media plan export.\n"
      "- `rough-cut.ffconcat`: ffmpeg concat input generated from matched timeline assets when paths are "
      "available.\n\n";
  EXPECT_EQ(build_media_plan_readme("p-1", {{"a.mp4", std::nullopt}}),
            head + "Preview command:\n\n```bash\n" + std::string(kRoughCutCommand) + "\n```\n");
  EXPECT_EQ(build_media_plan_readme("p-1", {}),
            head + "No concrete media file paths were found in the current MediaPlan. Ask Media Agent to match "
                   "local assets before rendering a rough cut.\n");
}

TEST(KestrixMediaPlanDocument, TakesTheMediaAgentPlanAndFallsBackToTimeline) {
  // The plan has no `timelinePlan` key, so the export has to take its `timeline` instead.
  const Json media_plan = {{"timeline", {{{"path", "a.mp4"}}}}, {"matchedAssets", Json::array()}};
  // The artifact is prose with a fenced JSON block inside, so the plan must be cut out of the text
  // before it is parsed.
  const Json plan = build_kestrix_media_plan_export(project_with_outputs(
      {output("media_agent", "Plan:\n```json\n" + media_plan.dump() + "\n```\nDone."), output("script_agent", "s")}));
  EXPECT_EQ(plan["schema"], "kestrix.mediaPlan.v1");
  EXPECT_EQ(plan["mediaPlan"], media_plan);
  EXPECT_EQ(plan["timelinePlan"], media_plan["timeline"]);
  // Absent parts are exported as null, unlike the publish and review readers, which give empty
  // arrays for their lists.
  EXPECT_EQ(plan["missingAssets"], nullptr);
  EXPECT_EQ(plan["sections"]["script"]["artifact"], "s");
  EXPECT_EQ(plan["sections"]["storyboard"], nullptr);
  EXPECT_EQ(plan["project"]["artifactPath"], nullptr);

  const Json empty = build_kestrix_media_plan_export(project_with_outputs(Json::array()));
  EXPECT_EQ(empty["mediaPlan"], nullptr);
  EXPECT_EQ(empty["timelinePlan"], nullptr);
}

TEST(KestrixPublishPackage, FirstPresentKeyDecidesAndBodyFallsBack) {
  // Presence decides, not usability: `titleOptions` is text and `hashtags` is null, yet both win
  // over `titles` and `tags` and then turn into empty arrays. Body text works differently, since a
  // blank `body` does fall through to the trimmed `caption`.
  const Json artifact = {{"titleOptions", "text"},
                         {"titles", {"ignored"}},
                         {"cover", {"C1"}},
                         {"hashtags", nullptr},
                         {"tags", {"t"}},
                         {"body", "  "},
                         {"caption", " Caption "}};
  const Json package = publish_package_from_project(project_with_outputs({output("publish_agent", artifact.dump())}));
  EXPECT_EQ(package["titleOptions"], Json::array());
  EXPECT_EQ(package["coverOptions"], Json::array({"C1"}));
  EXPECT_EQ(package["hashtags"], Json::array());
  EXPECT_EQ(package["body"], "Caption");
  // The unnormalised artifact is kept whole, including the keys that lost.
  EXPECT_EQ(package["raw"], artifact);

  const Json none = publish_package_from_project(project_with_outputs(Json::array()));
  EXPECT_EQ(build_publish_package_markdown(none),
            "# Kestrix Publish Package\n\nProject: `p-1`\n\n## Titles\n\n- No title options generated.\n\n"
            "## Cover Copy\n\n- No cover copy generated.\n\n## Body\n\nNo body generated.\n\n"
            "## Hashtags\n\n- No hashtags generated.\n\n## Checklist\n\n- No checklist generated.\n");
  EXPECT_NE(build_cover_brief_markdown(none).find("Platform: auto\n"), std::string::npos);
}

TEST(KestrixReviewReport, FallbacksFollowTheFirstPresentKey) {
  // A null `qualityScore` still hides the `score` of 9, and a text `blockingIssues` hides the
  // usable `issues` list. Only the blank summary falls back, to the trimmed `overall`.
  const Json artifact = {{"qualityScore", nullptr},
                         {"score", 9},
                         {"blockingIssues", "text"},
                         {"issues", {"x"}},
                         {"summary", " "},
                         {"overall", " Fine "},
                         {"learningCandidates", {"inner"}}};
  // Candidates stored beside the artifact win over those inside it, so `outer` is expected.
  const Json report = review_report_from_project(project_with_outputs(
      {output("review_agent", artifact.dump(), {{"learningCandidates", {"outer"}}})}));
  EXPECT_EQ(report["qualityScore"], nullptr);
  EXPECT_EQ(report["blockingIssues"], Json::array());
  EXPECT_EQ(report["learningCandidates"], Json::array({"outer"}));
  EXPECT_EQ(report["summary"], "Fine");
  EXPECT_EQ(report["suggestedPatches"], Json::array());

  EXPECT_EQ(build_review_report_markdown(Json::object()),
            "# Kestrix Review Report\n\nProject: `unknown`\n\n## Summary\n\nNo review summary generated.\n\n"
            "## Quality Score\n\n```json\nnull\n```\n\n## Blocking Issues\n\n- No blocking issues generated.\n\n"
            "## Suggested Patches\n\n```json\n[]\n```\n\n## Learning Candidates\n\n```json\n[]\n```\n");
}

TEST(KestrixXhsCompliance, ReportsOverlappingTermsInScanOrder) {
  // The numeric `cta` must be passed over without an error, since only text can be scanned.
  const Json package = {{"copyPackage", {{"body", "药到病除，保证疗效"}, {"titles", {"稳赚不赔"}}, {"cta", 3}}},
                        {"publishPackage", {{"body", "广告"}}}};
  const Json report = deterministic_xhs_compliance(package);
  EXPECT_EQ(report["riskLevel"], "high");
  EXPECT_EQ(report["approved"], false);
  std::vector<std::string> blocking;
  for (const Json& issue : report["blockingIssues"]) blocking.push_back(issue["field"].get<std::string>() + ":" +
                                                                        issue["term"].get<std::string>());
  // Titles are scanned before the body, and within a field the order is that of the term list, not
  // of the text: 疗效 comes first although 药到病除 stands earlier in the body. A term contained in a
  // longer one is reported as well, so one title gives two issues.
  EXPECT_EQ(blocking, (std::vector<std::string>{"title:稳赚", "title:稳赚不赔", "body:疗效", "body:药到病除"}));
  std::vector<std::string> sensitive;
  for (const Json& term : report["sensitiveTerms"]) sensitive.push_back(term["term"]);
  // 保证 and 广告 are listed as sensitive without being blocking issues.
  EXPECT_EQ(sensitive, (std::vector<std::string>{"稳赚", "稳赚不赔", "保证", "疗效", "药到病除", "广告"}));
  EXPECT_EQ(report["suggestedRewrites"].back()["field"], "publish.body");

  // Input that is not an object counts as having no text, so it passes with low risk.
  const Json clean = deterministic_xhs_compliance(Json("not an object"));
  EXPECT_EQ(clean["riskLevel"], "low");
  EXPECT_EQ(clean["approved"], true);
}

TEST(KestrixXhsPackage, EmptyProjectGivesNullArtifactsAndFallbackMarkdown) {
  const Json package = xhs_package_from_project(project_with_outputs(Json::array()));
  for (const char* key : {"topic", "noteArchitecture", "copyPackage", "visualBrief", "imageAssets", "carouselLayout",
                          "complianceReport"}) {
    EXPECT_EQ(package[key], nullptr) << key;
  }
  EXPECT_EQ(package["deterministicCompliance"]["riskLevel"], "low");
  const std::string markdown = build_xhs_package_markdown(package);
  // `rfind` with position 0 can match only at the start, so this is a prefix check and whatever
  // follows the carousel layout is left open.
  EXPECT_EQ(markdown.rfind("# Kestrix XHS Package\n\nProject: `p-1`\n\n## Titles\n\n- No title options generated.\n\n"
                           "## Cover Title\n\nNo cover title generated.\n\n## Body\n\nNo body generated.\n\n"
                           "## Hashtags\n\n- No hashtags generated.\n\n## Carousel Layout\n\n```json\nnull\n```",
                           0),
            0u);
}

}  // namespace export_documents_test
}  // namespace vantor::kestrix
