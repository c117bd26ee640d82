/*
 * Drives document source registration against a temporary app world: requests go through
 * ingest_document_source or import_document_files, or straight to knowledge::add_document_source,
 * and end as entries in docs/sources.json under the knowledge folder. The tests compare the
 * returned answer with the registry read back from disk and with the files that remain after
 * knowledge::delete_document_source. A delete needs the id from an earlier answer, so the steps
 * inside a test depend on their order. The last test needs no world, as it covers only the reader
 * that turns JSON text or values into requests.
 */
#include "document_ingest/registry/document_source_ingest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

#include "knowledge/document_sources.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"

namespace vantor::document_ingest::registry {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

// Sets the kind alone and leaves the other fields at their defaults, so each test shows just the
// fields that matter to it.
KnowledgeDocumentSourceIngestRequest request_of(const std::string& kind) {
  KnowledgeDocumentSourceIngestRequest request;
  request.kind = kind;
  return request;
}

// Reading this file directly checks what was persisted, not merely what a call reported.
fs::path registry(const IngestAppWorld& world) { return world.knowledge() / "docs" / "sources.json"; }

TEST(DocumentSourceIngest, CopiedFilesBecomeOneLockedSource) {
  IngestAppWorld world;
  const fs::path a = world.home.root() / "picked" / "notes.md";
  const fs::path b = world.home.root() / "other" / "notes.md";  // same name, both kept
  IngestAppWorld::write(a, "# A");
  IngestAppWorld::write(b, "# B");
  // The padding is trimmed before the kind is matched and stored, hence the plain "copied-file" in
  // the answer.
  KnowledgeDocumentSourceIngestRequest request = request_of(" copied-file ");
  // A blank path is dropped instead of failing the request, so three entries give a fileCount of
  // 2.
  request.paths = {a.string(), "  ", b.string()};

  auto answer = ingest_document_source(world.app.get(), *world.state, request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  const Json& source = (*answer)["source"];
  EXPECT_EQ(source["kind"], "copied-file");
  EXPECT_EQ(source["locked"], true);
  EXPECT_EQ(source["fileCount"], 2);
  EXPECT_EQ(source["name"], "Imported Files");
  EXPECT_EQ(source["indexing"], true);
  EXPECT_EQ(source["indexError"], nullptr);
  // The copies get a generated folder of their own directly under docs/imported. That separation
  // lets a later delete remove this source without touching other imports.
  const fs::path root(source["rootPath"].get<std::string>());
  EXPECT_EQ(root.parent_path(), world.knowledge() / "docs" / "imported");
  EXPECT_TRUE(root.filename().string().starts_with("doc-source-"));
  EXPECT_EQ(source["sampleFiles"].size(), 2u);

  auto events = world.events->payloads_of("knowledge:docs-updated");
  // Two copied files still cause one event and one rebuild, since both belong to a single source.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"sourceId", source["id"]}}));
  EXPECT_EQ(world.jobs_run(), (std::vector<std::string>{"full_rebuild"}));
  // The stored entry equals the answer's source object exactly, inside a bare array.
  EXPECT_EQ(IngestAppWorld::read_json(registry(world)), Json::array({source}));

  // Deleting it removes the copies; the imported folder itself stays.
  auto deleted = knowledge::delete_document_source(*world.app, *world.state, source["id"].get<std::string>());
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(world.knowledge() / "docs" / "imported"));
  // The picked original lies outside the copy folder, so deleting the source must leave it alone.
  EXPECT_TRUE(fs::exists(a));
}

TEST(DocumentSourceIngest, RequestErrors) {
  IngestAppWorld world;
  const fs::path folder = world.home.root() / "vault";
  fs::create_directories(folder);
  struct Case {
    KnowledgeDocumentSourceIngestRequest request;
    std::string error;
  };
  KnowledgeDocumentSourceIngestRequest no_copy = request_of("copied-file");
  no_copy.options.copy_into_workspace = false;
  KnowledgeDocumentSourceIngestRequest folder_as_file = request_of("copied-file");
  folder_as_file.root_path = folder.string();
  // For this kind the root path does not stand in for a file, and the blank entry is dropped,
  // which leaves no valid path.
  folder_as_file.paths = {" "};
  KnowledgeDocumentSourceIngestRequest second_path = request_of("tracked-folder");
  // Only the first entry of paths can replace a missing root path. It is blank here, so the valid
  // folder in second place is not tried.
  second_path.paths = {" ", folder.string()};
  KnowledgeDocumentSourceIngestRequest missing = request_of("obsidian-vault");
  missing.root_path = (world.home.root() / "gone").string();
  KnowledgeDocumentSourceIngestRequest other_space = request_of("tracked-folder");
  // This request has no root path either, so the expected message also pins that the space is
  // checked before the folder.
  other_space.space_id = "other";
  // Messages are compared in full, and "Tracked-Folder" shows that kinds are matched with case.
  for (const Case& c : std::vector<Case>{
           {request_of(""), "document source kind 不能为空"},
           {request_of("Tracked-Folder"), "暂不支持的 document source kind: Tracked-Folder"},
           {no_copy, "copied-file 当前必须 copyIntoWorkspace=true"},
           {folder_as_file, "copied-file 需要至少一个有效文件路径"},
           {second_path, "tracked-folder 需要 rootPath"},
           {missing, "文档源目录不存在: " + (world.home.root() / "gone").string()},
           {other_space, "当前仅支持写入活动空间；请求 spaceId=other，活动空间=default"}}) {
    auto answer = ingest_document_source(world.app.get(), *world.state, c.request);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error().message(), c.error);
  }
  // The request has no paths either, so the missing handle must be reported ahead of that error.
  auto no_handle = ingest_document_source(nullptr, *world.state, request_of("copied-file"));
  ASSERT_FALSE(no_handle);
  EXPECT_EQ(no_handle.error().message(), "document source ingestion 缺少 app handle");
  // Every refusal above happens before anything is written, so the registry file is not even
  // created.
  EXPECT_FALSE(fs::exists(registry(world)));
}

