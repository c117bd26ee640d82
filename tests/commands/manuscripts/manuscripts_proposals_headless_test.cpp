// The assistant's pending write proposals driven through the headless program with real
// files: a proposal belongs to its manuscript, not to the path text it was stored under.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::proposals_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json invoke(HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

Json proposal_record(const std::string& id, const std::string& path, const std::string& base,
                     const std::string& proposed) {
  return Json{{"id", id},           {"filePath", path},       {"sessionId", "s1"},
              {"toolCallId", "c1"}, {"draftType", nullptr},   {"title", nullptr},
              {"metadata", nullptr}, {"baseContent", base},   {"proposedContent", proposed},
              {"createdAt", "2027-01-01T00:00:00Z"},          {"updatedAt", "2027-01-01T00:00:00Z"}};
}

// The proposals the store file holds once the program has ended, by path.
std::set<std::string> stored_proposal_paths(const TempHome& home) {
  const Json store = Json::parse(read_all(home.config() / "Vantor" / "vantor-state.json"));
  std::set<std::string> paths;
  for (const Json& proposal : store.value("manuscriptWriteProposals", Json::array())) {
    paths.insert(proposal.value("filePath", ""));
  }
  return paths;
}

// A manuscript moved into a folder, renamed, or inside a folder that moves keeps its
// pending proposal under its new path: the page that follows the move finds it there,
// hears of it, and accepting it writes the manuscript where it now is. So does an
// untitled draft that a save renames after its heading. Nothing stays at
// the old path for a manuscript created there later. Deleting a manuscript, or a folder
// holding one, drops its proposal.
TEST(ManuscriptProposalsHeadless, AProposalFollowsItsManuscriptAndGoesWithIt) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  fs::create_directories(manuscripts / "drafts");
  fs::create_directories(manuscripts / "old");
  fs::create_directories(manuscripts / "2027");
  std::ofstream(manuscripts / "notes.md") << "笔记原文";
  std::ofstream(manuscripts / "drafts" / "chapter.md") << "章节原文";
  std::ofstream(manuscripts / "old" / "gone.md") << "旧稿原文";
  std::ofstream(manuscripts / "trash.md") << "废稿原文";
  std::ofstream(manuscripts / "untitled-1.md") << "草稿原文";
  {
    HeadlessChild child(home);
    const Json created = invoke(child, 1, "manuscripts:create-file",
                                {{"name", "Essay"}, {"kind", "article"}, {"content", "随笔原文"}});
    ASSERT_EQ(created.value("success", false), true) << created;
    EXPECT_EQ(child.finish(30s), 0);
  }
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  Json store = Json::parse(read_all(state_file));
  store["manuscriptWriteProposals"] = Json::array({
      proposal_record("p-essay", "Essay", "随笔原文", "助手改写的随笔"),
      proposal_record("p-notes", "notes.md", "笔记原文", "助手改写的笔记"),
      proposal_record("p-chapter", "./drafts//chapter.md", "章节原文", "助手改写的章节"),
      proposal_record("p-gone", "old/gone.md", "旧稿原文", "助手改写的旧稿"),
      proposal_record("p-trash", "trash.md", "废稿原文", "助手改写的废稿"),
      proposal_record("p-draft", "untitled-1.md", "草稿原文", "助手改写的草稿"),
      // Left behind at a free place by an earlier program: a manuscript moved there
      // brings its own proposal, which is the one that stays.
      proposal_record("p-stale", "2027/Essay", "", "早已过时的提案"),
  });
  std::ofstream(state_file, std::ios::trunc) << store.dump();

  HeadlessChild child(home);
  int id = 10;
  const auto proposal_at = [&](const std::string& path) {
    return invoke(child, ++id, "manuscripts:get-write-proposal", {{"filePath", path}}).value("proposal", Json());
  };

  struct Move {
    std::string name;
    std::string channel;
    Json payload;
    std::string old_path;
    std::string new_path;
    std::string proposal_id;
  };
  const std::vector<Move> moves = {
      {"package moved into a folder", "manuscripts:move", {{"sourcePath", "Essay"}, {"targetDir", "2027"}}, "Essay",
       "2027/Essay", "p-essay"},
      {"file renamed", "manuscripts:rename", {{"oldPath", "notes.md"}, {"newName", "notes-final"}}, "notes.md",
       "notes-final.md", "p-notes"},
      {"folder holding it renamed", "manuscripts:rename", {{"oldPath", "drafts"}, {"newName", "book"}},
       "drafts/chapter.md", "book/chapter.md", "p-chapter"},
      {"untitled draft renamed after its heading by a save", "manuscripts:save",
       {{"path", "untitled-1.md"}, {"content", "# 秋日随笔\n\n草稿原文"}}, "untitled-1.md", "秋日随笔.md", "p-draft"},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    const Json moved = invoke(child, ++id, move.channel, move.payload);
    ASSERT_EQ(moved.value("success", false), true) << moved;
    const Json carried = proposal_at(move.new_path);
    ASSERT_TRUE(carried.is_object()) << "no proposal at " << move.new_path;
    EXPECT_EQ(carried.value("id", ""), move.proposal_id);
    EXPECT_EQ(carried.value("filePath", ""), move.new_path);
    EXPECT_TRUE(proposal_at(move.old_path).is_null()) << "still at " << move.old_path;
    child.wait_for_event("manuscripts:write-proposal", [&](const Json& payload) {
      return payload.value("filePath", "") == move.new_path && payload["proposal"].is_object() &&
             payload["proposal"].value("id", "") == move.proposal_id;
    }, 10s);
  }

  // Accepting at the new path writes the manuscript there, and nothing at the old one.
  const Json accepted =
      invoke(child, ++id, "manuscripts:accept-write-proposal", {{"filePath", "notes-final.md"}});
  EXPECT_EQ(accepted.value("success", false), true) << accepted;
  EXPECT_EQ(read_all(manuscripts / "notes-final.md"), "助手改写的笔记");
  EXPECT_FALSE(fs::exists(manuscripts / "notes.md"));
  const Json package_accepted =
      invoke(child, ++id, "manuscripts:accept-write-proposal", {{"filePath", "2027/Essay"}});
  EXPECT_EQ(package_accepted.value("success", false), true) << package_accepted;
  EXPECT_EQ(invoke(child, ++id, "manuscripts:read", "2027/Essay").value("content", ""), "助手改写的随笔");
  EXPECT_FALSE(fs::exists(manuscripts / "Essay"));

  // A manuscript created under an old name starts without the moved one's proposal.
  const Json recreated = invoke(child, ++id, "manuscripts:create-file", {{"name", "notes"}, {"content", "新笔记"}});
  ASSERT_EQ(recreated.value("success", false), true) << recreated;
  EXPECT_TRUE(proposal_at("notes.md").is_null());

  struct Removal {
    std::string name;
    std::string path;
    std::string proposal_path;
  };
  for (const Removal& removal : {Removal{"file deleted", "trash.md", "trash.md"},
                                 Removal{"folder holding it deleted", "old", "old/gone.md"}}) {
    SCOPED_TRACE(removal.name);
    const Json deleted = invoke(child, ++id, "manuscripts:delete", removal.path);
    ASSERT_EQ(deleted.value("success", false), true) << deleted;
    child.wait_for_event("manuscripts:write-proposal", [&](const Json& payload) {
      return payload.value("filePath", "") == removal.proposal_path && payload["proposal"].is_null();
    }, 10s);
  }
  std::ofstream(manuscripts / "trash.md") << "同名新稿";
  EXPECT_TRUE(proposal_at("trash.md").is_null());
  EXPECT_EQ(child.finish(30s), 0);

  // What stays in the store after a restart: the chapter's and the draft's, under their
  // new paths.
  EXPECT_EQ(stored_proposal_paths(home), (std::set<std::string>{"book/chapter.md", "秋日随笔.md"}));
}

}  // namespace
}  // namespace vantor::manuscripts::proposals_headless
