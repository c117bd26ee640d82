/*
 * Checks schema_contract, which maps the name of an output to a JSON Schema: nine names have a
 * full contract, and the other names tried here get an open object that carries the name as its
 * description. The tests fix some contracts as exact text, compare required lists and property
 * counts for all nine, and confirm that near misses fall through to the open object. They also
 * prove that a caller may alter a returned value without touching later ones. Finally the
 * contracts and sample artifacts go to a separate validator, so the schemas are tested by what
 * they accept and reject as well as by their text.
 */
#include "runtime/kestrix_orchestration/output_contracts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "tools/action_schemas/schema_oracle.h"

namespace vantor::runtime::kestrix_orchestration {
namespace {

namespace oracle = tools::action_schemas::oracle;

// Turns a literal into JSON. A literal that fails to parse is reported and gives null, which keeps
// the failed optional from being dereferenced.
Json contract_json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

TEST(KestrixOutputContracts, NamedContractsAreExactValues) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  // The literals are written in the sorted key order of the compact dump, so a changed property
  // must be put in at its alphabetical place. Entries of required and enum keep their own order.
  const Case cases[] = {
      {"XhsCopyPackage",
       R"({"properties":{"body":{"type":"string"},"commentPrompt":{"type":"string"},)"
       R"("coverTitle":{"type":"string"},"cta":{"type":"string"},)"
       R"("hashtags":{"items":{"type":"string"},"type":"array"},"openingHook":{"type":"string"},)"
       R"("titles":{"items":{"type":"string"},"type":"array"},)"
       R"("toneNotes":{"items":{"type":"string"},"type":"array"}},)"
       R"("required":["titles","coverTitle","openingHook","body","cta","hashtags","toneNotes"],"type":"object"})"},
      {"XhsImageAssets",
       R"({"properties":{"coverImage":{"properties":{"path":{"type":"string"},"prompt":{"type":"string"},)"
       R"("usage":{"enum":["cover"],"type":"string"}},"type":"object"},)"
       R"("missingAssets":{"items":{"type":"string"},"type":"array"},)"
       R"("pages":{"items":{"properties":{"index":{"type":"integer"},"overlayText":{"type":"string"},)"
       R"("path":{"type":"string"},"prompt":{"type":"string"},)"
       R"("source":{"enum":["generated","local_asset","template"],"type":"string"}},)"
       R"("required":["index","path","source"],"type":"object"},"type":"array"}},)"
       R"("required":["pages","missingAssets"],"type":"object"})"},
      {"XhsVisualBrief",
       R"({"properties":{"cover":{"properties":{"composition":{"type":"string"},"mainText":{"type":"string"},)"
       R"("negativePrompt":{"items":{"type":"string"},"type":"array"},"objective":{"type":"string"},)"
       R"("subText":{"type":"string"},"visualStyle":{"type":"string"}},)"
       R"("required":["objective","mainText","visualStyle","composition","negativePrompt"],"type":"object"},)"
       R"("images":{"items":{"properties":{"aspectRatio":{"enum":["3:4","1:1","4:5"],"type":"string"},)"
       R"("index":{"type":"integer"},"overlayText":{"type":"string"},"prompt":{"type":"string"},)"
       R"("sourceRequirement":{"type":"string"},)"
       R"("type":{"enum":["ai_image","photo","screenshot","text_card","comparison","diagram"],"type":"string"}},)"
       R"("required":["index","type","aspectRatio"],"type":"object"},"type":"array"}},)"
       R"("required":["cover","images"],"type":"object"})"},
      {"ReviewAgentOutput",
       R"({"properties":{"blockingIssues":{"items":{"type":"string"},"type":"array"},)"
       R"("learningCandidates":{"type":"array"},"qualityScore":{"type":"object"},)"
       R"("suggestedPatches":{"type":"array"}},)"
       R"("required":["qualityScore","blockingIssues","suggestedPatches","learningCandidates"],"type":"object"})"},
  };
  for (const Case& c : cases) {
    Json contract = schema_contract(c.name);
    // Equality of values ignores the order of object keys but not of array entries. The text check
    // after it also fixes the serialized form.
    EXPECT_EQ(contract, contract_json(c.text)) << c.name;
    // The text form sorts object keys and keeps "required" and "enum" in table order.
    EXPECT_EQ(dump_compact(contract), c.text) << c.name;
  }
}

// A property count above the number of required names means that a field is optional.
// XhsTopicBrief requires 8 of 9, XhsCopyPackage 7 of 8 because commentPrompt may be left out, and
// XhsImageAssets 2 of 3 because coverImage may. In the other six contracts the numbers are equal.
TEST(KestrixOutputContracts, EveryNamedContractRequiresInTableOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string> required;
    std::size_t properties;
  };
  const Case cases[] = {
      {"XhsTopicBrief",
       {"topic", "targetAudience", "userPainPoints", "contentAngle", "searchKeywords", "titleHooks",
        "recommendedFormat", "reason"},
       9},
      {"XhsNoteArchitecture", {"format", "openingStrategy", "sections", "imagePlan"}, 4},
      {"XhsCopyPackage", {"titles", "coverTitle", "openingHook", "body", "cta", "hashtags", "toneNotes"}, 8},
      {"XhsVisualBrief", {"cover", "images"}, 2},
      {"XhsImageAssets", {"pages", "missingAssets"}, 3},
      {"XhsCarouselLayout", {"aspectRatio", "pages"}, 2},
      {"PublishPackage", {"titleOptions", "coverOptions", "body", "hashtags", "checklist"}, 5},
      {"ComplianceReport", {"riskLevel", "blockingIssues", "sensitiveTerms", "suggestedRewrites", "approved"}, 5},
      {"ReviewAgentOutput", {"qualityScore", "blockingIssues", "suggestedPatches", "learningCandidates"}, 4},
  };
  for (const Case& c : cases) {
    Json contract = schema_contract(c.name);
    EXPECT_EQ(contract.at("type"), "object") << c.name;
    // The vector becomes a JSON array, so a reordered list fails here even when it holds the same
    // names.
    EXPECT_EQ(contract.at("required"), Json(c.required)) << c.name;
    EXPECT_EQ(contract.at("properties").size(), c.properties) << c.name;
    // A description marks the open object given to names without a contract, so its absence shows
    // that the name was really found.
    EXPECT_FALSE(contract.contains("description")) << c.name;
    // Without additionalProperties, JSON Schema lets an artifact carry keys the contract does not
    // list; the copy package sample further down relies on this with its "extra" key.
    EXPECT_FALSE(contract.contains("additionalProperties")) << c.name;
  }
  // The shared choices: six note formats for a topic, the first three for an architecture,
  // one aspect-ratio list for both the visual brief and the carousel.
  EXPECT_EQ(schema_contract("XhsTopicBrief")["properties"]["recommendedFormat"]["enum"],
            Json({"article_note", "image_text_note", "carousel_guide", "product_seeding", "experience_story",
                  "checklist"}));
  EXPECT_EQ(schema_contract("XhsNoteArchitecture")["properties"]["format"]["enum"],
            Json({"article_note", "image_text_note", "carousel_guide"}));
  // The two subschemas are compared whole, so their type and their list of ratios must both agree.
  // A ratio added to one contract alone would break this.
  EXPECT_EQ(schema_contract("XhsCarouselLayout")["properties"]["aspectRatio"],
            schema_contract("XhsVisualBrief")["properties"]["images"]["items"]["properties"]["aspectRatio"]);
  EXPECT_EQ(schema_contract("XhsCarouselLayout")["properties"]["pages"]["items"]["properties"]["layout"]["enum"],
            Json({"title_card", "image_with_caption", "split_compare", "checklist", "quote"}));
  // The doubled braces matter: nlohmann reads a list of pairs that start with a string as an
  // object, while the flat lists of strings above become arrays.
  EXPECT_EQ(schema_contract("ComplianceReport")["properties"]["approved"], Json({{"type", "boolean"}}));
  EXPECT_EQ(schema_contract("XhsNoteArchitecture")["properties"]["imagePlan"]["items"]["required"],
            Json({"pageIndex", "purpose", "textOverlay", "visualDirection"}));
}

