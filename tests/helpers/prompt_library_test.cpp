#include "helpers/prompt_library.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantor::helpers
