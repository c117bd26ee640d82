#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "support/temp_home.h"
#include "workspace/loaders/readers.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
namespace wl = workspace::loaders;

void put_reader_file(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(WorkspaceSharedReaders, MergedTagsKeepGivenDuplicatesAndAddNewHashtagsOnce) {
  EXPECT_EQ(wl::merge_text_tags({"a", "a"}, "x #a y #b z #b"), (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(wl::merge_text_tags({}, "no tags"), std::vector<std::string>{});
  EXPECT_EQ(wl::merge_text_tags({"B"}, "#b"), (std::vector<std::string>{"B", "b"}));  // case-sensitive
}

TEST(WorkspaceSharedReaders, FolderListingNamesSubFoldersAndStopsAtTheLimit) {
  testing::TempHome home;
  const fs::path folder = home.root() / "src";
  put_reader_file(folder / "a.txt");
  fs::create_directories(folder / "sub");
  auto names = wl::list_files_relative(folder, 20);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/"}));
  EXPECT_EQ(wl::list_files_relative(folder, 1).size(), 1u);
  EXPECT_EQ(wl::list_files_relative(folder, 0).size(), 1u);  // the check follows the append
  EXPECT_TRUE(wl::list_files_relative(home.root() / "missing", 8).empty());
}

TEST(WorkspaceSharedReaders, NoteAssetUrlsPreferLocalFilesAndKeepWebLinks) {
  testing::TempHome home;
  const fs::path note = home.root() / "knowledge" / "redbook" / "n1";
  fs::create_directories(note);
  const Json link = "  https://cdn.example.com/p/pic.jpg  ";
  EXPECT_EQ(wl::optional_note_asset_url(note, link), "https://cdn.example.com/p/pic.jpg");
  put_reader_file(note / "pic.jpg");
  EXPECT_EQ(wl::optional_note_asset_url(note, link), helpers::file_url_for_path(note / "pic.jpg"));

  struct Case {
    Json value;
    std::optional<std::string> url;
  };
  const std::string local = helpers::file_url_for_path(note / "pic.jpg");
  for (const auto& [value, url] : std::vector<Case>{
           {"ftp://host/other.jpg", std::nullopt},
           {"HTTPS://host/other.jpg", std::nullopt},
           {"FTP://host/pic.jpg", local},  // a local file of that name still wins
           {"data:image/png;base64,AA", "data:image/png;base64,AA"},
           {"blob:x", "blob:x"},
           {"pic.jpg", local},
           {"local-file:" + (note / "pic.jpg").string(), local},
           {"file://" + (note / "pic.jpg").string(), local},
           {"/elsewhere/old/n1/pic.jpg", local},  // behind the note folder's own name
           {"missing.jpg", std::nullopt},
           {"   ", std::nullopt},
           {5, std::nullopt},
           {nullptr, std::nullopt},
       }) {
    EXPECT_EQ(wl::optional_note_asset_url(note, value), url) << value.dump();
  }
}

TEST(WorkspaceSharedReaders, LinkDomainsAreLowerCaseHostsWithoutPort) {
  struct Case {
    std::string_view link;
    std::optional<std::string> domain;
  };
  for (auto [link, domain] : {Case{" https://WWW.Example.COM:8443/a?b ", "www.example.com"},
                              Case{"http://sub.host.cn", "sub.host.cn"}, Case{"example.com/path", std::nullopt},
                              Case{"mailto:a@b.c", std::nullopt}, Case{"  ", std::nullopt},
                              Case{"not a url", std::nullopt}}) {
    EXPECT_EQ(wl::source_domain_from_link(link), domain) << link;
  }
}

TEST(WorkspaceSharedReaders, StoredTimesBecomeRfc3339OrStayAsWritten) {
  struct Case {
    std::optional<Json> value;
    std::string text;
  };
  for (const auto& [value, text] : std::vector<Case>{
           {Json(1700000000), "2023-11-14T22:13:20Z"},
           {Json(" 1700000000000 "), "2023-11-14T22:13:20Z"},
           {Json("1970-01-01T00:00:00Z"), ""},
           {Json(-1700000000000), ""},
           {Json(0), "0"},
           {Json(" 12345 "), "12345"},
           {Json(" soon "), "soon"},
           {Json(true), ""},
           {std::nullopt, ""},
       }) {
    EXPECT_EQ(wl::normalized_timestamp_value(value ? &*value : nullptr), text) << (value ? value->dump() : "none");
  }
}

TEST(WorkspaceSharedReaders, FilesNamedByMetadataStayInsideTheirFolder) {
  const fs::path folder = "/ws/knowledge/youtube/v1";
  EXPECT_EQ(wl::file_inside_folder(folder, "sub/a.srt"), folder / "sub/a.srt");
  EXPECT_EQ(wl::file_inside_folder(folder, "sub/../a.srt"), folder / "a.srt");
  for (std::string_view name : {"../../x", "../v2/a.srt", "/etc/passwd", "a/../../b", ""}) {
    EXPECT_FALSE(wl::file_inside_folder(folder, name)) << name;
  }
}

}  // namespace
}  // namespace vantor
