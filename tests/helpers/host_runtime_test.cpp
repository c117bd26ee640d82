/*
 * Checks the text built from host facts, the facts reported for the running machine, and the
 * override that points the prompt library at a single folder. The first test uses made-up facts to
 * compare exact text; the last changes shared state and has to clear it again.
 */
#include "helpers/host_runtime.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "helpers/prompt_library.h"
#include "support/temp_home.h"

namespace vantor::helpers {
namespace {

TEST(HostRuntimeFacts, LineAndSectionShowAnEmptySuffixAsNone) {
  // Filled by position: the empty fifth value is exe_suffix.
  HostRuntimeFacts facts{"linux", "posix", "/", "fish", "", "lf"};
  EXPECT_EQ(host_runtime_line(facts),
            "host_os=linux; path_style=posix; path_separator=/; shell_hint=fish; exe_suffix=(none); line_ending=lf");
  EXPECT_EQ(render_host_runtime_context_section(facts),
            "- Host OS: linux\n"
            "- Path style: posix\n"
            "- Path separator: /\n"
            "- Preferred shell syntax hint: fish\n"
            "- Executable suffix: (none)\n"
            "- Default line ending: lf\n"
            "- When suggesting manual file paths or shell examples, prefer the host OS format unless a tool "
            "contract explicitly requires normalized logical paths.");
  facts.exe_suffix = ".exe";
  // The search includes the separators on both sides, so the suffix must stand alone in place of
  // "(none)".
  EXPECT_NE(host_runtime_line(facts).find("; exe_suffix=.exe; "), std::string::npos);
  EXPECT_NE(render_host_runtime_context_section(facts).find("- Executable suffix: .exe\n"), std::string::npos);
}

TEST(HostRuntimeFacts, DefaultsComeFromTheRunningHost) {
  const HostRuntimeFacts facts = default_host_runtime_facts();
  EXPECT_EQ(facts.host_os, "linux");
  EXPECT_EQ(facts.path_style, "posix");
  EXPECT_EQ(facts.path_separator, "/");
  // The shell depends on the machine, so only its presence is checked.
  EXPECT_FALSE(facts.shell_hint.empty());
  EXPECT_EQ(facts.exe_suffix, "");
  EXPECT_EQ(facts.line_ending, "lf");
}

TEST(PromptLibraryOverride, OneFolderReplacesTheLibraryRootsUntilCleared) {
  testing::TempHome home;
  std::filesystem::create_directories(home.root() / "lib" / "runtime");
  // The outer spaces and the newline are there to show that loading trims the text.
  std::ofstream(home.root() / "lib" / "runtime" / "probe.txt") << "  from the override \n";
  set_prompt_library_root_override(home.root() / "lib");
  EXPECT_EQ(vantor_prompt_library_roots(), std::vector<std::filesystem::path>{home.root() / "lib"});
  EXPECT_EQ(load_vantor_prompt("runtime/probe.txt"), "from the override");
  // The override outlives the call that set it, so it is cleared for later tests; the prompt must
  // then no longer be found.
  set_prompt_library_root_override(std::nullopt);
  EXPECT_EQ(load_vantor_prompt("runtime/probe.txt"), std::nullopt);
}

}  // namespace
}  // namespace vantor::helpers