TEST(KestrixOutputContracts, OtherNamesYieldTheOpenObject) {
  // Lookup is by exact name. Case is not folded, blanks are not trimmed, and neither a prefix such
  // as "XhsCopy" nor a longer form such as "XhsCopyPackages" finds XhsCopyPackage. A misspelt name
  // therefore raises no error and gives a schema that accepts any object.
  const std::string_view names[] = {
      // near misses of named contracts: case, blanks, prefixes, extensions
      "xhsCopyPackage", "XHSCOPYPACKAGE", " XhsCopyPackage", "XhsCopyPackage ", "XhsCopy", "Xhs",
      "XhsCopyPackages", "",
      // the names the skill profiles use without a schema of their own
      "ResearchQuery", "ResearchBrief", "ContentItems", "ClaimSet", "TopicClusters", "CreativeBrief",
      "TopicCandidates", "IdeaScore", "XhsSearchKeywordPlan", "XhsCarouselPagePlan", "ScriptDocument",
      "NoteDraft", "HookOptions", "Storyboard", "RequiredShots", "MatchedAssets", "TimelinePlan",
      "XhsCoverDirection", "ImagePromptPack", "XhsImageManifest", "CoverTextSafetyReport", "ProjectArtifacts",
      "ProjectPatch", "TitleOptions", "CoverCopy", "KestrixEvents", "LearningCandidates"};
  for (std::string_view name : names) {
    Json expected = Json::object();
    expected["type"] = "object";
    expected["description"] = std::string(name);
    // The quotes in the failure message make leading and trailing blanks in a name visible.
    EXPECT_EQ(schema_contract(name), expected) << '"' << name << '"';
  }
  EXPECT_EQ(dump_compact(schema_contract("")), R"({"description":"","type":"object"})");
}