TEST(DocumentSourceIngest, TrackedFolderIsRefreshedInPlaceAndNeverRemoved) {
  IngestAppWorld world;
  const fs::path folder = world.home.root() / "vault";
  IngestAppWorld::write(folder / "a.md", "a");
  fs::create_directories(folder / "sub");
  // A registry written by hand with an extra key and an object wrapper.
  IngestAppWorld::write(registry(world), R"({"sources":[{"id":"doc-source-1","rootPath":"/x","custom":7}]})");

  KnowledgeDocumentSourceIngestRequest request = request_of("obsidian-vault");
  // With no root path given, the first entry of paths supplies the folder.
  request.paths = {folder.string()};
  request.options.allow_update = false;
  auto first = ingest_document_source(world.app.get(), *world.state, request);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["requestedOptions"], (Json{{"allowUpdate", false}, {"copyIntoWorkspace", true}}));
  EXPECT_EQ((*first)["source"]["name"], "Obsidian Vault");
  // The folder holds a.md and the directory sub; only regular files are counted, so the result is
  // 1.
  EXPECT_EQ((*first)["source"]["fileCount"], 1);

  IngestAppWorld::write(folder / "b.md", "b");
  request.name = "Renamed";
  auto second = ingest_document_source(world.app.get(), *world.state, request);
  ASSERT_TRUE(second) << second.error();
  // The same root finds the existing entry: its id and name stay, "Renamed" is not applied, and
  // the count goes from 1 to 2.
  EXPECT_EQ((*second)["source"]["id"], (*first)["source"]["id"]);
  EXPECT_EQ((*second)["source"]["name"], "Obsidian Vault");
  EXPECT_EQ((*second)["source"]["fileCount"], 2);

  const Json stored = IngestAppWorld::read_json(registry(world));
  // The object wrapper is gone after the first write. The two elements are the handwritten entry
  // and the one folder, which was ingested twice.
  ASSERT_TRUE(stored.is_array());
  ASSERT_EQ(stored.size(), 2u);
  // Keys the program does not know must survive the rewrite of the file.
  EXPECT_EQ(stored[0]["custom"], 7);

  auto deleted =
      knowledge::delete_document_source(*world.app, *world.state, (*first)["source"]["id"].get<std::string>());
  ASSERT_TRUE(deleted) << deleted.error();
  // Deleting a tracked source drops its registry entry only, because the folder belongs to the
  // user.
  EXPECT_TRUE(fs::exists(folder / "a.md"));
  EXPECT_EQ(IngestAppWorld::read_json(registry(world)).size(), 1u);

  const std::string before = IngestAppWorld::read_json(registry(world)).dump();
  auto unknown = knowledge::delete_document_source(*world.app, *world.state, "nope");
  // An unknown id is a successful call whose payload says success false, so callers must look
  // inside the answer. The registry content stays the same.
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, (Json{{"error", "文档源不存在"}, {"success", false}}));
  EXPECT_EQ(IngestAppWorld::read_json(registry(world)).dump(), before);
}

TEST(DocumentSourceRegistry, SourceRootedAtTheImportedFolderItselfKeepsEveryCopy) {
  IngestAppWorld world;
  const fs::path file = world.home.root() / "one.txt";
  IngestAppWorld::write(file, "1");
  auto copied = import_document_files(world.app.get(), *world.state, {file}, " ");
  ASSERT_TRUE(copied) << copied.error();
  const fs::path copy_root((*copied)["source"]["rootPath"].get<std::string>());

  const fs::path imported = world.knowledge() / "docs" / "imported";
  // Registers the shared parent of all copies as a source. If deleting it removed its root like
  // that of a normal copied source, the first source's files would go too.
  auto whole = knowledge::add_document_source(*world.app, *world.state, "copied-file", imported, "all", true);
  ASSERT_TRUE(whole) << whole.error();
  auto deleted =
      knowledge::delete_document_source(*world.app, *world.state, (*whole)["source"]["id"].get<std::string>());
  ASSERT_TRUE(deleted) << deleted.error();
  // If copy_root had been removed, the iterator's constructor would throw and fail the test.
  EXPECT_TRUE(fs::exists(copy_root / fs::directory_iterator(copy_root)->path().filename()));
}

