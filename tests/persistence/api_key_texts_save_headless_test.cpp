// The credential file beside the store as a running program's saves leave it: a save
// that finds the api-key records as the last one did skips reading the file, so a file
// changed meanwhile by anyone else must still be put right by the next save.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIndexEntry = "vantor-auth-api-keys";
constexpr const char* kStaleEntry = "vantor-auth-api-key:id:gone";

class ApiKeyTextsSaveHeadless : public ::testing::Test {
 protected:
  ApiKeyTextsSaveHeadless() {
    fs::create_directories(folder());
    std::ofstream(folder() / "vantor-state.json")
        << Json{{"activeSpaceId", "default"},
                {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}}}
               .dump();
    write_credentials(Json{{"other-service", "kept-secret"}});
  }

  fs::path folder() const { return home_.config() / "Vantor"; }
  fs::path credentials() const { return folder() / "credentials.json"; }

  void write_credentials(const Json& entries) {
    std::ofstream(credentials()) << entries.dump(2);
    fs::permissions(credentials(), fs::perms::owner_read | fs::perms::owner_write);
  }

  Json credential_entries() { return Json::parse(test::read_file(credentials())); }

  // A change answered after a synchronous save of the store.
  void save_through_a_new_session(vantor::testing::HeadlessChild& child) {
    Json created = child.request(++id_, "ipc_invoke",
                                 Json{{"channel", "chat:create-session"}, {"payload", "Keys"}}, 30s);
    ASSERT_TRUE(created.contains("ok")) << created;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(ApiKeyTextsSaveHeadless, AFileChangedBetweenSavesIsPutRightByTheNextSave) {
  vantor::testing::HeadlessChild child(home_);
  save_through_a_new_session(child);
  save_through_a_new_session(child);
  // Another writer leaves the texts of keys no record names any more, once by a
  // rename and once in place with the size kept apart from the names.
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "written in place" : "replaced");
    Json entries = credential_entries();
    entries[kIndexEntry] = Json::array({kStaleEntry}).dump();
    entries[kStaleEntry] = "sk-stale";
    if (in_place) {
      std::ofstream(credentials(), std::ios::in | std::ios::out | std::ios::trunc) << entries.dump(2);
    } else {
      const fs::path written = folder() / "credentials.json.other";
      std::ofstream(written) << entries.dump(2);
      fs::rename(written, credentials());
    }
    save_through_a_new_session(child);
    entries = credential_entries();
    EXPECT_FALSE(entries.contains(kIndexEntry)) << entries.dump();
    EXPECT_FALSE(entries.contains(kStaleEntry)) << entries.dump();
    EXPECT_EQ(entries.value("other-service", ""), "kept-secret");
  }
  // A file taken away and put back is read again too.
  fs::remove(credentials());
  save_through_a_new_session(child);
  write_credentials(Json{{"other-service", "kept-secret"},
                         {kIndexEntry, Json::array({kStaleEntry}).dump()},
                         {kStaleEntry, "sk-stale"}});
  save_through_a_new_session(child);
  EXPECT_FALSE(credential_entries().contains(kStaleEntry)) << credential_entries().dump();
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::persistence
