/*
 * Runs the refresh of the knowledge store and the deletion of notes on real folders, and compares
 * the files left on disk, the note ids in the store and the events sent. A refresh carries notes
 * from the files into the store; delete_note then looks the id up in the store and removes the
 * folder only if it lies below a note root. Tests that need a record without a proper folder
 * refresh first and push the record into the store afterwards, so that it stands beside the notes
 * read from files.
 */
#include "knowledge/projection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_world.h"
#include "persistence/store_access.h"
#include "support/event_recorder.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

// Leaves out the file-index event, so the exact lists compared below do not depend on whether or
// how often it is sent.
std::vector<std::string> event_names(const testing::EventRecorder& events) {
  std::vector<std::string> names;
  for (const auto& event : events.events()) {
    if (event.name != "knowledge:file-index-updated") names.push_back(event.name);
  }
  return names;
}

std::vector<std::string> store_note_ids(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
           std::vector<std::string> ids;
           for (const auto& note : store.knowledge_notes) ids.push_back(note.id);
           return ids;
         }).value();
}

// Adds a note to the store only. The other knowledge collections get a record each, so
// the store counts as hydrated and is not re-read from the files.
void add_store_note(AppState& state, const std::string& id, std::optional<std::string> folder) {
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it, so the caller
  // carries on.
  ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
    // Only an empty collection gets a filler record, so repeated calls do not pile them up.
    if (store.knowledge_authors.empty()) store.knowledge_authors.emplace_back().id = "author";
    if (store.youtube_videos.empty()) store.youtube_videos.emplace_back().id = "video";
    if (store.document_sources.empty()) store.document_sources.emplace_back().id = "docs";
    store::KnowledgeNoteRecord note;
    note.id = id;
    note.folder_path = folder;
    store.knowledge_notes.push_back(note);
  }));
}

TEST(KnowledgeProjection, RefreshWithoutHandleReadsTheFilesAndSendsNothing) {
  KnowledgeWorld world;
  world.note_folder("redbook", "knowledge-a", {{"id", "knowledge-a"}, {"title", "A"}});
  ASSERT_TRUE(refresh_knowledge_projection_and_emit(nullptr, *world.state));
  // The note was written to disk only, so finding its id in the store shows that the files were
  // read.
  EXPECT_EQ(store_note_ids(*world.state), (std::vector<std::string>{"knowledge-a"}));
}

TEST(KnowledgeProjection, FailedCatalogRefreshIsLoggedRetriedAndStillSucceeds) {
  KnowledgeWorld world;
  testing::EventRecorder events;
  // A file where the catalog folder belongs makes every catalog refresh fail.
  fs::create_directories(world.workspace);
  // An output stream does not create missing folders and fails silently, so the workspace has to
  // exist by now. The unnamed stream closes at the end of this statement, before the refresh runs.
  std::ofstream(world.workspace / ".vantor") << "not a folder";
  ::testing::internal::CaptureStderr();
  auto refreshed = refresh_knowledge_projection_and_emit(
      &events, *world.state, KnowledgeEvent{"knowledge:note-updated", Json{{"noteId", "n"}}});
  // The capture ends before the checks, so their own failure messages are not swallowed.
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_NE(errors.find("[Vantor knowledge index] knowledge mutation catalog refresh failed: "), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("knowledge-mutation-catalog-retry"), std::string::npos) << errors;
  // A successful deletion sends knowledge:catalog-updated first; here it is absent because the
  // catalog refresh failed, while the general event and then the caller's own event still go out.
  EXPECT_EQ(event_names(events), (std::vector<std::string>{"knowledge:changed", "knowledge:note-updated"}));
  EXPECT_TRUE(events.payloads_of("knowledge:changed").at(0)["at"].is_string());
}

TEST(RemoveDirIfExists, MissingIsFineAFileIsRefused) {
  testing::TempHome home;
  EXPECT_TRUE(remove_dir_if_exists(home.root() / "missing"));
  fs::create_directories(home.root() / "dir" / "sub");
  EXPECT_TRUE(remove_dir_if_exists(home.root() / "dir"));
  EXPECT_FALSE(fs::exists(home.root() / "dir"));
  std::ofstream(home.root() / "file") << "x";
  EXPECT_FALSE(remove_dir_if_exists(home.root() / "file"));
  EXPECT_TRUE(fs::exists(home.root() / "file"));
}

