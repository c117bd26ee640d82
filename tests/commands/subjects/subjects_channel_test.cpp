/*
 * Calls the subjects channel in process, with no child program, and checks its answers and the
 * names it claims. SubjectsWorld builds an application state over a temporary home, either with
 * four chosen subjects or empty, and passes each call to the handler with that state. The seeded
 * world serves the read tests, which change nothing in it. The empty one shows the bare answers
 * and a run of creates, where each step uses the id or the record left by the step before.
 */
#include "commands/subjects/subjects_channel.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::subjects {
namespace {

namespace fs = std::filesystem;

// Sets the fields that the read tests look at and leaves the others at their defaults. An absent
// category or description is passed as nullopt, which differs from an empty text.
store::SubjectRecord listed_subject(std::string id, std::string name, std::optional<std::string> category,
                             std::optional<std::string> description, std::vector<std::string> tags) {
  store::SubjectRecord subject;
  subject.id = std::move(id);
  subject.name = std::move(name);
  subject.category_id = std::move(category);
  subject.description = std::move(description);
  subject.tags = std::move(tags);
  return subject;
}

// Calls share one state, so a change made by one call is seen by the next. The home is declared
// before the state and is removed after it.
struct SubjectsWorld {
  explicit SubjectsWorld(bool seeded = true) {
    store::AppStore store{};
    store.active_space_id = "default";
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    if (seeded) {
      store.categories = {store::SubjectCategory{"cat-people", "人物", "1", "1"}};
      // Each record carries a special case: s1 occurs twice, s2 has capital Greek letters and no
      // category, s3 names a category that has no record and has a line break in its description.
      // The search table and the lookup of s1 depend on these values and on their order.
      store.subjects = {listed_subject("s1", "alice", "cat-people", "a painter", {"a", "b"}),
                        listed_subject("s2", "ΣΟΦΙΑ", std::nullopt, std::nullopt, {}),
                        listed_subject("s3", "Борис", "cat-other", "line\nbreak", {"x"}),
                        listed_subject("s1", "second alice", std::nullopt, std::nullopt, {})};
    }
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  ChannelOutcome call(std::string_view channel, const Json& payload) {
    return handle_subjects_channel(events, *state, channel, payload);
  }
  // Collects the names in answer order and, on the way, checks that the list under "subjects"
  // equals the one under "assets". A missing key throws from at().
  std::vector<std::string> names(const Json& answer) const {
    std::vector<std::string> found;
    for (const Json& subject : answer.at("subjects")) found.push_back(subject.at("name").get<std::string>());
    EXPECT_EQ(answer.at("subjects"), answer.at("assets"));
    return found;
  }

  testing::TempHome home;
  std::shared_ptr<AppState> state;
  testing::EventRecorder events;
};

TEST(SubjectsChannel, GetAnswersTheFirstMatchOrNullAndRefusesAMissingId) {
  SubjectsWorld world;
  // The blanks around the id are trimmed. Two records carry s1, and the earlier one, alice, is
  // answered.
  ChannelOutcome found = world.call("subjects:get", Json{{"id", "  s1 "}});
  ASSERT_TRUE(found.is_value());
  EXPECT_EQ(found.json()["subject"]["name"], "alice");
  EXPECT_EQ(found.json()["asset"], found.json()["subject"]);
  // Ids are compared with their case, unlike search texts. An id that matches nothing is still a
  // success with null in both places, whereas a missing id is a refusal.
  EXPECT_EQ(world.call("subjects:get", Json{{"id", "S1"}}).json(),
            (Json{{"asset", nullptr}, {"subject", nullptr}, {"success", true}}));
  // The id is read as the payload accessors read it: blank, of another kind, or in a
  // payload that is no object, it is missing.
  for (const Json& payload : {Json{{"id", "   "}}, Json::object(), Json(nullptr), Json{{"id", 7}}, Json("s1")}) {
    EXPECT_EQ(world.call("subjects:get", payload).json(), (Json{{"error", "缺少主体 id"}, {"success", false}}))
        << payload.dump();
  }
}

TEST(SubjectsChannel, SearchFoldsUnicodeCaseAndFiltersByCategory) {
  SubjectsWorld world;
  struct Case {
    Json payload;
    std::vector<std::string> names;
  };
  // A query is looked for in one folded text made of name, description and tags. For alice the
  // name and description meet at a line break, so "alice\na pa" matches, and her tags are joined
  // by a space, so "a b" does. Query and category must both hold: борис within cat-people finds
  // nothing. The numbers 42 and 3 count as absent, so the last row lists everyone.
  const std::vector<Case> cases = {
      {Json::object(), {"alice", "ΣΟΦΙΑ", "Борис", "second alice"}},
      {Json{{"query", "ALICE"}}, {"alice", "second alice"}},
      {Json{{"query", "σοφια"}}, {"ΣΟΦΙΑ"}},
      {Json{{"query", "БОРИС"}}, {"Борис"}},
      {Json{{"query", "a b"}}, {"alice"}},
      {Json{{"query", "alice\na pa"}}, {"alice"}},
      {Json{{"query", "борис\nline"}}, {"Борис"}},
      {Json{{"query", nullptr}, {"categoryId", nullptr}}, {"alice", "ΣΟΦΙΑ", "Борис", "second alice"}},
      {Json{{"categoryId", " cat-people "}}, {"alice"}},
      {Json{{"categoryId", "cat-people"}, {"query", "борис"}}, {}},
      {Json{{"categoryId", "cat-none"}}, {}},
      {Json{{"query", 42}, {"categoryId", 3}}, {"alice", "ΣΟΦΙΑ", "Борис", "second alice"}},
  };
  for (const Case& c : cases) {
    ChannelOutcome outcome = world.call("subjects:search", c.payload);
    ASSERT_TRUE(outcome.is_value()) << c.payload.dump();
    EXPECT_EQ(world.names(outcome.json()), c.names) << c.payload.dump();
  }
  // Four, not three: the list does not merge the two records that share the id s1.
  EXPECT_EQ(world.names(world.call("subjects:list", nullptr).json()).size(), 4u);
  EXPECT_EQ(world.call("subjects:categories:list", nullptr).json()["categories"][0]["name"], "人物");
}

TEST(SubjectsChannel, EmptyLibraryListsNothingAndForeignNamesAreNotMine) {
  SubjectsWorld world(false);
  // The whole answer is compared, so an empty library must give empty arrays and not null or
  // left-out keys.
  EXPECT_EQ(world.call("subjects:list", nullptr).json(),
            (Json{{"assets", Json::array()}, {"subjects", Json::array()}, {"success", true}}));
  EXPECT_EQ(world.call("subjects:categories:list", nullptr).json(),
            (Json{{"categories", Json::array()}, {"success", true}}));
  // Names are matched exactly. A bare prefix, another capital, a trailing space and another
  // family's name are each reported as not belonging here, which is distinct from a refusal.
  for (std::string_view name : {"subjects:", "Subjects:list", "subjects:list ", "advisors:list"}) {
    EXPECT_TRUE(world.call(name, Json::object()).is_not_mine()) << name;
  }
}

TEST(SubjectsChannel, ChangesGoThroughTheLibraryAndItsFiles) {
  SubjectsWorld world(false);
  ChannelOutcome created = world.call("subjects:categories:create", Json{{"name", "角色"}});
  ASSERT_TRUE(created.is_value()) << created.error_text();
  ASSERT_EQ(created.json()["success"], true) << created.json().dump();
  const std::string category = created.json()["category"]["id"].get<std::string>();
  // Creating a category writes to the workspace folder as well as to the state.
  EXPECT_TRUE(fs::exists(world.home.home() / "ws" / "assets" / "categories.json"));

  // Uses the id just issued, which is what ties the subject to the category for the deletion at
  // the end.
  ChannelOutcome subject = world.call("subjects:create", Json{{"name", "小明"}, {"categoryId", category}});
  ASSERT_TRUE(subject.is_value()) << subject.error_text();
  ASSERT_EQ(subject.json()["success"], true) << subject.json().dump();
  EXPECT_EQ(world.names(world.call("subjects:list", nullptr).json()), std::vector<std::string>{"小明"});
  // The subject created above still belongs to this category, so the deletion is declined, as a
  // value with success false.
  EXPECT_EQ(world.call("subjects:categories:delete", Json{{"id", category}}).json()["success"], false);
}

}  // namespace
}  // namespace vantor::commands::subjects
