#include "knowledge_index/visual_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "support/event_recorder.h"

namespace vantor::knowledge_index::indexer {
namespace {

using document_parse::CanonicalDocument;
using document_parse::VisualIndexConfig;
using Ids = std::optional<std::vector<std::string>>;

TEST(VisualCandidatePath, ExtensionsInAnyCaseAndNothingElse) {
  for (std::string extension : {"pdf", "png", "jpg", "jpeg", "tif", "tiff", "bmp", "heic", "webp"}) {
    EXPECT_TRUE(is_visual_candidate_path("dir/file." + extension)) << extension;
    std::string upper = extension;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_visual_candidate_path("/abs/file." + upper)) << upper;
  }
  for (std::string_view yes : {"scan.PDF", "IMG_0001.JPG", "photo.HEIC", "a.b.webp", "..png", "a/b.png/"}) {
    EXPECT_TRUE(is_visual_candidate_path(std::string(yes))) << yes;
  }
  for (std::string_view no : {"clip.gif", "logo.svg", "notes.txt", "README", ".png", "dir/.png", "name.",
                              "photo.png.bak", "dir.png/file", "", "/", ".."}) {
    EXPECT_FALSE(is_visual_candidate_path(std::string(no))) << no;
  }
}

TEST(VisualConfigSignature, StableHashOfTheSignedSettingsOnly) {
  VisualIndexConfig config;
  // SHA-256 of "endpoint=;model=;prompt=visual-manifest-v2-zh;payload=visual-payload-v1-
  // edge-1536-pdfdpi-144-pdfpages-12-skip-small-true", first 12 bytes.
  EXPECT_EQ(config.config_signature(), "d2cf34225af960a6e55b0ff8");
  config.endpoint = "  http://127.0.0.1:9/v1 ";
  config.model = " vl-max ";
  const std::string signed_config = config.config_signature();
  EXPECT_EQ(signed_config, "7380edcfa21464d469d9dffa");

  VisualIndexConfig unsigned_change = config;
  unsigned_change.api_key = "secret";
  unsigned_change.timeout_seconds = 300;
  unsigned_change.concurrency = 4;
  unsigned_change.enabled = !config.enabled;
  EXPECT_EQ(unsigned_change.config_signature(), signed_config);

  std::vector<VisualIndexConfig> changes(6, config);
  changes[0].prompt_version = "other";
  changes[1].max_image_edge = 1024;
  changes[2].pdf_render_dpi = 72;
  changes[3].pdf_max_pages = 3;
  changes[4].skip_small_images = false;
  changes[5].model = "vl-plus";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_NE(changes[i].config_signature(), signed_config) << i;
  }
}

VisualIndexConfig ready_config() {
  VisualIndexConfig config;
  config.enabled = true;
  config.endpoint = "http://127.0.0.1:9/v1";
  config.model = "vl-max";
  return config;
}

// A unit as the vision model stamps it under `config`.
Json analysed_unit(const std::string& unit_id, const VisualIndexConfig& config) {
  return Json{{"schemaVersion", "vantor.visual_manifest.v1"},
              {"source", {{"unitId", unit_id}}},
              {"analysis",
               {{"processingMode", "visual_llm"},
                {"model", std::string(trim_text(*config.model))},
                {"promptVersion", config.prompt_version},
                {"configSignature", config.config_signature()}}}};
}

CanonicalDocument document(std::string source_type, std::optional<Json> manifest,
                           std::string origin = "native") {
  CanonicalDocument doc;
  doc.source_type = std::move(source_type);
  doc.visual_manifest = std::move(manifest);
  doc.content_origin = std::move(origin);
  return doc;
}

TEST(VisualBackfillCandidates, ManifestlessAndEmptyDocuments) {
  const VisualIndexConfig off{};  // disabled, no endpoint, no model
  struct Case {
    std::string_view name;
    CanonicalDocument doc;
    VisualIndexConfig config;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"image without manifest", document(" PNG ", std::nullopt), off, std::vector<std::string>{}},
      {"jpeg without manifest", document("jpeg", std::nullopt), ready_config(), std::vector<std::string>{}},
      {"pdf without manifest", document("pdf", std::nullopt), ready_config(), std::nullopt},
      {"vision-made pdf", document("pdf", std::nullopt, "visual_llm"), off, std::vector<std::string>{}},
      {"empty pages", document("pdf", Json{{"pages", Json::array()}}), off, std::vector<std::string>{}},
      {"disabled config", document("png", analysed_unit("u1", ready_config())), off, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visual_backfill_candidate_unit_ids(c.doc, c.config), c.ids) << c.name;
    EXPECT_EQ(canonical_needs_visual_backfill_for_config(c.doc, c.config), c.ids.has_value()) << c.name;
  }
}

