/*
 * Tests the path from a picture to a visual manifest and on into the catalog. The first tests
 * cover the pure helpers: configuration signatures, request URLs, reply parsing and log
 * shortening. The fixture then runs the whole analysis against a local stub whose endpoint route
 * selects the reply, and looks at both the request sent and the manifest returned. Failures come
 * back as metadata-only manifests carrying a warning, and the last test follows such a warning
 * into the retry columns of the catalog.
 */
#include "document_parse/visual_llm.h"

#include <filesystem>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "document_parse/mod.h"
#include "document_parse/visual_fixture.h"
#include "document_parse/visual_image.h"
#include "document_parse/visual_manifest.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/catalog_fixture.h"
#include "support/temp_home.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The signature must change with settings that affect the result and stay the same for those that
// affect only access or speed.
TEST(VisualIndexConfig, SignatureCoversEndpointModelPromptAndPayloadPolicy) {
  // The hash is the first 24 hex digits of SHA-256, checked here with the standard's own "abc"
  // example.
  EXPECT_EQ(stable_hash("abc"), "ba7816bf8f01cfea414140de");
  VisualIndexConfig config;
  EXPECT_EQ(config.payload_policy_version(), "visual-payload-v1-edge-1536-pdfdpi-144-pdfpages-12-skip-small-true");
  // An endpoint that is not set enters as empty text, not as the hash of empty text.
  EXPECT_EQ(config.config_signature(),
            stable_hash("endpoint=;model=;prompt=visual-manifest-v2-zh;payload=" + config.payload_policy_version()));
  // Surrounding spaces are trimmed from both values before they enter the signature, so stray
  // blanks do not change it.
  config.endpoint = " http://h/v1 ";
  config.model = " m ";
  EXPECT_EQ(visual_endpoint_hash(config), stable_hash("http://h/v1"));
  EXPECT_EQ(config.config_signature(), stable_hash("endpoint=" + stable_hash("http://h/v1") +
                                                   ";model=m;prompt=visual-manifest-v2-zh;payload=" +
                                                   config.payload_policy_version()));
  const std::string signature = config.config_signature();
  // None of these four settings alters what is asked of the model, so the signature has to stay
  // the same.
  config.api_key = "secret";
  config.timeout_seconds = 5;
  config.concurrency = 4;
  config.enabled = true;
  EXPECT_EQ(config.config_signature(), signature);
  // The edge limit is part of the payload policy text, so it changes the signature through that.
  config.max_image_edge = 1024;
  EXPECT_NE(config.config_signature(), signature);
}

TEST(VisualLlm, UrlsRepliesAndLogValues) {
  // Spaces and trailing slashes go first, then the route is added only if it is not already there.
  for (auto [endpoint, url] : std::vector<std::pair<std::string, std::string>>{
           {"http://h/v1/", "http://h/v1/chat/completions"},
           {" http://h/v1/chat/completions/ ", "http://h/v1/chat/completions"},
           {"http://h//", "http://h/chat/completions"}}) {
    EXPECT_EQ(visual_chat_completions_url(endpoint), url) << endpoint;
  }

  EXPECT_EQ(parse_json_from_text("```json\n{\"a\": 1}\n```"), (Json{{"a", 1}}));
  // A reply that is valid JSON as a whole is accepted even when it is not an object.
  EXPECT_EQ(parse_json_from_text(" 42 "), Json(42));
  EXPECT_FALSE(parse_json_from_text("no braces"));
  // A closing brace before the opening one encloses nothing, so it must give no result.
  EXPECT_FALSE(parse_json_from_text("} then {"));
  EXPECT_FALSE(parse_json_from_text("{ broken }"));

  // Has no schemaVersion, so it is found only through the reply's text, whereas the next value is
  // recognised as a manifest by itself.
  const Json manifest = {{"summary", {{"title", "t"}}}};
  const Json itself = {{"schemaVersion", "vantor.visual_manifest.v1"}, {"x", 1}};
  struct Case {
    std::string name;
    Json reply;
    std::optional<Json> expected;
  };
  // The two cases with output_text differ on purpose: an empty content list still counts as the
  // answer and ends the search, while an empty choices list lets output_text be used. In "second
  // part", the entry without text is passed over.
  for (const auto& c : std::vector<Case>{
           {"reply is the manifest", itself, itself},
           {"text content", {{"choices", {{{"message", {{"content", manifest.dump()}}}}}}}, manifest},
           {"second part", {{"choices", {{{"message", {{"content", {{{"kind", "x"}}, {{"output_text", manifest.dump()}}}}}}}}}},
            manifest},
           {"empty parts", {{"choices", {{{"message", {{"content", Json::array()}}}}}}, {"output_text", manifest.dump()}},
            std::nullopt},
           {"output text", {{"choices", Json::array()}, {"output_text", manifest.dump()}}, manifest},
           {"nothing", {{"id", "x"}}, std::nullopt}}) {
    EXPECT_EQ(extract_manifest_from_reply(c.reply), c.expected) << c.name;
  }

  EXPECT_EQ(truncate_log_value(std::string(420, 'a'), 420), std::string(420, 'a'));
  // The leading space is trimmed first, leaving 421 characters; the limit keeps 420 and adds the
  // dots. Exactly 420, as above, stays whole.
  EXPECT_EQ(truncate_log_value(" " + std::string(421, 'b'), 420), std::string(420, 'b') + "...");
  // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, and a byte
  // cut would split one.
  EXPECT_EQ(truncate_log_value("猫猫猫", 2), "猫猫...");
  const std::string data_url = "data:image/png;base64," + std::string(200, 'A');
  // Image data must not reach the log, so the long run of base64 text may not survive in the
  // preview.
  EXPECT_EQ(json_preview(Json{{"u", data_url}}).find(std::string(200, 'A')), std::string::npos);
}

