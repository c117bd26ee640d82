#include "knowledge/entry_identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_world.h"
#include "persistence/store_access.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

TEST(SourceDomain, StatedDomainElseHostOfTheLink) {
  struct Case {
    std::optional<std::string> domain, link, url;
    std::optional<std::string> expected;
  };
  for (const Case& c : {
           Case{" WWW.Example.COM ", std::nullopt, "https://other.example", "www.example.com"},
           Case{std::nullopt, "https://Sub.EXAMPLE.org:8080/a?b", std::nullopt, "sub.example.org"},
           Case{"  ", "  ", " https://Host.example/x ", "host.example"},
           // A link that is present but no URL does not fall back to sourceUrl.
           Case{std::nullopt, "not a url", "https://valid.example", std::nullopt},
           Case{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
           Case{std::nullopt, "mailto:someone@example.com", std::nullopt, std::nullopt},
       }) {
    KnowledgeSourceInput source;
    source.source_domain = c.domain;
    source.source_link = c.link;
    source.source_url = c.url;
    EXPECT_EQ(source_domain_from_input(source), c.expected) << c.link.value_or("-") << " " << c.url.value_or("-");
  }
}

TEST(EntryIds, SafeIdsOfTextsAndRecords) {
  EXPECT_FALSE(safe_existing_entry_id("  \n"));
  EXPECT_EQ(safe_existing_entry_id(" knowledge-a "), "knowledge-a");
  EXPECT_EQ(existing_entry_id_from_record("xyz", "/w/knowledge/redbook/abc/"), "abc");
  EXPECT_EQ(existing_entry_id_from_record("xyz", "C:\\w\\redbook\\abc\\ \\"), "abc");
  EXPECT_EQ(existing_entry_id_from_record("xyz", " / "), "xyz");
  EXPECT_EQ(existing_entry_id_from_record("  ", std::nullopt), std::nullopt);
}

TEST(EntryRoots, KindsMapToTheirFoldersWhichAreCreated) {
  KnowledgeWorld world;
  for (auto [kind, folder] : {std::pair{"zhihu-answer", "zhihu"}, {"zhihu-article", "zhihu"},
                              {"wechat-article", "wechat"}, {"xhs-note", "redbook"}, {"Zhihu-Answer", "redbook"}}) {
    auto root = knowledge_entry_root_for_kind(*world.state, kind);
    ASSERT_TRUE(root) << kind;
    EXPECT_EQ(*root, world.knowledge() / folder) << kind;
    EXPECT_TRUE(fs::is_directory(*root));
  }
}

TEST(MetaLookup, FindsByFolderNameAndSearchesRedbookSecondForZhihu) {
  KnowledgeWorld world;
  world.note_folder("redbook", "abc", {{"id", "xyz"}, {"externalId", " ext-1 "}});
  world.note_folder("redbook", "other", {{"externalId", 5}});
  fs::create_directories(world.knowledge() / "redbook" / "no-meta");
  fs::create_directories(world.knowledge() / "redbook" / "broken");
  std::ofstream(world.knowledge() / "redbook" / "broken" / "meta.json") << "{";

  auto found = find_note_entry_id_by_meta_field(*world.state, "zhihu-answer", "externalId", "ext-1 ");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "abc");
  EXPECT_TRUE(fs::is_directory(world.knowledge() / "zhihu"));
  // Exact comparison: letter case matters, and a blank value looks for nothing.
  EXPECT_EQ(find_note_entry_id_by_meta_field(*world.state, "xhs-note", "externalId", "EXT-1").value(),
            std::nullopt);
  EXPECT_EQ(find_note_entry_id_by_meta_field(*world.state, "xhs-note", "externalId", "  ").value(), std::nullopt);
  // Kinds whose own root is redbook do not look into zhihu.
  world.note_folder("zhihu", "z1", {{"dedupeKey", "dz"}});
  EXPECT_EQ(find_note_entry_id_by_meta_field(*world.state, "xhs-note", "dedupeKey", "dz").value(), std::nullopt);
  EXPECT_EQ(find_note_entry_id_by_meta_field(*world.state, "zhihu-article", "dedupeKey", "dz").value(), "z1");
}

TEST(DuplicateLookup, TriesDedupeKeyExternalIdThenStoreThenMeta) {
  KnowledgeWorld world;
  world.note_folder("redbook", "by-dedupe", {{"dedupeKey", "d1"}, {"sourceUrl", "https://m.example/1"}});
  world.note_folder("redbook", "by-external", {{"externalId", "e1"}, {"sourceUrl", "https://s.example/1"}});
  world.note_folder("redbook", "by-meta-url", {{"sourceUrl", "https://m.example/2"}});
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store::KnowledgeNoteRecord note;
    note.id = "store-id";
    note.source_url = "https://s.example/1";
    note.folder_path = "/somewhere/redbook/store-folder/";
    store.knowledge_notes.push_back(note);
  }));

  struct Case {
    std::optional<std::string> dedupe_key, external_id, link, url;
    std::optional<DuplicateNoteMatch> expected;
  };
  for (const Case& c : {
           Case{"d1", "e1", "https://s.example/1", std::nullopt, DuplicateNoteMatch{"by-dedupe", "dedupeKey"}},
           Case{"missing", "e1", std::nullopt, std::nullopt, DuplicateNoteMatch{"by-external", "externalId"}},
           // The store is asked before any meta.json is read for the link.
           Case{"missing", "missing", "https://s.example/1", std::nullopt,
                DuplicateNoteMatch{"store-folder", "sourceUrl:store"}},
           Case{std::nullopt, std::nullopt, "  ", " https://m.example/2 ",
                DuplicateNoteMatch{"by-meta-url", "sourceUrl:meta"}},
           // No normalisation of links: a trailing slash or other case matches nothing.
           Case{std::nullopt, std::nullopt, "https://m.example/2/", std::nullopt, std::nullopt},
           Case{std::nullopt, std::nullopt, "https://S.example/1", std::nullopt, std::nullopt},
           Case{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       }) {
    KnowledgeEntryIngestRequest request;
    request.options.dedupe_key = c.dedupe_key;
    request.source.external_id = c.external_id;
    request.source.source_link = c.link;
    request.source.source_url = c.url;
    auto match = find_duplicate_note_entry(*world.state, "xhs-note", request);
    ASSERT_TRUE(match) << match.error();
    EXPECT_EQ(*match, c.expected) << c.dedupe_key.value_or("-") << " " << c.link.value_or("-");
  }
}

}  // namespace
}  // namespace vantor::knowledge
