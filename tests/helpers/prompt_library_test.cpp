#include "helpers/prompt_library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::helpers {
namespace {

namespace fs = std::filesystem;

TEST(PromptLibrary, ResourceRootsOfABundleAndOfAPlainFolder) {
  const auto bundle = bundled_resource_roots_for_install_root("/Apps/V.app/Contents/MacOS");
  const std::vector<fs::path> expected = {"/Apps/V.app/Contents/MacOS",
                                          "/Apps/V.app/Contents/MacOS/resources",
                                          "/Apps/V.app/Contents/MacOS/_up_",
                                          "/Apps/V.app/Contents/MacOS/_up_/resources",
                                          "/Apps/V.app/Contents/Resources",
                                          "/Apps/V.app/Contents/Resources/_up_",
                                          "/Apps/V.app/Contents/Resources/resources",
                                          "/Apps/V.app/Contents/Resources/_up_/resources"};
  EXPECT_EQ(bundle, expected);
  EXPECT_EQ(bundled_resource_roots_for_install_root("/opt/vantor").size(), 4u);
  const auto installed = bundled_resource_roots_for_install_root("/usr/lib/vantor");
  ASSERT_EQ(installed.size(), 5u);
  EXPECT_EQ(installed.back(), fs::path("/usr/share/vantor"));
  EXPECT_FALSE(vantor_builtin_skill_roots().empty());
}

TEST(PromptLibrary, RendersPlaceholdersAndFallsBackToBuiltInText) {
  EXPECT_EQ(render_vantor_prompt("Hi {{name}}, {name}!", {{"name", "Ann"}}), "Hi Ann, Ann!");
  EXPECT_EQ(render_vantor_prompt("Hi {x}", {{"name", "Ann"}}), "Hi {x}");
  EXPECT_EQ(load_vantor_prompt_or_embedded("no/such/template-for-tests.md", "  built in  "), "built in");

  HostRuntimeDescription host{"linux", "posix", "/", "bash", std::nullopt, "LF"};
  const std::string section = render_host_runtime_context_section(host);
  EXPECT_NE(section.find("- Executable suffix: (none)\n"), std::string::npos);
  EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 6);
  host.executable_suffix = "";
  EXPECT_NE(render_host_runtime_context_section(host).find("- Executable suffix: \n"), std::string::npos);
}

// Templates are read every chat round; a kept text never hides an edit, however it is
// made: in place at the same size and time, through a new file, or by removing it.
TEST(PromptLibrary, AnEditedTemplateIsWhatTheNextLoadGives) {
  vantor::testing::TempHome home;
  const fs::path library = home.root() / "library";
  const fs::path file = library / "runtime" / "t.txt";
  fs::create_directories(file.parent_path());
  set_prompt_library_root_override(library);
  const auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << text; };
  const auto keep_time = [&](const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };

  write(" first \n");
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), "first");
  write(" other \n");
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), "other");
  // Left alone long enough to be kept, then edited in place with its old size and time.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), "other");
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), "other");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  write(" third \n");
  keep_time(before);
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), "third");
  const fs::path fresh = library / "fresh.txt";
  std::ofstream(fresh) << " fifth \n";
  fs::rename(fresh, file);
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), "fifth");
  write("   \n");
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), std::nullopt);
  fs::remove(file);
  EXPECT_EQ(load_vantor_prompt("runtime/t.txt"), std::nullopt);
  set_prompt_library_root_override(std::nullopt);
}

}  // namespace
}  // namespace vantor::helpers