TEST(VisualLlm, PromptCarriesItsVersion) {
  const std::string prompt = visual_system_prompt("pv-9");
  // 22 line breaks and no break at the end make 23 lines.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 22);
  EXPECT_NE(prompt.find(R"("analysis": {"promptVersion": "pv-9", "processingMode": "visual_llm"},)"), std::string::npos);
  EXPECT_TRUE(prompt.starts_with("你是视觉索引编制器。"));
  EXPECT_FALSE(prompt.ends_with("\n"));
}

// Gives each test a fresh temporary folder, a small PNG, a stub server and a configuration that
// lacks only an endpoint. A test picks the stub's behaviour by setting the endpoint to one of its
// routes.
class VisualAnalysis : public ::testing::Test {
 protected:
  VisualAnalysis() {
    image_ = home_.tmp() / "cat.png";
    write_png(image_, 120, 90);
    config_.enabled = true;
    // The spaces are deliberate: results and requests must show the trimmed name.
    config_.model = " vision-1 ";
    config_.api_key = "sk-test";
  }

  VisualSourceUnit unit() const { return VisualSourceUnit::image_file("s1", "cat.png", image_); }
  // Returns the first warning, or empty text if there is none. Reading through a const reference
  // cannot add keys, so the manifest must already contain analysis and warnings.
  static std::string warning(const Json& manifest) {
    const Json& warnings = manifest["analysis"]["warnings"];
    return warnings.empty() ? "" : warnings[0].get<std::string>();
  }

  vantor::testing::TempHome home_;
  VisionStub stub_;
  fs::path image_;
  VisualIndexConfig config_;
};

// Each case spoils one setting and expects a manifest that names the reason, without any request
// being made.
TEST_F(VisualAnalysis, UnconfiguredOrSkippedUnitsGetMetadataOnlyManifests) {
  struct Case {
    std::string name;
    VisualIndexConfig config;
    std::string reason;
    std::optional<std::string> model;
  };
  VisualIndexConfig disabled = config_;
  // Its endpoint works, so only the switch can keep the model from being called.
  disabled.enabled = false;
  disabled.endpoint = stub_.endpoint("ok");
  VisualIndexConfig no_endpoint = config_;
  no_endpoint.endpoint = "  ";
  VisualIndexConfig no_model = config_;
  no_model.endpoint = stub_.endpoint("ok");
  no_model.model = " ";
  // With a blank model name the manifest records "metadata-only" in its place; the other cases
  // keep the trimmed name.
  for (const auto& c : std::vector<Case>{{"disabled", disabled, "visual index is disabled", "vision-1"},
                                         {"no endpoint", no_endpoint, "visual index endpoint is not configured", "vision-1"},
                                         {"no model", no_model, "visual index model is not configured", "metadata-only"}}) {
    Json manifest = analyze_visual_source(image_, unit(), c.config);
    EXPECT_EQ(manifest["analysis"]["processingMode"], "metadata_only") << c.name;
    EXPECT_EQ(warning(manifest), c.reason) << c.name;
    EXPECT_EQ(manifest["analysis"]["model"], c.model) << c.name;
    // Even a skipped unit carries the signature of its configuration.
    EXPECT_EQ(manifest["analysis"]["configSignature"], c.config.config_signature()) << c.name;
    EXPECT_EQ(manifest["analysis"]["provider"], "openai-compatible-chat-completions") << c.name;
  }
  EXPECT_TRUE(analyze_visual_source(image_, unit(), no_endpoint)["analysis"]["endpointHash"].is_null());

  // The picture is narrow but tall. At 63 by 500 it has more pixels than the 120 by 90 image that
  // other tests send, so the rule concerns a side and not the area.
  write_png(home_.tmp() / "thin.png", 63, 500);
  VisualIndexConfig ready = config_;
  ready.endpoint = stub_.endpoint("ok");
  Json thin = analyze_visual_source(home_.tmp() / "thin.png",
                                    VisualSourceUnit::image_file("s1", "thin.png", home_.tmp() / "thin.png"), ready);
  EXPECT_EQ(warning(thin), "image is below visual index size threshold");
  // Covers all analyses above, including the thin picture, whose configuration was otherwise
  // ready.
  EXPECT_EQ(stub_.calls.load(), 0);
}

