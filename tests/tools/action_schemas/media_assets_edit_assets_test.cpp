// The media edit, transcription, generation-job, editor and asset schemas: the shapes
// the model relies on, and the edge samples through the independent validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema_oracle.h"
#include "tools/action_schemas/media_assets.h"

namespace vantor::tools::action_schemas {
namespace {

using oracle::schema_oracle_check;
using oracle::SchemaOracleCase;

// Json arrays compare element by element, so the enum checks here hold the order of the values as
// well as the set of them.
TEST(MediaEditSchemas, RecipeOutputAndTranscriptShapes) {
  const Json edit = media_edit_input_schema();
  EXPECT_EQ(edit["required"], Json::array({"operations"}));
  const Json& operations = edit["properties"]["operations"];
  EXPECT_EQ(operations["minItems"], 1);
  // Json compares numbers across integer and floating types, so the check above would also pass
  // for 1.0. This one holds the stored value to an integer.
  EXPECT_TRUE(operations["minItems"].is_number_integer());
  EXPECT_FALSE(operations.contains("maxItems"));
  EXPECT_EQ(operations["items"]["properties"]["type"]["enum"],
            Json::array({"trim", "concat", "crop_scale", "speed", "mute", "replace_audio"}));
  // Whole-object equality also fails if speed gains a bound or a description.
  EXPECT_EQ(operations["items"]["properties"]["speed"], Json::parse(R"({"type":"number"})"));
  // No operation field is required, not even type, which is why {"speed":1.5} counts as a valid
  // operation in the oracle samples below.
  EXPECT_FALSE(operations["items"].contains("required"));
  // The value is single-video with a hyphen; the oracle test refuses single_video.
  EXPECT_EQ(edit["properties"]["output"]["properties"]["kind"]["enum"], Json::array({"auto", "single-video", "clips"}));

  const Json transcribe = media_transcribe_input_schema();
  // Nothing is required, so an empty object is a valid call, and the oracle test accepts one.
  EXPECT_FALSE(transcribe.contains("required"));
  EXPECT_EQ(transcribe["properties"]["format"]["enum"], Json::array({"srt", "vtt", "text", "txt", "json", "verbose_json"}));
  // Both schemas must describe toolPath identically, so changing it in one of them alone fails
  // here.
  EXPECT_EQ(transcribe["properties"]["toolPath"], edit["properties"]["toolPath"]);
  // output stays open although the top level is closed: {"directory":"d","x":1} passes inside
  // output, while a stray top-level "extra" is refused below.
  EXPECT_EQ(transcribe["properties"]["output"], Json::parse(R"({"type":"object","additionalProperties":true,
                                                                "properties":{"directory":{"type":"string"}}})"));
}

TEST(JobAndEditorSchemas, ListGetAndTheSharedFileLocator) {
  const Json list = generation_job_list_input_schema();
  EXPECT_FALSE(list.contains("required"));
  // ASSERT ends the test on a wrong size, because back() on the next line needs a non-empty array.
  // The oracle samples add one member, cancel_requested, and one non-member, running.
  ASSERT_EQ(list["properties"]["status"]["enum"].size(), 13u);
  EXPECT_EQ(list["properties"]["status"]["enum"].back(), "dead_lettered");
  EXPECT_EQ(list["properties"]["kind"]["enum"],
            Json::array({"image", "video", "video_sequence", "audio", "audio_sequence", "voice_clone"}));
  EXPECT_EQ(generation_job_get_input_schema()["required"], Json::array({"jobId"}));

  // Built once and compared by value with the filePath of each of the four editor schemas, so a
  // change to the locator has to reach all of them.
  const Json locator = editor_file_locator_schema();
  for (const Json& schema : {editor_script_read_input_schema(), editor_script_update_input_schema(),
                             editor_ffmpeg_edit_input_schema(), editor_export_input_schema()}) {
    EXPECT_EQ(schema["properties"]["filePath"], locator);
    EXPECT_FALSE(schema.contains("description"));
    // A schema may have no required list, so value() supplies an empty array. The search then ends
    // at end(), which is the passing result: filePath is optional either way.
    const Json required = schema.value("required", Json::array());
    EXPECT_EQ(std::find(required.begin(), required.end(), "filePath"), required.end());
  }
  // Together with the loop above, this makes filePath the only property of the read schema.
  EXPECT_EQ(editor_script_read_input_schema()["properties"].size(), 1u);
  // Operations here are objects with no declared fields and the array has no minItems, unlike
  // media edit. An empty list is accepted below, but the number 1 as an entry is not.
  EXPECT_EQ(editor_ffmpeg_edit_input_schema()["properties"]["operations"],
            Json::parse(R"({"type":"array","items":{"type":"object"}})"));
  EXPECT_EQ(editor_export_input_schema()["properties"]["renderMode"], Json::parse(R"({"type":"string","enum":["full"]})"));
}

TEST(AssetSchemas, CreateAndUpdateDifferOnlyWhereTheyShould) {
  const Json create = assets_create_input_schema();
  const Json update = assets_update_input_schema();
  EXPECT_EQ(create["required"], Json::array({"name"}));
  EXPECT_EQ(update["required"], Json::array({"id", "name"}));
  EXPECT_EQ(update["description"], "Update a reusable local asset.");
  EXPECT_EQ(update["properties"]["id"]["description"], "Asset id.");
  EXPECT_EQ(update["properties"]["kind"]["description"], "Optional typed asset kind.");
  // Copies, because erase changes its object and create and update are const.
  Json create_rest = create["properties"];
  Json update_rest = update["properties"];
  // Only these two properties may differ between the schemas. Erasing a name that is absent does
  // nothing, so the loop does not depend on both schemas having both names; any other difference
  // shows up in the comparison after it.
  for (const char* name : {"id", "kind"}) {
    create_rest.erase(name);
    update_rest.erase(name);
  }
  EXPECT_EQ(create_rest, update_rest);
  // size() counts bytes, not characters, so rewording the description or adding a non-ASCII
  // character can change this number.
  EXPECT_EQ(create["description"].get<std::string>().size(), 100u);
  // Searching the serialized text covers every nesting level at once, so an enum added deep inside
  // the create schema fails here too.
  EXPECT_FALSE(dump_compact(create).contains(R"("enum")"));
  EXPECT_EQ(create["properties"]["tags"], Json::parse(R"({"type":"array","items":{"type":"string"}})"));
  // The limit is inclusive; the oracle test refuses a create sample with 6 images.
  EXPECT_EQ(asset_images_schema()["maxItems"], 5);
  EXPECT_EQ(asset_attributes_schema()["items"]["required"], Json::array({"key", "value"}));
  EXPECT_FALSE(assets_category_create_input_schema().contains("description"));
  EXPECT_FALSE(assets_generate_character_card_input_schema().contains("required"));
}

// Checks behaviour where the tests above check structure: each schema is paired with samples it
// must accept and samples it must refuse, mostly one small step apart.
TEST(EditJobEditorAssetSchemasOracle, AcceptAndRefuseTheEdgeSamples) {
  const Json trim = Json::parse(R"({"type":"trim","startMs":0,"durationMs":1000})");
  // Starts from the one required member, name, and lays extra over it. In a refused sample built
  // this way, the name is therefore present and the fault lies in what extra adds.
  auto asset = [](Json extra) {
    Json sample{{"name", "Ming"}};
    sample.update(extra);
    return sample;
  };
  // Each entry holds a label, the schema, the accepted samples and then the refused ones. For
  // media.edit the refusals are an empty operations list, no operations at all, width at the top
  // level instead of inside an operation, an unknown type, a fractional startMs and a misspelled
  // output kind. For the job list, limit 50 passes while 0 and 51 fail. The inner Json::array
  // calls keep a single-element list an array, and Json{{"key", value}} makes an object.
  std::vector<SchemaOracleCase> cases = {
      {"media.edit",
       media_edit_input_schema(),
       {Json{{"operations", Json::array({trim})}},
        Json{{"operations", Json::array({Json{{"type", "crop_scale"}, {"width", 720}}, Json{{"speed", 1.5}}})},
             {"output", Json{{"kind", "clips"}, {"directory", "out"}, {"extra", 1}}}}},
       {Json{{"operations", Json::array()}}, Json::object(), Json{{"operations", Json::array({trim})}, {"width", 720}},
        Json{{"operations", Json::array({Json{{"type", "cut"}}})}},
        Json{{"operations", Json::array({Json{{"startMs", 1.5}}})}},
        Json{{"operations", Json::array({trim})}, {"output", Json{{"kind", "single_video"}}}}}},
      {"media.transcribe",
       media_transcribe_input_schema(),
       {Json::object(), Json{{"format", "verbose_json"}, {"output", Json{{"directory", "d"}, {"x", 1}}}}},
       {Json{{"format", "docx"}}, Json{{"extra", 1}}}},
      {"generation.job.list",
       generation_job_list_input_schema(),
       {Json::object(), Json{{"status", "cancel_requested"}, {"kind", "voice_clone"}, {"limit", 50}}},
       {Json{{"limit", 0}}, Json{{"limit", 51}}, Json{{"status", "running"}}}},
      {"generation.job.get", generation_job_get_input_schema(), {Json{{"jobId", "j"}}}, {Json::object()}},
      {"ffmpeg_edit",
       editor_ffmpeg_edit_input_schema(),
       {Json{{"operations", Json::array()}}, Json{{"operations", Json::array({Json{{"anything", 1}}})}, {"filePath", "f"}}},
       {Json::object(), Json{{"operations", Json::array({1})}}}},
      {"script_read", editor_script_read_input_schema(), {Json::object(), Json{{"filePath", "f"}}}, {Json{{"content", "c"}}}},
      {"script_update",
       editor_script_update_input_schema(),
       {Json{{"content", "c"}, {"source", "ai"}}},
       {Json{{"filePath", "f"}}, Json{{"content", "c"}, {"source", "bot"}}}},
      {"export", editor_export_input_schema(), {Json{{"renderMode", "full"}}},
       {Json{{"renderMode", "draft"}}, Json{{"operations", Json::array()}}}},
      {"assets.create",
       assets_create_input_schema(),
       {asset(Json::object()),
        asset(Json{{"images", Json::array({Json::object(), Json{{"relativePath", "a.png"}}})},
                   {"attributes", Json::array({Json{{"key", "k"}, {"value", "v"}}})},
                   {"voice", Json{{"voice", Json{{"anything", 1}}}, {"name", "n"}}}})},
       {Json::object(), asset(Json{{"images", Json(std::vector<Json>(6, Json::object()))}}),
        asset(Json{{"images", Json::array({Json{{"role", "front"}}})}}),
        asset(Json{{"attributes", Json::array({Json{{"key", "k"}}})}}),
        asset(Json{{"attributes", Json::array({Json{{"key", "k"}, {"value", "v"}, {"x", "y"}}})}}),
        asset(Json{{"voice", Json{{"voiceId", "v"}}}})}},
      {"assets.update", assets_update_input_schema(), {Json{{"id", "a"}, {"name", "n"}}}, {Json{{"id", "a"}, {"tags", Json::array({"t"})}}}},
      {"assets.categories.create", assets_category_create_input_schema(), {Json{{"name", "角色"}}}, {Json::object()}},
      {"assets.generateCharacterCard",
       assets_generate_character_card_input_schema(),
       {Json::object(), Json{{"id", "a"}, {"assetId", "a"}, {"subjectId", "a"}}},
       {Json{{"characterId", "a"}}}},
  };
  // All cases are judged in one call, so covering another schema takes only one more entry above.
  EXPECT_TRUE(schema_oracle_check(cases));
}

}  // namespace
}  // namespace vantor::tools::action_schemas
