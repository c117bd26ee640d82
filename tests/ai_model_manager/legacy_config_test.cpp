/*
 * Checks the conversion between the flat settings and the model-config.json document, in both
 * directions, and the file that holds it. Going out, sources become providers without their keys,
 * and older single-value settings become routes. Coming back, keys are rejoined to providers by id
 * from the settings already in memory, so loading needs the old settings as input as well as
 * output. The file tests add the rules for writing (permissions, temporary names) and for
 * rejecting a malformed document.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "ai_model_manager/manager.h"
#include "support/temp_home.h"

namespace vantor::ai_model_manager::legacy_config {
namespace {

// Binary mode keeps the bytes as they are on disk, which the check of the final newline depends
// on.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

TEST(ModelConfigDocument, EmptySettingsGiveFiveInheritRoutes) {
  Json document = settings_to_model_config(Json::object());
  EXPECT_EQ(document["providers"], Json::array());
  EXPECT_EQ(document["defaults"], (Json{{"sourceId", ""}}));
  EXPECT_EQ(document["metadata"], (Json{{"defaultModelsInitializedAt", ""}}));
  EXPECT_EQ(document["modelOverrides"], Json::object());
  EXPECT_EQ(document["version"], 1);
  // The whole "routes" object is compared, so these five are the only ones written. Scopes such as
  // image get no entry while they have no model.
  Json inherit{{"mode", "inherit"}, {"model", ""}, {"sourceId", ""}};
  EXPECT_EQ(document["routes"], (Json{{"chat", inherit}, {"wander", inherit}, {"team", inherit},
                                      {"knowledge", inherit}, {"kestrix", inherit}}));
}

TEST(ModelConfigDocument, FallbackSourceDerivedRoutesAndSecrets) {
  // A lone "api_endpoint" without any source still gives one provider, under the id "default". Its
  // protocol comes out as "anthropic" for this address, and the credential reference is added
  // although no key is set.
  Json only_endpoint = settings_to_model_config(Json{{"api_endpoint", "https://x.example/anthropic"}});
  EXPECT_EQ(only_endpoint["providers"],
            Json::array({Json{{"id", "default"}, {"name", "Default"}, {"presetId", "custom"},
                              {"baseURL", "https://x.example/anthropic"}, {"protocol", "anthropic"}, {"model", ""},
                              {"credentialRef", "settings:default"}}}));

  Json custom = settings_to_model_config(
      Json{{"default_ai_source_id", "s1"}, {"model_name", "m1"}, {"ai_model_routes_json", "{}"}, {"image_model", "img"}});
  // The empty routes text adds nothing, so the default source and "model_name" supply all five
  // routes, and their mode becomes "custom" instead of "inherit".
  Json custom_route{{"mode", "custom"}, {"model", "m1"}, {"sourceId", "s1"}};
  for (const char* scope : {"chat", "wander", "team", "knowledge", "kestrix"}) {
    EXPECT_EQ(custom["routes"][scope], custom_route) << scope;
  }
  EXPECT_EQ(custom["routes"]["image"]["model"], "img");
  // "image_model" is set and gives a route; no video model is set, so the key is left out rather
  // than written empty.
  EXPECT_FALSE(custom["routes"].contains("video"));

  // All three spellings of the key must go. The reference is built from the id ("s1" gives
  // "settings:s1") unless the source has one already, as "s2" does.
  Json secrets = settings_to_model_config(Json{{"ai_sources_json",
      Json::array({Json{{"id", "s1"}, {"apiKey", "a"}, {"key", "b"}, {"api_key", "c"}},
                   Json{{"id", "s2"}, {"apiKey", "d"}, {"credentialRef", "keychain:s2"}}}).dump()}});
  EXPECT_EQ(secrets["providers"], Json::array({Json{{"id", "s1"}, {"credentialRef", "settings:s1"}},
                                               Json{{"id", "s2"}, {"credentialRef", "keychain:s2"}}}));
}

TEST(ModelConfigDocument, VoiceCloneModels) {
  // A recognised speech model decides the clone model and overrides the configured one; the match
  // ignores case and outer spaces. For an unknown speech model the configured name is used,
  // trimmed, and if that is empty the cosyvoice clone model is the fallback.
  EXPECT_EQ(clone_model_for_voice_tts_model(" CosyVoice-v2 ", "other-clone"), "cosyvoice-v3.5-plus-voice-clone");
  EXPECT_EQ(clone_model_for_voice_tts_model("speech_02_hd", "other-clone"), "minimax-voice-clone");
  EXPECT_EQ(clone_model_for_voice_tts_model("my-tts", ""), "cosyvoice-v3.5-plus-voice-clone");
  EXPECT_EQ(clone_model_for_voice_tts_model("my-tts", " mine "), "mine");

  // The same rule through the whole conversion: "mine" gives way because the speech model is a
  // cosyvoice one. The speech model itself keeps its upper case, so lowering is for the comparison
  // only.
  Json document = settings_to_model_config(Json{{"voice_tts_model", "COSYVOICE-x"}, {"voice_clone_model", "mine"}});
  EXPECT_EQ(document["routes"]["voiceClone"]["model"], "cosyvoice-v3.5-plus-voice-clone");
  EXPECT_EQ(document["routes"]["voiceTts"]["model"], "COSYVOICE-x");

  // A null under "model" ends the search: "modelName" is not tried, since the first spelling is
  // present.
  EXPECT_FALSE(route_model(Json{{"chat", {{"model", nullptr}, {"modelName", "x"}}}}, "chat"));
}

TEST(ModelConfigDocument, LoadingRestoresKeysByIdAndPicksTheDefault) {
  // The settings hold keys for "s1" and "gone", the document lists "s1" and "new". Only the id
  // they share can get its key back.
  Json settings{{"ai_sources_json", Json::array({Json{{"id", "s1"}, {"apiKey", "key-1"}, {"baseURL", "https://one"}},
                                                 Json{{"id", "gone"}, {"apiKey", "key-2"}}})
                                        .dump()},
                {"transcription_endpoint", "https://stt"}};
  Json document{{"providers", Json::array({Json{{"id", "s1"}, {"baseURL", "https://one"}, {"model", "m-one"}},
                                           Json{{"id", "new"}, {"baseURL", "https://new"}}})},
                {"routes", {{"chat", {{"mode", "custom"}, {"sourceId", "new"}, {"model", "chat-m"}}},
                            {"image", {{"mode", "inherit"}, {"model", "img-m"}}}}},
                {"defaults", {{"sourceId", " "}}}};
  apply_model_config_to_settings(document, settings);
  Json sources = *parse_json(settings["ai_sources_json"].get<std::string>());
  // The document decides which sources exist: "s1" regains "key-1", "new" stays without a key, and
  // "gone" disappears together with "key-2".
  EXPECT_EQ(sources, Json::array({Json{{"id", "s1"}, {"baseURL", "https://one"}, {"model", "m-one"}, {"apiKey", "key-1"}},
                                  Json{{"id", "new"}, {"baseURL", "https://new"}}}));
  // The document's default is blank, so the source of the chat route is taken, not "s1", which
  // comes first in the list.
  EXPECT_EQ(settings["default_ai_source_id"], "new");
  EXPECT_EQ(settings["api_endpoint"], "https://new");
  // The older single-value keys follow the chosen source as a set. "new" has no key, so this is
  // empty and must not carry over "key-1".
  EXPECT_EQ(settings["api_key"], "");
  EXPECT_EQ(settings["model_name"], "chat-m");
  // The image route says "inherit", yet its model is still copied.
  EXPECT_EQ(settings["image_model"], "img-m");
  // The document has no transcription route, and the existing endpoint is left as it was.
  EXPECT_EQ(settings["transcription_endpoint"], "https://stt");

  // Settings that are not an object are returned unchanged instead of being turned into one.
  Json untouched = "not an object";
  apply_model_config_to_settings(document, untouched);
  EXPECT_EQ(untouched, "not an object");
}

TEST(ModelConfigFile, WrittenAtomicallyWithoutSecretsAndReadBack) {
  testing::TempHome home;
  std::filesystem::path store = home.root() / "app" / "Vantor" / "vantor-state.json";
  Json settings{{"ai_sources_json", Json::array({Json{{"id", "s1"}, {"apiKey", "sk-file-secret"}, {"model", "m"},
                                                      {"baseURL", "https://one/"}}}).dump()},
                {"default_ai_source_id", "s1"}};
  // The settings are passed by reference and come back changed: the call writes the file and also
  // fills the older keys checked further down.
  ASSERT_TRUE(AiModelManager::apply_settings_patch(store, settings));
  std::filesystem::path file = store.parent_path() / "model-config.json";
  std::string text = read_file(file);
  EXPECT_EQ(text.find("sk-file-secret"), std::string::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(text, dump_pretty(*parse_json(text)) + "\n");  // keys sorted at every depth, two-space indent
  EXPECT_FALSE(std::filesystem::exists(store.parent_path() / "model-config.json.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps only the permission bits; 0600 lets the owner read and write and gives group
  // and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The round trip filled the older keys and kept the key in the settings.
  EXPECT_EQ(settings["api_key"], "sk-file-secret");
  EXPECT_EQ(settings["model_name"], "m");

  // These settings know only the id and the key. The default source and the address have to come
  // from the file, the key from here, because the file has none.
  Json fresh{{"ai_sources_json", Json::array({Json{{"id", "s1"}, {"apiKey", "sk-file-secret"}}}).dump()}};
  ASSERT_TRUE(load_model_config_into_settings(store, fresh));
  EXPECT_EQ(fresh["default_ai_source_id"], "s1");
  EXPECT_EQ(fresh["api_key"], "sk-file-secret");
  // The trailing slash survives the write and the read; the address is not normalised on this
  // path.
  EXPECT_EQ(fresh["api_endpoint"], "https://one/");
}

TEST(ModelConfigFile, APlantedTemporaryNameIsNeitherFollowedNorReused) {
  testing::TempHome home;
  std::filesystem::path store = home.root() / "app" / "Vantor" / "vantor-state.json";
  std::filesystem::create_directories(store.parent_path());
  const std::filesystem::path outside = home.root() / "outside.txt";
  { std::ofstream(outside) << "untouched"; }
  // A link to an outside file already sits under the ".tmp" name. A writer that opened this name
  // directly would write through the link into "outside.txt".
  std::filesystem::create_symlink(outside, store.parent_path() / "model-config.json.tmp");

  Json settings{{"ai_sources_json", Json::array({Json{{"id", "s1"}, {"apiKey", "sk-1"}, {"model", "m"}}}).dump()},
                {"default_ai_source_id", "s1"}};
  ASSERT_TRUE(sync_model_config_file(store, settings));
  EXPECT_EQ(read_file(outside), "untouched");
  const std::filesystem::path file = store.parent_path() / "model-config.json";
  EXPECT_TRUE(parse_json(read_file(file)).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mode must hold for the new file too, whatever name it was written under before it got its
  // final one.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(store.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // The link is still there and no other temporary file has stayed behind.
  EXPECT_EQ(names, (std::vector<std::string>{"model-config.json", "model-config.json.tmp"}));
}

TEST(ModelConfigFile, LoadErrorsLeaveSettingsAlone) {
  testing::TempHome home;
  std::filesystem::path store = home.root() / "vantor-state.json";
  Json settings{{"model_name", "keep"}};
  auto missing = load_model_config_into_settings(store, settings);
  ASSERT_FALSE(missing);
  // The message names the path of the config file, which is derived from the folder of the store,
  // not the path of the store itself.
  EXPECT_EQ(missing.error().message(), (home.root() / "model-config.json").string() + " does not exist");
  struct Case {
    std::string contents, error;
  };
  // The cases follow the order of the checks: first the outer type, then "providers", then
  // "routes". The second has valid routes but no providers, the third an empty provider list that
  // passes, so the routes are reached.
  for (const auto& [contents, error] : {Case{"[]", "model-config.json must be a JSON object"},
                                        Case{R"({"routes":{}})", "model-config.json providers must be an array"},
                                        Case{R"({"providers":[],"routes":[]})", "model-config.json routes must be an object"}}) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the load. Opening it again truncates the previous case.
    std::ofstream(home.root() / "model-config.json") << contents;
    auto result = load_model_config_into_settings(store, settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), error);
  }
  std::ofstream(home.root() / "model-config.json") << "{oops";
  // Only the failure is checked here, since the text of a parse error comes from the parser.
  EXPECT_FALSE(load_model_config_into_settings(store, settings));
  // One comparison after all five failed loads: had any of them changed the settings before
  // failing, it would show here.
  EXPECT_EQ(settings, (Json{{"model_name", "keep"}}));
}

}  // namespace
}  // namespace vantor::ai_model_manager::legacy_config