TEST_F(VisualAnalysis, ModelAnswerBecomesAStampedManifest) {
  // The extra slash is dropped from the request URL but kept in the endpoint hash, as the hash
  // check below shows.
  config_.endpoint = stub_.endpoint("ok") + "/";
  Json manifest = analyze_visual_source(image_, unit(), config_);
  EXPECT_EQ(stub_.calls.load(), 1);
  EXPECT_EQ(manifest["analysis"]["processingMode"], "visual_llm");
  EXPECT_EQ(manifest["analysis"]["model"], "vision-1");
  EXPECT_EQ(manifest["analysis"]["configSignature"], config_.config_signature());
  EXPECT_EQ(manifest["analysis"]["endpointHash"], stable_hash(stub_.endpoint("ok") + "/"));
  EXPECT_EQ(manifest["analysis"]["payloadPolicyVersion"], config_.payload_policy_version());
  EXPECT_EQ(manifest["source"], unit().to_json());
  EXPECT_EQ(manifest["retrievalProjection"][0]["text"], "一只猫坐在窗台上");
  // Braces around a single string build an array of one element, not a plain string.
  EXPECT_EQ(manifest["tags"], Json{"cat"});

  Json body = stub_.last_body();
  EXPECT_EQ(stub_.last_authorization(), "Bearer sk-test");
  EXPECT_EQ(body["model"], "vision-1");
  EXPECT_EQ(body["temperature"], 0.1);
  EXPECT_EQ(body["response_format"], (Json{{"type", "json_object"}}));
  EXPECT_EQ(body["messages"][0]["content"], visual_system_prompt(config_.prompt_version));
  const Json& parts = body["messages"][1]["content"];
  // The metadata is compared as text, so key order counts and the ordered form is needed on both
  // sides.
  EXPECT_EQ(parts[0]["text"], "Create a visual semantic manifest for this source unit. Source metadata JSON: " +
                                  dump_compact(unit().to_ordered_json()));
  EXPECT_EQ(parts[1]["image_url"]["detail"], "high");
  // At 120 by 90 the picture is far below the default edge limit of 1536, so the file's bytes
  // travel unchanged.
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64," + encode_base64(read_bytes(image_)));
}

// The long side of 400 exceeds the limit of 100, so the picture is scaled down and encoded again,
// which changes its type to JPEG.
TEST_F(VisualAnalysis, LargePicturesTravelAsShrunkJpegs) {
  write_png(home_.tmp() / "wide.png", 400, 300, 4);
  config_.endpoint = stub_.endpoint("ok");
  config_.max_image_edge = 100;
  analyze_visual_source(home_.tmp() / "wide.png",
                        VisualSourceUnit::image_file("s1", "wide.png", home_.tmp() / "wide.png"), config_);
  const Json image_url = stub_.last_body()["messages"][1]["content"][1]["image_url"];
  EXPECT_EQ(image_url["detail"], "low");
  const std::string url = image_url["url"];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  // Base64 turns 3 bytes into 4 characters, so this allows for about 7,500 bytes of image.
  EXPECT_LT(url.size(), 10000u);
}

