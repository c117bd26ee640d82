#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// Channels that change what another flow made first: the thing is made through the
// channels with room, then the disk is filled and the channel called. Each is refused
// with the system's words and what the lists show is as it was, or it goes through and
// is there after a restart.
namespace vantor::persistence::durable_saves {
namespace {

// The candidate a member skill's second distillation left.
const std::set<std::string> kOtherFlowCandidateRows = {"advisors:discard-member-skill-candidate"};

bool other_flow_says_full_disk(const std::string& refused) {
  return refused.find("No space left on device") != std::string::npos ||
         refused.find("database or disk is full") != std::string::npos;
}

// The settings a model source changes, and the configuration file written from them.
Json other_flow_model_source(testing::HeadlessChild& child, int& id, const fs::path& model_config) {
  const Json settings = invoke(child, id, "db:get-settings", nullptr).value("ok", Json::object());
  Json shown = Json::object();
  // The key is shown masked: whether one is kept shows all the same.
  for (const char* key : {"ai_sources_json", "default_ai_source_id", "api_endpoint", "api_key", "model_name",
                          "ai_model_routes_json"}) {
    shown[key] = settings.value(key, Json(nullptr));
  }
  // Rewritten at every start, with the time it was.
  Json file = Json::parse(read_all(model_config), nullptr, false);
  if (file.is_object()) file.erase("updatedAt");
  shown["model-config.json"] = file;
  return shown;
}

// Gives `bytes` back from the filler of a full disk: room for a small file, not for
// the store.
void other_flow_leave_room(const testing::TempHome& home, std::uintmax_t bytes) {
  const fs::path filler = home.home() / "filler";
  fs::resize_file(filler, fs::file_size(filler) - bytes);
}

// A member skill's candidate dropped, and a model source of the user's set: each is one
// change of a folder or file and the store. Each is answered on a full disk and the
// program killed before space comes back: refused with both as they were, or both there
// after the restart.
TEST(DurableSavesHeadless, OnAFullDiskACandidateDiscardAndACustomModelSourceAreRefusedWholeOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = seed_workspace(home);
  const fs::path model_config = home.config() / "Vantor" / "model-config.json";
  fs::create_directories(workspace / "advisors" / "advisor-kept" / "knowledge");
  std::ofstream(workspace / "advisors" / "advisor-kept" / "config.json")
      << Json{{"id", "advisor-kept"}, {"name", "kept advisor"}, {"personality", "calm"}, {"createdAt", "1"},
              {"updatedAt", "1"}}
             .dump();
  std::ofstream(workspace / "advisors" / "advisor-kept" / "knowledge" / "notes.md")
      << "# Notes\n\nA kept heuristic: open with the reader's question.\n";
  const Json advisor{{"advisorId", "advisor-kept"}};
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    Json skill = invoke(child, id, "advisors:inspect-member-skill", advisor).value("ok", Json::object());
    all["candidate"] = skill.value("candidate", Json(nullptr));
    all["versions"] = skill.value("versions", Json(nullptr));
    // The record's own candidate fields, which name the folder.
    Json record = Json::object();
    for (const Json& listed : invoke(child, id, "advisors:list", nullptr).value("ok", Json::array())) {
      if (listed.value("id", "") != "advisor-kept") continue;
      for (const auto& [key, value] : listed.items()) {
        if (key.find("andidate") != std::string::npos) record[key] = value;
      }
    }
    all["record"] = record;
    all["model source"] = other_flow_model_source(child, id, model_config);
    return all;
  };
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_EQ(invoke(child, id, "advisors:list", nullptr).value("ok", Json::array()).size(), 1u);
    // The first distillation publishes, the second is left as a candidate.
    for (int round = 0; round < 2; ++round) {
      const Json published = invoke(child, id, "members:enqueue-distillation", advisor);
      ASSERT_TRUE(published.value("ok", Json::object()).value("success", false)) << published;
    }
    ASSERT_TRUE(shown(child, id)["candidate"].is_object());
    EXPECT_EQ(child.finish(60s), 0);
  }
  struct Row {
    std::string channel;
    Json payload;
    // Bytes given back after the disk is filled: room for a small file, not the store.
    std::uintmax_t room = 0;
  };
  std::set<std::string> ran;
  for (const Row& row : {
           Row{"advisors:discard-member-skill-candidate", advisor},
           // This channel's row is in the listener's table; here it is driven for the
           // file and the store it writes together, with and without room for the file.
           Row{"llm-readiness:configure-custom-source",
               {{"baseURL", "http://127.0.0.1:9/v1"}, {"apiKey", "refused-key"}, {"name", "refused source"},
                {"preferredModel", "refused-model"}}},
           Row{"llm-readiness:configure-custom-source",
               {{"baseURL", "http://127.0.0.1:9/v1"}, {"apiKey", "refused-key"}, {"name", "refused source"},
                {"preferredModel", "refused-model"}},
               4 * 1024},
           Row{"llm-readiness:configure-custom-source",
               {{"baseURL", "http://127.0.0.1:9/v1"}, {"apiKey", "refused-key"}, {"name", "refused source"},
                {"preferredModel", "refused-model"}},
               16 * 1024},
       }) {
    if (kOtherFlowCandidateRows.contains(row.channel)) ran.insert(row.channel);
    Json expected;
    {
      testing::HeadlessChild child(home);
      expected = shown(child, id);
      disk.fill();
      if (row.room > 0) other_flow_leave_room(home, row.room);
      const Json answer = invoke(child, id, row.channel, row.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        expected = shown(child, id);
      } else {
        EXPECT_TRUE(other_flow_says_full_disk(refused)) << row.channel << " did not answer the full disk: " << answer;
        EXPECT_EQ(changed_lists(shown(child, id), expected), "") << "after " << row.channel << ": " << answer;
      }
      // Leaving the scope kills the program while the disk is still full.
    }
    disk.free_space();
    testing::HeadlessChild restarted(home);
    EXPECT_EQ(changed_lists(shown(restarted, id), expected), "") << "after " << row.channel << " and a restart";
    EXPECT_EQ(restarted.finish(60s), 0);
  }
  EXPECT_EQ(ran, kOtherFlowCandidateRows);
}

}  // namespace

const std::set<std::string>& other_flow_rows() {
  static const std::set<std::string> rows = [] {
    std::set<std::string> all;
    for (const auto* table : {&kOtherFlowCandidateRows}) all.insert(table->begin(), table->end());
    return all;
  }();
  return rows;
}

}  // namespace vantor::persistence::durable_saves