TEST(DeleteNote, RemovesTheFolderAndRefreshes) {
  KnowledgeWorld world;
  testing::EventRecorder events;
  const fs::path folder = world.note_folder("redbook", "knowledge-a", {{"id", "knowledge-a"}});
  // The second note shows that the deletion takes one note and the refresh keeps the rest.
  world.note_folder("redbook", "knowledge-b", {{"id", "knowledge-b"}});
  ::testing::internal::CaptureStderr();
  // No refresh comes first, so the still empty store has to be filled from the files for the id to
  // be found.
  auto answer = delete_note(events, *world.state, "knowledge-a");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(store_note_ids(*world.state), (std::vector<std::string>{"knowledge-b"}));
  EXPECT_EQ(event_names(events), (std::vector<std::string>{"knowledge:catalog-updated", "knowledge:changed",
                                                           "knowledge:note-updated"}));
  EXPECT_EQ(events.payloads_of("knowledge:note-updated").at(0), (Json{{"noteId", "knowledge-a"}}));
}

TEST(DeleteNote, UnknownIdAnswersNotFoundAndTouchesNothing) {
  KnowledgeWorld world;
  testing::EventRecorder events;
  const fs::path folder = world.note_folder("redbook", "knowledge-b", {{"id", "knowledge-b"}});
  ASSERT_TRUE(refresh_knowledge_projection(*world.state));
  add_store_note(*world.state, "legacy", std::nullopt);
  // Written after the refresh, so this folder is on disk but not in the store. The store counts as
  // hydrated by now and is not read again; with this line before the refresh, the id would be
  // found and deleted.
  world.note_folder("redbook", "ghost", {{"id", "ghost"}});
  auto answer = delete_note(events, *world.state, "ghost");
  ASSERT_TRUE(answer);
  // An unknown id is a normal answer with success false, not an error result.
  EXPECT_EQ(*answer, Json::parse(R"({"error": "笔记不存在", "success": false})"));
  EXPECT_TRUE(fs::exists(world.knowledge() / "redbook" / "ghost"));
  EXPECT_TRUE(events.events().empty());
}

TEST(DeleteNote, NoteWithoutFolderLeavesTheStoreOnly) {
  KnowledgeWorld world;
  testing::EventRecorder events;
  world.note_folder("redbook", "knowledge-b", {{"id", "knowledge-b"}});
  ASSERT_TRUE(refresh_knowledge_projection(*world.state));
  add_store_note(*world.state, "legacy", std::nullopt);
  auto answer = delete_note(events, *world.state, "legacy");
  ASSERT_TRUE(answer) << answer.error();
  // The legacyFallback mark tells the caller that only the store record went and no folder was
  // removed.
  EXPECT_EQ(*answer, Json::parse(R"({"legacyFallback": true, "success": true})"));
  EXPECT_EQ(store_note_ids(*world.state), (std::vector<std::string>{"knowledge-b"}));
  EXPECT_EQ(event_names(events), (std::vector<std::string>{"knowledge:changed", "knowledge:note-updated"}));
}

TEST(DeleteNote, FolderOutsideTheNoteRootsIsNeverRemoved) {
  KnowledgeWorld world;
  testing::EventRecorder events;
  world.note_folder("redbook", "knowledge-b", {{"id", "knowledge-b"}});
  ASSERT_TRUE(refresh_knowledge_projection(*world.state));
  const fs::path outside = world.home.root() / "precious";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  // A link inside a root that leads out of it counts as outside too.
  fs::create_directory_symlink(outside, world.knowledge() / "redbook" / "link");
  // Being inside means lying strictly below a root after the path is resolved. The dotdot and
  // linked paths both begin with the text of the redbook root, so a plain prefix comparison would
  // accept them. The root itself and its parent are refused too, since removing either would take
  // every other note along.
  const std::vector<std::pair<std::string, fs::path>> notes = {
      {"outside", outside},
      {"root-itself", world.knowledge() / "redbook"},
      {"dotdot", world.knowledge() / "redbook" / ".." / ".." / ".." / "precious"},
      {"linked", world.knowledge() / "redbook" / "link"},
      {"knowledge-folder", world.knowledge()}};
  for (const auto& [id, folder] : notes) add_store_note(*world.state, id, folder.string());
  for (const auto& [id, folder] : notes) {
    auto answer = delete_note(events, *world.state, id);
    ASSERT_TRUE(answer) << id << ": " << answer.error();
    // An unknown id would be answered with success false, so this also shows that the earlier
    // deletions left the remaining records in the store.
    EXPECT_EQ(*answer, Json::parse(R"({"legacyFallback": true, "success": true})")) << id;
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // Guards the root-itself and knowledge-folder cases, which would have removed this note as well.
  EXPECT_TRUE(fs::exists(world.knowledge() / "redbook" / "knowledge-b" / "meta.json"));
  EXPECT_EQ(store_note_ids(*world.state), (std::vector<std::string>{"knowledge-b"}));
}

}  // namespace
}  // namespace vantor::knowledge
