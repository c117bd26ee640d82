/*
 * Checks that saving a store moves the api-key texts out of the settings into credentials.json,
 * and that loading brings them back. The first test takes the whole path: persist_store writes
 * both files, load_store reads the settings without the texts, and settle_store_binding_secrets
 * then fills them in. The second calls the move and restore steps directly on one credential file,
 * whose content carries over from call to call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "official_support/api_key_texts.h"
#include "persistence/binding_secrets.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "support/temp_home.h"

namespace vantor::official_support {
namespace {

std::string text_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json key_records(const Json& settings) {
  return Json(auth::official_settings_json_array(settings, "vantor_auth_api_keys_json"));
}

TEST(OfficialApiKeyTexts, SavedStoreKeepsKeyTextsInTheCredentialFileOnly) {
  testing::TempHome home;
  const auto store_path = home.data() / "Vantor" / "vantor-state.json";
  store::AppStore store{};
  // The records with a text differ in what tells them apart: an id, then key_prefix with
  // key_last4, then created_at alone. k4 has an empty text, and the comparison after loading
  // expects that empty apiKey back too.
  const Json records = Json::parse(R"([
      {"id":"k1","name":"laptop","apiKey":"sk-by-id-0001"},
      {"id":"","key_prefix":"sk-p","key_last4":"0002","apiKey":"sk-by-prefix-0002"},
      {"id":"","created_at":"1700000000000","apiKey":"sk-by-time-0003"},
      {"id":"k4","apiKey":""}])");
  store.settings = Json{{"vantor_auth_api_keys_json", records.dump()}};
  ASSERT_TRUE(persistence::persist_store(store_path, store));

  const std::string store_text = text_of_file(store_path);
  const auto credentials = store_path.parent_path() / "credentials.json";
  const std::string credential_text = text_of_file(credentials);
  // Both halves are needed: a text missing from the store file could also have been lost.
  for (const char* secret : {"sk-by-id-0001", "sk-by-prefix-0002", "sk-by-time-0003"}) {
    EXPECT_EQ(store_text.find(secret), std::string::npos) << secret;
    EXPECT_NE(credential_text.find(secret), std::string::npos) << secret;
  }
  struct stat info {};
  ASSERT_EQ(::stat(credentials.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, leaving read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // The store the application holds keeps its texts.
  EXPECT_EQ(key_records(store.settings), records);

  // Loading puts every text back into its record.
  store::AppStore loaded = persistence::load_store(store_path);
  EXPECT_EQ(key_records(loaded.settings).at(0).value("apiKey", ""), "");
  ASSERT_TRUE(persistence::settle_store_binding_secrets(store_path, loaded));
  EXPECT_EQ(key_records(loaded.settings), records);
}

TEST(OfficialApiKeyTexts, TextsOfDroppedRecordsLeaveTheCredentialFile) {
  testing::TempHome home;
  auto file = platform::credentials::credential_file_in(home.data());
  Json settings{{"vantor_auth_api_keys_json", R"([{"id":"a","apiKey":"sk-a"},{"id":"b","apiKey":"sk-b"}])"}};
  Json first = settings;
  ASSERT_TRUE(move_official_api_key_texts_to_credentials(file, first));
  // The apiKey field is removed, not left empty.
  EXPECT_EQ(first["vantor_auth_api_keys_json"], R"([{"id":"a"},{"id":"b"}])");

  // Record a is gone and b has a new text, so one call must both drop and replace.
  Json later{{"vantor_auth_api_keys_json", R"([{"id":"b","apiKey":"sk-b2"}])"}};
  ASSERT_TRUE(move_official_api_key_texts_to_credentials(file, later));
  const std::string text = text_of_file(file.path());
  EXPECT_EQ(text.find("sk-a"), std::string::npos);
  EXPECT_NE(text.find("sk-b2"), std::string::npos);

  // A store file from before still holding a text is read as it is.
  Json old{{"vantor_auth_api_keys_json", R"([{"id":"b","apiKey":"sk-in-file"}])"}};
  // The file holds sk-b2 for b by now, yet the text already in the record wins.
  ASSERT_TRUE(restore_official_api_key_texts_from_credentials(file, old));
  EXPECT_EQ(key_records(old).at(0)["apiKey"], "sk-in-file");
}

}  // namespace
}  // namespace vantor::official_support