TEST(VisualBackfillCandidates, StaleUnitsByModelPromptSchemaAndSignature) {
  const VisualIndexConfig config = ready_config();
  auto with = [&](const std::string& id, auto change) {
    Json unit = analysed_unit(id, config);
    change(unit);
    return unit;
  };
  auto pages = [](std::vector<Json> units) { return Json{{"pages", units}}; };
  const Json current = analysed_unit("p1", config);
  struct Case {
    std::string_view name;
    Json manifest;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"current single unit", current, std::nullopt},
      {"second of three stale",
       pages({analysed_unit("p1", config),
              with("p2", [](Json& u) { u["analysis"]["promptVersion"] = "visual-manifest-v1"; }),
              analysed_unit("p3", config)}),
       std::vector<std::string>{"p2"}},
      {"other schema", with("s", [](Json& u) { u["schemaVersion"] = "v0"; }), std::vector<std::string>{"s"}},
      {"other signature", with("g", [](Json& u) { u["analysis"]["configSignature"] = "x"; }),
       std::vector<std::string>{"g"}},
      {"metadata only", with("m", [](Json& u) { u["analysis"]["processingMode"] = "metadata_only"; }),
       std::vector<std::string>{"m"}},
      {"stale without unit id",
       with("x", [](Json& u) {
         u.erase("source");
         u["analysis"]["model"] = "older-model";
       }),
       std::vector<std::string>{}},
      {"unit id not text",
       with("x", [](Json& u) {
         u["source"]["unitId"] = 7;
         u["analysis"].erase("model");
       }),
       std::vector<std::string>{}},
      {"current without unit id", with("x", [](Json& u) { u.erase("source"); }), std::nullopt},
      {"page not an object", pages({Json(3), analysed_unit("p1", config)}), std::vector<std::string>{}},
      {"pages not an array", with("whole", [](Json& u) { u["pages"] = "none"; }), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visual_backfill_candidate_unit_ids(document("pdf", c.manifest), config), c.ids) << c.name;
  }
}

TEST(VisualBackfillCandidates, ConfiguredModelIsTrimmedButStoredModelIsNot) {
  VisualIndexConfig config = ready_config();
  config.model = "vl-max ";
  Json unit = analysed_unit("u", config);
  EXPECT_EQ(unit["analysis"]["model"], "vl-max");
  EXPECT_EQ(visual_backfill_candidate_unit_ids(document("png", unit), config), std::nullopt);
  unit["analysis"]["model"] = "vl-max ";
  EXPECT_EQ(visual_backfill_candidate_unit_ids(document("png", unit), config), Ids(std::vector<std::string>{"u"}));

  // An endpoint that is only blanks can analyse nothing: no unit is named, no work due.
  VisualIndexConfig blank = ready_config();
  blank.endpoint = "   ";
  unit["analysis"]["model"] = "other";
  EXPECT_EQ(visual_backfill_candidate_unit_ids(document("png", unit), blank), std::nullopt);
  EXPECT_EQ(visual_backfill_candidate_unit_ids(document("png", Json{{"pages", {unit, unit}}}), blank),
            std::nullopt);
}

TEST(VisualIndexProgress, CountsManifestBearingRowsOfOneStep) {
  vantor::testing::EventRecorder events;
  std::vector<canonical_store::CanonicalDocumentRow> rows(5);
  for (auto& row : rows) row.canonical_json = R"({"documentId":"s:a.md","blocks":[]})";
  emit_visual_index_progress(events, rows);
  EXPECT_TRUE(events.events().empty());

  rows[1].canonical_json = R"({"documentId":"s:a.png","visualManifest":{}})";
  rows[3].canonical_json = R"({"visualManifest":null})";
  rows[4].canonical_json = R"({"text":"visualManifest without quotes"})";
  emit_visual_index_progress(events, rows);
  auto payloads = events.payloads_of("knowledge:file-index-updated");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["kind"], "visual_index");
  EXPECT_EQ(payloads[0]["updated"], 2);
  ASSERT_TRUE(payloads[0]["at"].is_string());
  EXPECT_TRUE(parse_i64_decimal(payloads[0]["at"].get<std::string>()));
  EXPECT_EQ(payloads[0].size(), 3u);
}

}  // namespace
}  // namespace vantor::knowledge_index::indexer
