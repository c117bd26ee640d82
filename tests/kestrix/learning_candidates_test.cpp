/*
 * Checks how a decision on a learning candidate changes the store, without the channel's own
 * saves. The payload is read and validated first, then the candidate's status is changed in the
 * store, and an accepted candidate is finally turned into a memory. Each world holds one project
 * in a temporary home, and tests compare snapshots of the store taken after the decision. Refusals
 * have to stop before anything is changed.
 */
#include "kestrix/learning_candidates.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::kestrix {
namespace learning_candidates_test {

// The home must stay declared before the state: members are initialised in that order, and the
// state's path and store are built from the home's root.
struct CandidateWorld {
  testing::TempHome home;
  AppState state;

  explicit CandidateWorld(std::vector<Json> candidates)
      : state(home.root() / "Vantor" / "vantor-state.json", make_store(home.root(), std::move(candidates))) {}

  // This is static because it runs while the state member is still being constructed. The space id
  // and the update time of "1" are set so that tests can see the first copied into a memory and
  // the second replaced.
  static store::AppStore make_store(const std::filesystem::path& root, std::vector<Json> candidates) {
    const auto home_root = [&] { return root; };
    store::AppStore store;
    store.active_space_id = "space-7";
    store.settings["workspace_dir"] = (home_root() / "ws").string();
    runtime_records::KestrixProjectRecord project;
    project.id = "p-1";
    project.goal = "g";
    project.status = "done";
    project.updated_at = "1";
    project.learning_candidates = std::move(candidates);
    store.kestrix_state.projects.push_back(std::move(project));
    return store;
  }
  // The result is a copy, so it does not follow later changes, and references into it last only as
  // long as the caller's copy.
  store::AppStore store() {
    return *persistence::with_store(state, [](const store::AppStore& current) { return current; });
  }
};

// The decision as the channel makes it, without its saves: the candidate's status, then
// for an accepted one its memory.
Result<Json> decide(CandidateWorld& world, const Json& payload) {
  auto update = read_kestrix_learning_candidate_update(payload);
  if (!update) return fail(update.error());
  auto decision = decide_kestrix_learning_candidate_in_store(world.state, *update);
  if (!decision) return fail(decision.error());
  // `accepted` holds the updated candidate only when the decision was to accept, so other
  // decisions skip the memory step.
  if (decision->accepted) {
    if (auto added = add_accepted_learning_memory(world.state, *update, *decision->accepted); !added) {
      return fail(added.error());
    }
  }
  return decision->answer;
}

// The id is JSON rather than text so that tests can also build candidates with a numeric id. It is
// set last and replaces any id in extra.
Json candidate(Json id, Json extra = Json::object()) {
  extra["id"] = std::move(id);
  return extra;
}

TEST(KestrixLearningCandidate, AcceptingAppendsAMemoryWithTheStatement) {
  // Two entries that cannot match stand before the target, so the update has to skip them and
  // change index 2. The stored id has spaces around it and still matches `lc-1`, which shows that
  // it is trimmed for the comparison.
  CandidateWorld world(std::vector<Json>{"not an object", candidate(7), candidate(" lc-1 ", {{"statement", "  Hooks win  "},
                                                                           {"scope", "creator"},
                                                                           {"confidence", 1},
                                                                           {"extra", "kept"}})});
  auto result = decide(world, Json{{"projectId", "p-1"}, {"candidateId", "lc-1"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["candidate"]["status"], "accepted");
  // Fields the update does not know must survive it.
  EXPECT_EQ((*result)["candidate"]["extra"], "kept");
  EXPECT_EQ((*result)["success"], true);

  const store::AppStore store = world.store();
  ASSERT_EQ(store.memories.size(), 1u);
  const store::UserMemoryRecord& memory = store.memories[0];
  EXPECT_EQ(memory.id.rfind("memory-", 0), 0u);
  EXPECT_EQ(memory.content, "Hooks win");
  EXPECT_EQ(memory.type, "kestrix_learning");
  EXPECT_EQ(memory.tags, (std::vector<std::string>{"kestrix", "learning"}));
  EXPECT_EQ(memory.scope, "creator");
  EXPECT_EQ(memory.space_id, "space-7");
  EXPECT_EQ(memory.project_id, "p-1");
  EXPECT_EQ(memory.session_id, std::nullopt);
  // The candidate's confidence is the integer 1, which is accepted as a number and stored as 1.0.
  EXPECT_EQ(memory.confidence, 1.0);
  EXPECT_EQ(memory.status, "active");
  EXPECT_EQ(memory.revision, 1);
  // The memory records the candidate as it was after the decision, so its status there is already
  // accepted.
  EXPECT_EQ((*memory.source)["candidate"], (*result)["candidate"]);
  EXPECT_EQ((*memory.source)["kind"], "kestrix_learning_candidate");
  // Store, answer and memory source must agree on the same updated candidate.
  EXPECT_EQ(store.kestrix_state.projects[0].learning_candidates[2], (*result)["candidate"]);
  EXPECT_EQ((*result)["project"]["updatedAt"], store.kestrix_state.projects[0].updated_at);
  EXPECT_NE(store.kestrix_state.projects[0].updated_at, "1");
  // Added as every memory is: with its history entry, and into the workspace's memory files.
  ASSERT_EQ(store.memory_history.size(), 1u);
  EXPECT_EQ(store.memory_history[0].memory_id, memory.id);
  EXPECT_EQ(store.memory_history[0].action, "create");
  bool in_files = false;
  // The iterator throws if the workspace folder was never created, so that case fails the test
  // too. Searching for the id in every regular file keeps the check free of file names and layout.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.home.root() / "ws")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    in_files = in_files || text.find(memory.id) != std::string::npos;
  }
  EXPECT_TRUE(in_files) << "the accepted candidate's memory is not in the workspace's memory files";
}

TEST(KestrixLearningCandidate, MemoryFallbacksForStatementScopeAndConfidence) {
  struct Case {
    Json fields;
    std::string content;
    std::optional<std::string> scope;
    std::optional<double> confidence;
  };
  // A blank or non-text statement gives the fixed sentence. The scope falls back to `project` only
  // when it is missing or not text, so an empty string is kept as it is. Confidence must be a JSON
  // number: the text "0.9" gives 0.75, while 0.25 is used directly.
  const std::vector<Case> cases = {
      // Without a numeric confidence the memory takes the one every added memory starts with.
      {Json::object(), "Kestrix learning candidate accepted", "project", 0.75},
      {{{"statement", "   "}, {"scope", ""}, {"confidence", "0.9"}}, "Kestrix learning candidate accepted", "", 0.75},
      {{{"statement", 3}, {"scope", 4}, {"confidence", 0.25}}, "Kestrix learning candidate accepted", "project", 0.25},
  };
  // Each case gets its own world, so exactly one memory is expected every time.
  for (const Case& item : cases) {
    CandidateWorld world(std::vector<Json>{candidate("lc", item.fields)});
    ASSERT_TRUE(decide(world, Json{{"projectId", "p-1"}, {"candidateId", "lc"}}));
    const store::AppStore store = world.store();
    ASSERT_EQ(store.memories.size(), 1u) << item.fields.dump();
    EXPECT_EQ(store.memories[0].content, item.content) << item.fields.dump();
    EXPECT_EQ(store.memories[0].scope, item.scope) << item.fields.dump();
    EXPECT_EQ(store.memories[0].confidence, item.confidence) << item.fields.dump();
  }
}

TEST(KestrixLearningCandidate, OnlyAcceptingAddsMemoriesAndEveryAcceptAddsOne) {
  CandidateWorld world(std::vector<Json>{candidate("lc")});
  // The same candidate can be decided again and again. The first accept adds one memory, rejecting
  // and resetting add none and take none away, and the last accept adds another, which makes two.
  // The padded ` rejected ` shows that the status is trimmed.
  for (const char* status : {"accepted", " rejected ", "pending", "accepted"}) {
    auto result =
        decide(world, Json{{"projectId", "p-1"}, {"candidateId", "lc"}, {"status", status}});
    ASSERT_TRUE(result) << status << ": " << result.error();
  }
  const store::AppStore store = world.store();
  EXPECT_EQ(store.memories.size(), 2u);
  EXPECT_EQ(store.kestrix_state.projects[0].learning_candidates[0]["status"], "accepted");
}

TEST(KestrixLearningCandidate, RefusalsChangeNothing) {
  struct Case {
    Json payload;
    std::string error;
  };
  // A blank id counts as missing, and status and project id are compared with case, so `Accepted`
  // and `P-1` are refused. The last row asks for the text "7" while the stored id is the number 7,
  // and that is not a match.
  const std::vector<Case> cases = {
      {Json{{"candidateId", "lc"}}, "projectId is required"},
      {Json{{"projectId", "p-1"}, {"candidateId", "  "}}, "candidateId is required"},
      {Json{{"projectId", "p-1"}, {"candidateId", "lc"}, {"status", "Accepted"}},
       "status must be accepted, rejected, or pending"},
      {Json{{"projectId", "p-1"}, {"candidateId", "lc"}, {"status", "done"}},
       "status must be accepted, rejected, or pending"},
      {Json{{"projectId", "P-1"}, {"candidateId", "lc"}}, "Kestrix project not found"},
      {Json{{"projectId", "p-1"}, {"candidateId", "other"}}, "learning candidate not found"},
      {Json{{"projectId", "p-1"}, {"candidateId", "7"}}, "learning candidate not found"},
  };
  for (const Case& item : cases) {
    CandidateWorld world(std::vector<Json>{candidate("lc"), candidate(7)});
    const store::AppStore before = world.store();
    auto result = decide(world, item.payload);
    // The refusals come from different steps of the decision: missing ids and bad statuses can be
    // told from the payload alone, while unknown projects and candidates need the store.
    ASSERT_FALSE(result) << item.payload.dump();
    EXPECT_EQ(result.error().message(), item.error) << item.payload.dump();
    const store::AppStore after = world.store();
    EXPECT_TRUE(after.memories.empty());
    // Comparing the whole Kestrix state also covers the project's update time, which a refusal
    // must not touch.
    EXPECT_EQ(after.kestrix_state, before.kestrix_state) << item.payload.dump();
  }
}

}  // namespace learning_candidates_test
}  // namespace vantor::kestrix