TEST(DocumentSourceRegistry, SamplesStopAtSixAndFileRootFails) {
  IngestAppWorld world;
  const fs::path folder = world.home.root() / "many";
  // Ten files exceed the sample limit of six, while fileCount must still report all ten.
  for (int i = 0; i < 10; ++i) IngestAppWorld::write(folder / ("f" + std::to_string(i)), "x");
  auto added = knowledge::add_document_source(*world.app, *world.state, "tracked-folder", folder, "Many", false);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["source"]["sampleFiles"].size(), 6u);
  EXPECT_EQ((*added)["source"]["fileCount"], 10);

  auto absent = knowledge::add_document_source(*world.app, *world.state, "tracked-folder",
                                               world.home.root() / "absent", "A", false);
  // A missing folder is accepted at this level with a count of 0, whereas ingest_document_source
  // refuses one.
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ((*absent)["source"]["fileCount"], 0);

  const std::string before = IngestAppWorld::read_json(registry(world)).dump();
  // A root that is a regular file is an error, and the failed call must not alter the registry.
  auto file_root = knowledge::add_document_source(*world.app, *world.state, "tracked-folder", folder / "f1", "F", false);
  EXPECT_FALSE(file_root);
  EXPECT_EQ(IngestAppWorld::read_json(registry(world)).dump(), before);
}

TEST(DocumentSourceRegistry, ConcurrentAddsKeepEveryEntry) {
  IngestAppWorld world;
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    // The index is captured by value because the loop goes on changing it. The references stay
    // valid since all threads are joined before the world is destroyed.
    threads.emplace_back([&, i] {
      const fs::path root = world.home.root() / ("root" + std::to_string(i));
      (void)knowledge::add_document_source(*world.app, *world.state, "tracked-folder", root, "R", false);
    });
  }
  for (auto& thread : threads) thread.join();
  // Each add reads and rewrites the same file. Without mutual exclusion one thread could write
  // back a stale list and lose another's entry, leaving fewer than 12.
  EXPECT_EQ(IngestAppWorld::read_json(registry(world)).size(), 12u);
}

TEST(DocumentSourceIngest, ReaderDefaultsAndRefusals) {
  // A null name reads as unset, an unknown key is ignored, and absent options are both true.
  auto read = document_source_ingest_request_from_text(R"({"kind":"tracked-folder","name":null,"extra":1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->options.allow_update);
  EXPECT_TRUE(read->options.copy_into_workspace);
  EXPECT_FALSE(read->name);
  EXPECT_FALSE(document_source_ingest_request_from_text(R"({"kind":null})"));
  // A repeated key is refused instead of letting the last value win.
  EXPECT_FALSE(document_source_ingest_request_from_text(R"({"kind":"a","kind":"b"})"));
  EXPECT_EQ(document_source_ingest_request_from_value(Json{{"paths", "x"}}).error().message(),
            "invalid type: string \"x\", expected a sequence");
  // Unlike name, options may be left out but not given as null.
  EXPECT_EQ(document_source_ingest_request_from_value(Json{{"options", nullptr}}).error().message(),
            "invalid type: null, expected struct KnowledgeDocumentSourceOptionsInput");
  EXPECT_EQ(document_source_ingest_request_from_value(Json(true)).error().message(),
            "invalid type: boolean `true`, expected struct KnowledgeDocumentSourceIngestRequest");
  // A request may also be an array of fields by position; nine elements are more than it has
  // fields.
  EXPECT_EQ(document_source_ingest_request_from_value(Json::array({nullptr, "k", Json::object(), nullptr,
                                                                   Json::array(), nullptr, Json::object(), false, 1}))
                .error().message(),
            "invalid length 9, expected fewer elements in array");
  // Giving one option leaves the other at its default.
  auto copy_off = document_source_ingest_request_from_value(Json{{"options", {{"copyIntoWorkspace", false}}}});
  ASSERT_TRUE(copy_off) << copy_off.error();
  EXPECT_FALSE(copy_off->options.copy_into_workspace);
  EXPECT_TRUE(copy_off->options.allow_update);
  // Position 1 holds the kind, and the fields past the end of a short array take their defaults.
  auto short_array = document_source_ingest_request_from_value(Json::array({nullptr, "obsidian-vault"}));
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->kind, "obsidian-vault");
  EXPECT_TRUE(short_array->options.copy_into_workspace);
}

}  // namespace
}  // namespace vantor::document_ingest::registry