// Goes through four ways to fail: an error status, a reply without JSON, an unreadable file and a
// refused connection. Each must return a manifest with its own warning.
TEST_F(VisualAnalysis, FailuresKeepTheirReasonForTheRetrySchedule) {
  config_.endpoint = stub_.endpoint("fail");
  Json http_error = analyze_visual_source(image_, unit(), config_);
  EXPECT_EQ(http_error["analysis"]["processingMode"], "metadata_only");
  EXPECT_EQ(warning(http_error),
            R"(visual model request failed: HTTP 500; body: {"error":{"message":"model overloaded"}})");
  EXPECT_EQ(http_error["analysis"]["model"], "vision-1");

  config_.endpoint = stub_.endpoint("prose");
  Json prose = analyze_visual_source(image_, unit(), config_);
  // The request itself succeeded, so the status in the warning tells this case apart from a server
  // error.
  EXPECT_EQ(warning(prose), "visual model response did not contain JSON manifest; HTTP 200");
  EXPECT_EQ(prose["analysis"]["configSignature"], config_.config_signature());

  // The file is read before anything is sent, so this fails during preparation even though the
  // endpoint is reachable.
  Json unreadable = analyze_visual_source(home_.tmp() / "gone.png", unit(), config_);
  EXPECT_TRUE(warning(unreadable).starts_with("visual payload preparation failed: No such file or directory"))
      << warning(unreadable);

  // Nothing is expected to listen on port 1, so there is no HTTP status to report. The wording
  // after the prefix depends on the system, which is why only the prefix is compared.
  config_.endpoint = "http://127.0.0.1:1/v1";
  config_.timeout_seconds = 10;
  Json refused = analyze_visual_source(image_, unit(), config_);
  EXPECT_TRUE(warning(refused).starts_with("visual model request failed: ")) << warning(refused);
}

// A failed analysis reaches the catalog as a failed unit due for a retry in five
// minutes; a successful one as an indexed unit.
TEST_F(VisualAnalysis, CatalogSchedulesARetryForAFailedAnalysis) {
  knowledge_index::catalog_testing::CatalogWorld world;
  // Parses the same image through the given stub route and packs the result into a catalog row.
  // Both routes yield the same document, so the second upsert replaces the first instead of adding
  // a unit.
  auto row_for = [&](const std::string& route) {
    VisualIndexConfig config = config_;
    config.endpoint = stub_.endpoint(route);
    auto document = parse_path("s1", home_.tmp(), image_, config, ParserProviderConfig{});
    EXPECT_TRUE(document && *document);
    knowledge_index::canonical_store::CanonicalDocumentRow row;
    row.document_id = (*document)->document_id;
    row.source_id = "s1";
    row.absolute_path = (*document)->absolute_path;
    row.relative_path = (*document)->relative_path;
    row.source_type = (*document)->source_type;
    row.content_hash = "h";
    row.parser_name = (*document)->parser_info.parser_name;
    row.parser_version = (*document)->parser_info.parser_version;
    row.content_origin = (*document)->content_origin;
    row.canonical_json = canonical_document_json_text(**document);
    row.updated_at = "100";
    return row;
  };

  // The two clock readings enclose the upsert. The delay is 300,000 ms, so readings of 1,000 and
  // 1,040 would allow a due time from 301,000 to 301,040.
  const std::int64_t before = now_i64();
  ASSERT_TRUE(knowledge_index::canonical_store::upsert_documents(world.state, {row_for("fail")}));
  const std::int64_t after = now_i64();
  auto db = world.db();
  SQLite::Statement failed(db, "SELECT status, retry_count, next_retry_at, last_error, config_signature "
                               "FROM knowledge_visual_units");
  ASSERT_TRUE(failed.executeStep());
  EXPECT_EQ(failed.getColumn(0).getString(), "failed");
  EXPECT_EQ(failed.getColumn(1).getInt64(), 1);
  const std::int64_t due = std::stoll(failed.getColumn(2).getString());
  EXPECT_GE(due, before + 300000);
  EXPECT_LE(due, after + 300000);
  EXPECT_TRUE(failed.getColumn(3).getString().starts_with("visual model request failed: HTTP 500"));
  // The signature covers the endpoint, so the failing route has to be set again to obtain the
  // value that was stored.
  VisualIndexConfig failing = config_;
  failing.endpoint = stub_.endpoint("fail");
  EXPECT_EQ(failed.getColumn(4).getString(), failing.config_signature());

  // A success after a failure must clear the failed state: the status changes and the retry count
  // returns to 0.
  ASSERT_TRUE(knowledge_index::canonical_store::upsert_documents(world.state, {row_for("ok")}));
  EXPECT_EQ(world.text("SELECT status FROM knowledge_visual_units"), "indexed");
  EXPECT_EQ(world.count("SELECT retry_count FROM knowledge_visual_units"), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_visual_evidence"), 1);
}

}  // namespace
}  // namespace vantor::document_parse