TEST(KestrixOutputContracts, EachCallOwnsItsValue) {
  Json first = schema_contract("XhsTopicBrief");
  Json second = schema_contract("XhsTopicBrief");
  // The later checks use second as the untouched reference, so it has to equal first before first
  // is changed.
  ASSERT_EQ(first, second);
  // One change adds an array entry and the other rewrites a value three levels down, so a copy
  // that shared its nested parts would be noticed. A fresh call must still equal second, with 8
  // required names and topic as a string.
  first["required"].push_back("extra");
  first["properties"]["topic"]["type"] = "integer";
  EXPECT_EQ(schema_contract("XhsTopicBrief"), second);
  EXPECT_EQ(second["required"].size(), 8u);
  EXPECT_EQ(second["properties"]["topic"]["type"], "string");

  Json list = string_array_schema();
  EXPECT_EQ(dump_compact(list), R"({"items":{"type":"string"},"type":"array"})");
  // The small helper schema follows the same rule: changing the returned item type must not leak
  // into the next call.
  list["items"]["type"] = "integer";
  EXPECT_EQ(string_array_schema()["items"], Json({{"type", "string"}}));
}

// An independent JSON-Schema implementation accepts all nine as schemas and judges
// artifacts the way the contracts mean them.
TEST(KestrixOutputContracts, IndependentValidatorAgrees) {
  // This sample is meant to pass although toneNotes is empty, commentPrompt is missing and an
  // unknown key is present: required asks only that a key exist, not that its list have entries.
  const Json copy_package = contract_json(
      R"({"titles":["t"],"coverTitle":"c","openingHook":"o","body":"b","cta":"x","hashtags":["#a"],)"
      R"("toneNotes":[],"extra":1})");
  // Each rejected artifact starts as a copy of a valid one and breaks a single rule, so a
  // rejection can be traced to that rule. Here a required key is gone; in the next copy hashtags
  // no longer holds strings.
  Json copy_without_tone = copy_package;
  copy_without_tone.erase("toneNotes");
  Json copy_bad_hashtag = copy_package;
  copy_bad_hashtag["hashtags"] = Json({1});

  // The page leaves out prompt and overlayText, and coverImage has usage alone, since that nested
  // object has no required list.
  const Json image_assets = contract_json(
      R"({"pages":[{"index":0,"path":"a.png","source":"generated"}],"missingAssets":[],)"
      R"("coverImage":{"usage":"cover"}})");
  // The usage enum has "cover" as its single value, so "page" fails although it is a string.
  Json image_bad_usage = image_assets;
  image_bad_usage["coverImage"]["usage"] = "page";
  // The text "0" is not an integer to JSON Schema, which does not convert between types.
  Json image_bad_index = image_assets;
  image_bad_index["pages"][0]["index"] = "0";

  // The image entry carries only the three required keys, index, type and aspectRatio, and the
  // cover omits its optional subText.
  const Json visual_brief = contract_json(
      R"({"cover":{"objective":"o","mainText":"m","visualStyle":"v","composition":"c","negativePrompt":[]},)"
      R"("images":[{"index":1,"type":"photo","aspectRatio":"3:4"}]})");
  // Both altered values are still strings, so it is the enum and not the type that has to reject
  // them.
  Json visual_bad_kind = visual_brief;
  visual_bad_kind["images"][0]["type"] = "video";
  Json visual_bad_ratio = visual_brief;
  visual_bad_ratio["images"][0]["aspectRatio"] = "16:9";

  // suggestedPatches and learningCandidates are arrays with no items rule, which is why a number
  // and a string may stand side by side.
  const Json review = contract_json(
      R"({"qualityScore":{"overall":8},"blockingIssues":[],"suggestedPatches":[1,"x"],)"
      R"("learningCandidates":[{"statement":"s"}]})");
  // qualityScore has to be an object, so a bare number fails even though the keys inside that
  // object are left open.
  Json review_bad_score = review;
  review_bad_score["qualityScore"] = 8;

  const Json compliance = contract_json(
      R"({"riskLevel":"low","blockingIssues":[],"sensitiveTerms":[],"suggestedRewrites":[],"approved":true})");
  // The text "true" does not satisfy a boolean field.
  Json compliance_bad = compliance;
  compliance_bad["approved"] = "true";

  // Each case gives a label, the schema, artifacts it should accept and artifacts it should
  // reject. The topic brief has no accepted sample; it must turn down an empty object for its
  // missing keys and an array for its type. "checklist" is a valid topic format but not one of the
  // three an architecture allows. The rejected carousel page lacks layout, and the rejected
  // publish package lacks checklist. The open fallback takes an empty object but neither an array
  // nor a string.
  std::vector<oracle::SchemaOracleCase> cases = {
      {"XhsTopicBrief", schema_contract("XhsTopicBrief"), {}, {Json::object(), Json::array()}},
      {"XhsNoteArchitecture",
       schema_contract("XhsNoteArchitecture"),
       {contract_json(R"({"format":"carousel_guide","openingStrategy":"o","sections":[],)"
                      R"("imagePlan":[{"pageIndex":1,"purpose":"p","textOverlay":"t","visualDirection":"v"}]})")},
       {contract_json(R"({"format":"checklist","openingStrategy":"o","sections":[],"imagePlan":[]})")}},
      {"XhsCopyPackage", schema_contract("XhsCopyPackage"), {copy_package},
       {copy_without_tone, copy_bad_hashtag, Json("text")}},
      {"XhsVisualBrief", schema_contract("XhsVisualBrief"), {visual_brief}, {visual_bad_kind, visual_bad_ratio}},
      {"XhsImageAssets", schema_contract("XhsImageAssets"), {image_assets}, {image_bad_usage, image_bad_index}},
      {"XhsCarouselLayout",
       schema_contract("XhsCarouselLayout"),
       {contract_json(R"({"aspectRatio":"1:1","pages":[{"index":0,"role":"r","headline":"h","layout":"quote"}]})")},
       {contract_json(R"({"aspectRatio":"1:1","pages":[{"index":0,"role":"r","headline":"h"}]})")}},
      {"PublishPackage",
       schema_contract("PublishPackage"),
       {contract_json(R"({"titleOptions":[],"coverOptions":[],"body":"b","hashtags":[],"checklist":[]})")},
       {contract_json(R"({"titleOptions":[],"coverOptions":[],"body":"b","hashtags":[]})")}},
      {"ComplianceReport", schema_contract("ComplianceReport"), {compliance}, {compliance_bad}},
      {"ReviewAgentOutput", schema_contract("ReviewAgentOutput"), {review}, {review_bad_score}},
      {"open fallback", schema_contract("ResearchBrief"), {Json::object()}, {Json::array(), Json("x")}},
  };
  EXPECT_TRUE(oracle::schema_oracle_check(cases));
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
