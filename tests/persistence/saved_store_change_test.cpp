#include "persistence/saved_store_change.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

// A change saved before it is answered: when the save fails, exactly what the change did
// goes back, and nothing another writer did meanwhile.
namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;

store::SpaceRecord space(const std::string& id, const std::string& name) {
  store::SpaceRecord record;
  record.id = id;
  record.name = name;
  record.created_at = "1";
  record.updated_at = "1";
  return record;
}

std::vector<std::string> shown(const AppState& state) {
  std::vector<std::string> names;
  (void)persistence::with_store(state, [&](const store::AppStore& store) {
    for (const store::SpaceRecord& record : store.spaces) names.push_back(record.id + ":" + record.name);
    names.push_back("active:" + store.active_space_id);
  });
  return names;
}

store::AppStore seeded() {
  store::AppStore store;
  store.spaces = {space("a", "A"), space("b", "B"), space("c", "C"), space("d", "D")};
  store.active_space_id = "a";
  return store;
}

// A store file whose folder is a regular file: every save of it fails.
fs::path unwritable_store(const testing::TempHome& home) {
  const fs::path blocker = home.root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  return blocker / "vantor-state.json";
}

TEST(SavedStoreChange, AFailedSavePutsBackOnlyWhatTheChangeDid) {
  testing::TempHome home;
  AppState state(unwritable_store(home), seeded());
  using Before = persistence::StorePartsBefore<&store::AppStore::spaces, &store::AppStore::active_space_id>;
  auto before = Before::take(state);
  ASSERT_TRUE(before);
  // The change: one record changed, one removed, one added, the active id moved.
  ASSERT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) {
    store.spaces[1].name = "B changed";
    store.spaces.erase(store.spaces.begin() + 2);
    store.spaces.push_back(space("e", "E"));
    store.active_space_id = "b";
  }));
  ASSERT_TRUE(before->note_change(state));
  // Another writer, after the change and while it is saved: a record of its own, and the
  // added one changed again.
  ASSERT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) {
    store.spaces[0].name = "A by another";
    store.spaces.back().name = "E by another";
  }));

  auto saved = before->save_or_put_back(state);
  ASSERT_FALSE(saved) << "a save into a file for a folder succeeded";
  EXPECT_EQ(shown(state), (std::vector<std::string>{"a:A by another", "b:B", "c:C", "d:D", "e:E by another",
                                                    "active:a"}));
}

TEST(SavedStoreChange, TheStepsAnswerDecidesWhatAFailedSaveAnswers) {
  testing::TempHome home;
  AppState state(unwritable_store(home), seeded());
  auto rename = [&](const std::string& name) {
    return [&state, name] {
      return persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
        store.spaces[0].name = name;
        return Json{{"success", true}};
      });
    };
  };
  // An answer carrying "success" says so in its own form, others fail with the error.
  const Result<Json> flagged = persistence::saved_store_change<&store::AppStore::spaces>(state, rename("flagged"));
  ASSERT_TRUE(flagged);
  EXPECT_EQ(flagged->value("success", true), false) << *flagged;
  EXPECT_FALSE(flagged->value("error", "").empty()) << *flagged;
  const Result<void> plain =
      persistence::saved_store_mut<&store::AppStore::spaces>(state, [](store::AppStore& store) { store.spaces[0].name = "plain"; });
  EXPECT_FALSE(plain);
  EXPECT_EQ(shown(state).front(), "a:A");

  // A step that changed nothing has nothing to save: it is answered as it answered.
  const Result<Json> unchanged = persistence::saved_store_change<&store::AppStore::spaces>(state, rename("A"));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->value("success", false), true) << *unchanged;
  // A step that failed is answered with its own error.
  const Result<Json> refused =
      persistence::saved_store_change<&store::AppStore::spaces>(state, [] { return Result<Json>(fail("no")); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no");
}

TEST(SavedStoreChange, ASavedChangeIsOnDiskWhenItIsAnswered) {
  testing::TempHome home;
  const fs::path file = home.root() / "Vantor" / "vantor-state.json";
  fs::create_directories(file.parent_path());
  AppState state(file, seeded());
  auto saved =
      persistence::saved_store_mut<&store::AppStore::spaces>(state, [](store::AppStore& store) { store.spaces[3].name = "D saved"; });
  ASSERT_TRUE(saved) << saved.error();
  std::ifstream in(file);
  const Json document = Json::parse(in);
  EXPECT_EQ(document["spaces"][3]["name"], "D saved");
}

// Several saved changes run as one: none saves on its own, the store is saved once after
// the last, and a step or a save that fails takes every one of them back.
TEST(SavedStoreChange, SeveralChangesRunAsOneAreSavedOnceOrTakenBackTogether) {
  testing::TempHome home;
  const fs::path file = home.root() / "Vantor" / "vantor-state.json";
  fs::create_directories(file.parent_path());
  auto two_changes = [](AppState& state, bool second_fails, bool& on_disk_between) {
    return persistence::one_saved_store_change<&store::AppStore::spaces, &store::AppStore::active_space_id>(
        state, [&]() -> Result<Json> {
          auto added = persistence::saved_store_mut<&store::AppStore::spaces>(
              state, [](store::AppStore& store) { store.spaces.push_back(space("e", "E")); });
          if (!added) return fail(added.error());
          on_disk_between = fs::exists(state.store_path);
          return persistence::saved_store_change<&store::AppStore::active_space_id>(state, [&]() -> Result<Json> {
            if (second_fails) return fail("second refused");
            return persistence::with_store_mut(state, [](store::AppStore& store) -> Json {
              store.active_space_id = "e";
              return Json{{"success", true}};
            });
          });
        });
  };
  {
    AppState state(file, seeded());
    bool on_disk_between = true;
    const Result<Json> done = two_changes(state, false, on_disk_between);
    ASSERT_TRUE(done && done->value("success", false)) << (done ? done->dump() : std::string(done.error().message()));
    EXPECT_FALSE(on_disk_between) << "the first change saved on its own";
    std::ifstream in(file);
    const Json document = Json::parse(in);
    EXPECT_EQ(document["spaces"].size(), 5u);
    EXPECT_EQ(document["activeSpaceId"], "e");
  }
  {
    AppState state(home.root() / "other" / "vantor-state.json", seeded());
    bool on_disk_between = true;
    const Result<Json> refused = two_changes(state, true, on_disk_between);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "second refused");
    EXPECT_EQ(shown(state), (std::vector<std::string>{"a:A", "b:B", "c:C", "d:D", "active:a"}));
  }
  {
    AppState state(unwritable_store(home), seeded());
    bool on_disk_between = true;
    const Result<Json> failed = two_changes(state, false, on_disk_between);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("success", true), false) << *failed;
    EXPECT_EQ(shown(state), (std::vector<std::string>{"a:A", "b:B", "c:C", "d:D", "active:a"}));
  }
}

}  // namespace
}  // namespace vantor::persistence
