// The page entries of a rich post's state: each page file is looked for by its name in
// the pages folder, a symbolic link counting as present and timed by its target.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_state.h"
#include "package_test_files.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package {
namespace {

namespace fs = std::filesystem;
using namespace package_test_files;

Json expected_time(const fs::path& file) {
  auto millis = file_modified_at_ms(file);
  return millis ? Json(*millis) : Json(nullptr);
}

TEST(PackageStatePages, EntriesFollowWhatIsInThePagesFolder) {
  testing::TempHome home;
  const fs::path folder = home.root() / "ws" / "manuscripts" / "post";
  ASSERT_TRUE(create_manuscript_package(folder, "# A", "post", "A"));
  const fs::path pages = folder / "pages";
  fs::create_directories(pages);
  write_text(pages / "page-1.html", "one");
  write_text(home.root() / "elsewhere.html", "target");
  fs::create_symlink(home.root() / "elsewhere.html", pages / "page-3.html");
  fs::create_symlink(home.root() / "missing.html", pages / "page-4.html");
  Json plan{{"pages", Json::array()}};
  for (int n = 1; n <= 4; ++n) plan["pages"].push_back({{"id", "page-" + std::to_string(n)}, {"blockIds", {"p_001"}}});
  plan["pages"].push_back({{"id", "../escape"}});
  write_json(folder / "richpost-page-plan.json", plan);

  struct Case {
    const char* id;
    bool present;
  };
  const Case cases[] = {{"page-1", true}, {"page-2", false}, {"page-3", true}, {"page-4", true}, {"../escape", false}};
  // The same entries from the files alone, and from pages a writer hands over with the
  // times it found of the files that are regular ones once links are followed.
  std::vector<WrittenRichpostPage> written;
  for (const Json& element : plan["pages"]) {
    const std::string id = element["id"];
    struct stat info {};
    const fs::path file = helpers::package_richpost_page_html_path(folder, id);
    const bool regular = id.find('/') == std::string::npos && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    written.push_back({id, &element, regular ? modified_at_ms_of(info) : std::nullopt});
  }
  for (const bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over ? "handed over" : "from the files");
    WrittenPackageFiles known;
    if (handed_over) known.richpost_pages = &written;
    auto state = get_manuscript_package_state(folder, known);
    ASSERT_TRUE(state) << state.error();
    const Json& entries = (*state)["richpostPages"];
    ASSERT_EQ(entries.size(), 5u);
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const Case& item = cases[index];
      SCOPED_TRACE(item.id);
      const fs::path file = helpers::package_richpost_page_html_path(folder, item.id);
      const Json& entry = entries[index];
      EXPECT_EQ(entry["exists"], item.present);
      EXPECT_EQ(entry["file"], item.present ? Json(file.string()) : Json(nullptr));
      EXPECT_EQ(entry["fileUrl"], item.present ? Json(helpers::file_url_for_path(file)) : Json(nullptr));
      const bool safe = std::string(item.id).find('/') == std::string::npos;
      EXPECT_EQ(entry["updatedAt"], safe ? expected_time(file) : Json(nullptr));
    }
  }
}

}  // namespace
}  // namespace vantor::manuscript_package
