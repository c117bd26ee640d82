/*
 * Checks the tool lines that end up in a turn's system prompt, for a session with a tool allowlist
 * and for a bare runtime mode. The fixture installs a minimal prompt template that holds little
 * more than the tool placeholder, so the rendered list can be cut out between two markers. The
 * tests then compare that list with expected lines, with the plan's own lines, and with the mode's
 * list once the store can no longer be read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers/prompt_library.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "interactive_runtime_shared/session_prompt_context.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "tools/registry/prompt_tool_lines.h"

namespace vantor::interactive_runtime_shared {
namespace {

namespace fs = std::filesystem;

// The system prompt of a turn lists the tools the session's plan shows the model.
class SessionToolLinesInPrompt : public ::testing::Test {
 protected:
  SessionToolLinesInPrompt() {
    library_ = home_.root() / "library";
    fs::create_directories(library_ / "runtime/pi");
    // The fixed markers around the placeholder are what tools_in_prompt searches for, so both must
    // change together.
    std::ofstream(library_ / "runtime/pi/system_base.txt") << "TOOLS[{{available_tools}}]END";
    helpers::set_prompt_library_root_override(library_);
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home_.home() / "ws").string()}};
    store.active_space_id = "default";
    store::ChatSessionRecord narrow;
    narrow.id = "s-read";
    narrow.metadata = Json{{"allowedTools", {"Read"}}};
    store.chat_sessions.push_back(narrow);
    state_ = std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // The override is set through a free function and not held by the fixture, so it must be cleared
  // or later tests would look in a deleted folder.
  ~SessionToolLinesInPrompt() override { helpers::set_prompt_library_root_override(std::nullopt); }

  std::string tools_in_prompt(std::string_view mode, std::optional<std::string_view> session) {
    const std::string prompt = interactive_runtime_context_bundle(*state_, mode, session).prompt;
    EXPECT_EQ(prompt.rfind("TOOLS[", 0), 0u) << prompt.substr(0, 200);
    // The 6 is the length of "TOOLS[". For "TOOLS[ab]END" the end marker is at 8, so 8 - 6 = 2
    // characters are taken. The backward search finds the last marker, even if a tool line
    // contained the same text.
    return prompt.substr(6, prompt.rfind("]END") - 6);
  }

  // Declared first and so destroyed last, after the state whose file path lies inside it.
  testing::TempHome home_;
  fs::path library_;
  std::unique_ptr<AppState> state_;
};

TEST_F(SessionToolLinesInPrompt, NamesTheSessionsDirectTools) {
  const std::string read_only = tools_in_prompt("team", "s-read");
  EXPECT_EQ(read_only.substr(0, read_only.find('\n')),
            "- Read | kind=file_system | requiresApproval=false | concurrencySafe=true | outputBudget=20000 chars");
  // Search is listed although the session's allowlist names only Read.
  EXPECT_NE(read_only.find("\n- Search | "), std::string::npos);
  EXPECT_EQ(read_only.find("- Operate"), std::string::npos);  // the session may not operate

  // Without a session, the mode's whole pack: Operate with its direct action families.
  const std::string team = tools_in_prompt("team", std::nullopt);
  EXPECT_NE(team.find("\n- Operate | kind=workflow | requiresApproval=false | concurrencySafe=false | "
                      "outputBudget=20000 chars | capabilities="),
            std::string::npos);
  EXPECT_NE(team.find(" | discover=tool_search\n- shell | "), std::string::npos);
  EXPECT_EQ(interactive_runtime_context_bundle(*state_, "team", std::nullopt).summary.tool_count, 7u);
}

TEST_F(SessionToolLinesInPrompt, SessionFactsCarryThePlanLines) {
  ASSERT_TRUE(state_->store->with(
      [](store::AppStore& store) {
        SessionPromptFacts facts = gather_session_prompt_facts(store, "s-read", "team");
        EXPECT_EQ(facts.tool_lines, tools::registry::prompt_tool_lines_for_session(store, "team", "s-read"));
        EXPECT_FALSE(facts.tool_lines.empty());
      },
      "poisoned"));
}

// An exception thrown inside the store callback leaves the lock damaged but still reaches the
// caller, hence the empty catch. Afterwards the session id makes no difference: the list equals
// the mode's and begins with shell, not with Read.
TEST_F(SessionToolLinesInPrompt, ADamagedStoreLockFallsBackToTheModeTools) {
  try {
    (void)state_->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "poisoned");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(tools_in_prompt("team", "s-read"), tools::registry::prompt_tool_lines_for_runtime_mode("team"));
  EXPECT_EQ(tools_in_prompt("team", "s-read").rfind("- shell | kind=shell | ", 0), 0u);
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
