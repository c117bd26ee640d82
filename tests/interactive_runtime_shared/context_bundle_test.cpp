/*
 * Checks how the system prompt for a runtime mode is put together and what its summary counts. The
 * fixture builds an app state over a temporary home and a temporary prompt library; each test then
 * writes templates, sessions or profile documents, asks for a bundle and looks for exact pieces of
 * text and their order. Which path the prompt takes depends on the mode, on the templates present
 * and on whether a warm entry can serve the call. The last tests need no fixture: they check
 * context ids, the fixed note texts and the templates shipped with the program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/host_runtime.h"
#include "helpers/prompt_library.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "interactive_runtime_shared/runtime_prompt_notes.h"
#include "kestrix_profile/prompt_bundle.h"
#include "runtime/warm_cache.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "tools/registry/prompt_tool_lines.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "runtime/warm_cache.h"

namespace vantor::interactive_runtime_shared {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class ContextBundleAccesses final : public ::testing::Environment {
 public:
  // The warm cache gets its builder by injection, so this must run before a test refreshes the
  // cache. The builder calls the build function, not the one that looks in the cache first;
  // otherwise a refresh would be handed the very entry it is meant to replace.
  void SetUp() override {
    ::vantor::runtime::install_warm_context_builder([](::vantor::AppState& state, const std::string& mode) {
      auto [prompt, summary] =
          ::vantor::interactive_runtime_shared::build_interactive_runtime_context_bundle(state, mode, std::nullopt);
      return ::vantor::runtime::WarmContext{std::move(prompt), std::move(summary)};
    });
  }
};
// Initialising this variable registers the environment before the tests run. GoogleTest takes
// ownership of the object, so nothing here may delete it; the pointer exists only for that side
// effect.
[[maybe_unused]] ::testing::Environment* const kContextBundleAccesses =
    ::testing::AddGlobalTestEnvironment(new ContextBundleAccesses);
namespace {

namespace fs = std::filesystem;

// Written out in full so that a change of wording in the runtime fails the tests that expect this
// paragraph.
const char* const kImageDefaults =
    "Image generation default parameters: unless the user explicitly asks for higher quality, exact pixel "
    "size, 2K/4K, HD, final production quality, or another resolution/quality tier, call image.generate with "
    "quality=\"low\" and resolution=\"1K\". Use higher values only when the user goal clearly requires them.";

// Every key the system base template may use, in a template that shows each value.
const char* const kAllSystemBaseKeys =
    "tools={{available_tools}}|ws={{workspace_root}}|space={current_space_root}|skills={{skills_path}}|"
    "k={{knowledge_path}}|kr={{knowledge_redbook_path}}|ky={{knowledge_youtube_path}}|adv={{advisors_path}}|"
    "ms={{manuscripts_path}}|media={{media_path}}|subj={{subjects_path}}|kx={{kestrix_path}}|"
    "kxp={{kestrix_profile_path}}|mem={{memory_path}}|proj={{project_context}}|skillsec={{skills_section}}|"
    "memsec={{memory_section}}|date={{current_date}}|cwd={{current_working_directory}}|"
    "pi={{pi_documentation}}|keep={{unknown_key}}\nHOST\n{{host_runtime_context}}\nSUBJECTS\n{{subjects_section}}";

// Counts matches that do not overlap, since the search resumes after the whole piece: "aa" is
// found twice in "aaaa". The piece must not be empty, as the position would then never move on and
// the loop would not end.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// Gives each test its own home, prompt library and store. The library starts empty, so a test sees
// only the templates it writes, and without a system base template the general modes take the
// built-in fallback text.
class RuntimeContextBundleTest : public ::testing::Test {
 protected:
  RuntimeContextBundleTest() {
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned. SHELL is fixed because the expected runtime line contains shell_hint=zsh.
    if (const char* shell = std::getenv("SHELL")) saved_shell_ = shell;
    ::setenv("SHELL", "/usr/bin/zsh", 1);
    library_ = home_.root() / "library";
    fs::create_directories(library_);
    // The override outlives this object unless it is cleared, so the destructor resets it;
    // otherwise later tests would look for templates in a removed folder.
    helpers::set_prompt_library_root_override(library_);
    make_state(Json{{"workspace_dir", workspace().string()}});
  }
  ~RuntimeContextBundleTest() override {
    helpers::set_prompt_library_root_override(std::nullopt);
    // A variable that was unset before is unset again, not left as an empty string.
    if (saved_shell_) {
      ::setenv("SHELL", saved_shell_->c_str(), 1);
    } else {
      ::unsetenv("SHELL");
    }
  }

  fs::path workspace() const { return home_.home() / "ws"; }

  // Replaces the whole state, so sessions added earlier are gone. A test that needs other settings
  // calls this first and adds its sessions afterwards.
  void make_state(Json settings, std::vector<store::ChatSessionRecord> sessions = {}) {
    store::AppStore store{};
    store.settings = std::move(settings);
    store.active_space_id = "default";
    store.chat_sessions = std::move(sessions);
    state_ = std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  // ASSERT_TRUE leaves only this helper when the store lock is broken; the calling test carries on
  // with the failure recorded. The session is appended without a check for an id already in use.
  void add_session(const std::string& id, Json metadata) {
    ASSERT_TRUE(state_->store->with(
        [&](store::AppStore& store) {
          store::ChatSessionRecord session;
          session.id = id;
          session.metadata = std::move(metadata);
          store.chat_sessions.push_back(std::move(session));
        },
        "poisoned"));
  }

  // Names may hold folders, such as runtime/pi/system_base.txt, so the parents are made first. The
  // stream is a temporary that closes at the end of the statement, which puts the text on disk
  // before the next prompt is built. Writing the same name again replaces the text.
  void write_prompt(const std::string& name, const std::string& text) {
    fs::create_directories((library_ / name).parent_path());
    std::ofstream(library_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  std::string ws_text() const { return fs::path(workspace()).string(); }

  // Declared first and therefore destroyed last, so the state goes away while its folder still
  // exists.
  testing::TempHome home_;
  fs::path library_;
  std::unique_ptr<AppState> state_;
  std::optional<std::string> saved_shell_;
};

// The zsh hint comes from the SHELL value set by the fixture; the other facts are those of a Linux
// host, so the tests using this line expect to run on one.
const std::string kLinuxRuntimeLine =
    "host_os=linux; path_style=posix; path_separator=/; shell_hint=zsh; exe_suffix=(none); line_ending=lf";

TEST_F(RuntimeContextBundleTest, WanderWithNothingElseIsFiveParts) {
  const RuntimeContextBundle bundle = interactive_runtime_context_bundle(*state_, "wander", std::nullopt);
  const std::string host_section = helpers::render_host_runtime_context_section(helpers::default_host_runtime_facts());
  // The whole text is compared, including the blank lines between the parts, so a moved separator
  // fails here as well as changed wording. The host section is rendered by the same helper the
  // bundle uses, as its content depends on the machine.
  EXPECT_EQ(bundle.prompt,
            "You are the app's wander ideation runtime. The host supplies a small random material set and may "
            "preload excerpts. Follow activated skills for the synthesis workflow and quality checks. Return only "
            "the JSON shape requested by the user task. Call only visible tools, and only when the preloaded "
            "material bundle is insufficient.\n\n"
            "Runtime context: runtime_mode=wander; " +
                kLinuxRuntimeLine + "\n\nHost runtime context:\n" + host_section + "\n\n" +
                std::string(video_media_tools_note()) +
                "\n\nAvailable tools:\n"
                "- Read | kind=file_system | requiresApproval=false | concurrencySafe=true | outputBudget=20000 chars\n"
                "- List | kind=file_system | requiresApproval=false | concurrencySafe=true | outputBudget=16000 chars\n"
                "- Search | kind=file_system | requiresApproval=false | concurrencySafe=true | outputBudget=20000 "
                "chars\n\nSkill guidance:\nNo specialized skills are currently available in this runtime.");

  const auto& summary = bundle.summary;
  EXPECT_EQ(summary.runtime_mode, "wander");
  EXPECT_EQ(summary.tool_count, 3u);
  // Only the line itself is counted, without the "Runtime context: " label in front of it. Sizes
  // are in characters, not bytes.
  EXPECT_EQ(summary.project_context_chars, char_count("runtime_mode=wander; " + kLinuxRuntimeLine));
  EXPECT_EQ(summary.host_context_chars, char_count(host_section));
  EXPECT_EQ(summary.memory_chars, 0u);
  // The asset library section is counted although the wander prompt leaves it out.
  EXPECT_EQ(summary.subjects_chars,
            char_count("Assets root: " + ws_text() +
                       "/assets\n"
                       "Asset library is available as an on-demand tool, not as a preloaded name list.\n"
                       "When the user needs a person, product, scene, prop, brand, model, voice, or visual "
                       "reference, search the asset library with `assets.search` or `Search(path=\"assets://\", "
                       "query=\"...\")` before inventing details.\n"
                       "Use `assets.get` or `Read(path=\"assets://<asset-id>\")` for one selected asset; "
                       "reference images are returned as `absoluteImagePaths` and preview URLs."));
  EXPECT_EQ(summary.final_prompt_chars, char_count(bundle.prompt));
}

TEST_F(RuntimeContextBundleTest, WarmEntriesServeCallsWithoutASessionOnly) {
  // Two entries are planted: a marked one for team, with a tool count of 42 that no real build
  // would give by chance, and a blank one for kestrix, to show that a prompt of white space is not
  // served.
  ASSERT_TRUE(state_->runtime_warm_state.with(
      [](runtime_records::RuntimeWarmState& cache) {
        runtime_records::RuntimeWarmEntry warm;
        warm.runtime_mode = "team";
        warm.context_prompt = "warm prompt";
        warm.context_summary.runtime_mode = "team";
        warm.context_summary.tool_count = 42;
        cache.entries["team"] = warm;
        warm.context_prompt = " \n ";
        cache.entries["kestrix"] = warm;
      },
      "poisoned"));
  add_session("s-1", Json::object());

  RuntimeContextBundle hit = interactive_runtime_context_bundle(*state_, "team", std::nullopt);
  EXPECT_EQ(hit.prompt, "warm prompt");
  EXPECT_EQ(hit.summary.tool_count, 42u);
  // A session can change the prompt, so a call that names one skips the warm entry, even when the
  // session's metadata is empty as here.
  EXPECT_NE(interactive_runtime_context_bundle(*state_, "team", "s-1").prompt, "warm prompt");
  EXPECT_NE(interactive_runtime_context_bundle(*state_, "kestrix", std::nullopt).prompt, " \n ");
  // The build function does not look at the cache at all, with or without a session.
  EXPECT_NE(build_interactive_runtime_context_bundle(*state_, "team", std::nullopt).prompt, "warm prompt");

  // A refresh of the warm cache builds afresh instead of handing back what it holds.
  ASSERT_TRUE(runtime::refresh_runtime_warm_state(*state_, {"team"}));
  auto entry = runtime::ensure_runtime_warm_entry(*state_, "team");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_NE(entry->context_prompt, "warm prompt");
  // No system base template was written in this test, so a fresh build shows itself by the
  // fallback sentence that names the mode.
  EXPECT_NE(entry->context_prompt.find("for mode `team`"), std::string::npos);
}

TEST_F(RuntimeContextBundleTest, FallbackWithoutTheSystemBaseTemplate) {
  // "Wander" is not "wander": it takes the general way, here the fallback.
  const RuntimeContextBundle bundle = interactive_runtime_context_bundle(*state_, "Wander", std::nullopt);
  const std::string host_section = helpers::render_host_runtime_context_section(helpers::default_host_runtime_facts());
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the prompt begins with this text. The same idiom is used for prefixes throughout these
  // tests.
  EXPECT_EQ(bundle.prompt.rfind("You are the Vantor desktop AI runtime inside this app for mode `Wander`. Use tools", 0),
            0u);
  const std::string tail = "Host runtime context: " + host_section + "\n" + std::string(team_coordinator_rules());
  // Must stop the test when it fails: a prompt shorter than the tail would make the subtraction
  // below wrap round and substr throw.
  ASSERT_GE(bundle.prompt.size(), tail.size());
  EXPECT_EQ(bundle.prompt.substr(bundle.prompt.size() - tail.size()), tail);
  EXPECT_NE(bundle.prompt.find("normalized logical paths.\n\nTeam coordinator rules:\n"), std::string::npos);

  // The fallback fills in only the mode and the prompt size. All other counts keep their defaults,
  // although the prompt does contain a host section.
  runtime_records::RuntimeContextBundleSummary expected;
  expected.runtime_mode = "Wander";
  expected.final_prompt_chars = char_count(bundle.prompt);
  EXPECT_EQ(bundle.summary, expected);
}

TEST_F(RuntimeContextBundleTest, SystemBaseFillsEveryKeyAndAppendsTheFixedNotesInOrder) {
  write_prompt("runtime/pi/system_base.txt", kAllSystemBaseKeys);
  const fs::path drafts = workspace() / "drafts";
  fs::create_directories(drafts);
  // The folder, its padded path and the padded role check trimming: the prompt must show the bare
  // path as cwd and the role as writer. The other keys each bring in one of the sections whose
  // order is checked below.
  add_session("s-wd", Json{{"workingDirectory", "  " + drafts.string() + " "},
                           {"explicitAssetRefs", Json::array({Json{{"id", "a1"}, {"name", "Cup"}}})},
                           {"explicitKnowledgeRefs", Json::array({Json{{"title", "K"}}})},
                           {"advisorId", "adv-1"},
                           {"isSubagentSession", true},
                           {"roleId", " writer "}});
  // This folder is never created, so the path is well formed but leads nowhere.
  add_session("s-gone", Json{{"workingDirectory", (workspace() / "missing").string()}});

  const RuntimeContextBundle bundle = interactive_runtime_context_bundle(*state_, "team", "s-wd");
  const std::string& prompt = bundle.prompt;
  const std::string ws = ws_text();
  const std::string line = "runtime_mode=team; " + kLinuxRuntimeLine + "; subagent_role=writer";
  // Built by the tool registry for the same session, so that the long list need not be copied
  // here. The check of its first line below makes sure that an empty or different list cannot
  // pass.
  const auto tool_lines = state_->store->with(
      [](const store::AppStore& store) { return tools::registry::prompt_tool_lines_for_session(store, "team", "s-wd"); },
      "poisoned");
  ASSERT_TRUE(tool_lines);
  ASSERT_EQ(tool_lines->rfind("- Read | ", 0), 0u);
  EXPECT_EQ(bundle.summary.tool_count, 7u);
  // The pieces stop at "date=" and resume at "|cwd=" because the date changes from day to day.
  // Keys in single braces are filled like those in double braces, an unknown key stays as written,
  // and an absent memory section becomes empty text. For the default space, the space root is the
  // workspace root.
  for (const std::string& fill : {
           "tools=" + *tool_lines + "|ws=" + ws + "|space=" + ws + "|skills=" + ws + "/skills|k=" + ws + "/knowledge|kr=" + ws +
               "/knowledge/redbook|ky=" + ws + "/knowledge/youtube|adv=" + ws + "/advisors|ms=" + ws +
               "/manuscripts|media=" + ws + "/media|subj=" + ws + "/assets|kx=" + ws + "/kestrix|kxp=" + ws +
               "/kestrix/profile|mem=" + ws + "/memory|proj=" + line +
               "|skillsec=No specialized skills are currently available in this runtime.|memsec=|date=",
           "|cwd=" + drafts.string() + "|pi=Vantor desktop runtime.|keep={{unknown_key}}\nHOST\n- Host OS: linux\n",
           "\nSUBJECTS\nAssets root: " + ws + "/assets\nAsset library is available",
       }) {
    EXPECT_NE(prompt.find(fill), std::string::npos) << fill << "\n---\n" << prompt;
  }

  // Video note, overlay, then the three fixed notes, then the turn sections.
  const std::size_t video = prompt.find("\n\nVideo And Media Tools:\n");
  // For a missing section find gives npos, the largest value, so an absent overlay or note fails
  // its comparison with the section after it.
  const std::size_t overlay = prompt.find("\n\n## Subagent Role Overlay\n");
  const std::size_t tool_note = prompt.find("\n\nRuntime tool note:\n");
  const std::size_t knowledge = prompt.find("\n\nExplicitKnowledgeReferences:");
  const std::size_t assets = prompt.find("\n\nExplicitAssetReferences:");
  const std::size_t speaker = prompt.find("\n\nActiveSpeakerProfile:");
  EXPECT_LT(video, overlay);
  EXPECT_LT(overlay, tool_note);
  EXPECT_LT(tool_note, knowledge);
  EXPECT_LT(knowledge, assets);
  EXPECT_LT(assets, speaker);
  // The fixed notes are joined without added blank lines, except for one newline before the team
  // rules. The knowledge references must follow straight after.
  EXPECT_NE(prompt.find(std::string(runtime_tool_note()) + std::string(mcp_setup_note()) + "\n" +
                        std::string(team_coordinator_rules()) + "\n\nExplicitKnowledgeReferences:"),
            std::string::npos);
  // The three newlines have three sources: the end of the MCP note, the one added between the
  // notes, and the one the team rules begin with.
  EXPECT_NE(prompt.find("`Operate(resource=\"mcp\", ...)`.\n\n\nTeam coordinator rules:"), std::string::npos);
  // The image defaults belong to certain modes, and team is not one of them.
  EXPECT_EQ(count_of(prompt, "Image generation default parameters"), 0u);

  // Counts the runtime line with the subagent role at its end, so the session's role adds to this
  // number.
  EXPECT_EQ(bundle.summary.project_context_chars, char_count(line));
  EXPECT_GT(bundle.summary.advisor_context_chars, 0u);
  EXPECT_EQ(bundle.summary.final_prompt_chars, char_count(prompt));

  // A working directory that is gone falls back to the workspace folder.
  EXPECT_NE(interactive_runtime_context_bundle(*state_, "team", "s-gone").prompt.find("|cwd=" + ws + "|"),
            std::string::npos);
}

TEST_F(RuntimeContextBundleTest, AgentBasePromptsByMode) {
  write_prompt("runtime/pi/system_base.txt", "BASE");
  struct Case {
    const char* mode;
    std::string expected_base;
  };
  // With no agent base files written yet, the table shows what each mode adds by itself: kestrix
  // gets the image defaults and the video rules, image-generation the defaults alone, the other
  // two nothing.
  const std::string rules(video_generation_rules());
  for (const auto& [mode, expected_base] : {
           Case{"kestrix", std::string(kImageDefaults) + "\n\n" + rules},
           Case{"image-generation", kImageDefaults},
           Case{"video-editor", ""},
           Case{"default", ""},
       }) {
    const std::string prompt = interactive_runtime_context_bundle(*state_, mode, std::nullopt).prompt;
    // An empty agent base must add no blank lines of its own, so the video note then follows BASE
    // after a single separator.
    const std::string expected_start =
        expected_base.empty() ? "BASE\n\nVideo And Media Tools:" : "BASE\n\n" + expected_base + "\n\nVideo And Media Tools:";
    EXPECT_EQ(prompt.rfind(expected_start, 0), 0u) << mode << "\n" << prompt.substr(0, 300);
  }

  // The padding shows that an agent base file is trimmed before it is joined, while the built-in
  // paragraphs still come after it for kestrix.
  write_prompt("runtime/agents/kestrix/base.txt", "  kestrix base  \n");
  write_prompt("runtime/agents/video_editor/base.txt", "video base");
  EXPECT_EQ(interactive_runtime_context_bundle(*state_, "kestrix", std::nullopt)
                .prompt.rfind("BASE\n\nkestrix base\n\n" + std::string(kImageDefaults) + "\n\n" + rules + "\n\nVideo", 0),
            0u);
  EXPECT_EQ(interactive_runtime_context_bundle(*state_, "video-editor", std::nullopt)
                .prompt.rfind("BASE\n\nvideo base\n\nVideo And Media Tools:", 0),
            0u);
  // A mode without an agent base file of its own reads none.
  write_prompt("runtime/agents/audio_editor/base.txt", "audio base");
  // The file exists in the library, but team mode must not pick it up.
  EXPECT_EQ(count_of(interactive_runtime_context_bundle(*state_, "team", std::nullopt).prompt, "audio base"), 0u);
}

TEST_F(RuntimeContextBundleTest, ManuscriptEditorTemplateLeavesTheFixedNotesOut) {
  // Uses both brace styles and leaves out the subjects key, so any asset library text in the
  // result would have been appended by the runtime.
  write_prompt("runtime/pi/manuscript_editor.txt",
               "ME tools=[{{available_tools}}] proj=[{project_context}] skills=[{{skills_section}}]\n{{host_runtime_context}}");
  // Present only to show that it is not used: BASE is among the texts that must be absent while
  // the editor has a template of its own.
  write_prompt("runtime/pi/system_base.txt", "BASE");
  add_session("s-me", Json{{"explicitAssetRefs", Json::array({Json{{"id", "a1"}}})}, {"advisorId", "adv-1"}});

  const RuntimeContextBundle bundle = interactive_runtime_context_bundle(*state_, "manuscript-editor", "s-me");
  EXPECT_EQ(bundle.prompt.rfind("ME tools=[- Write | kind=editor | requiresApproval=false | concurrencySafe=false | "
                                "outputBudget=16000 chars] proj=[runtime_mode=manuscript-editor; " +
                                    kLinuxRuntimeLine +
                                    "] skills=[No specialized skills are currently available in this runtime.]\n- Host OS: linux\n",
                                0),
            0u)
      << bundle.prompt;
  for (std::string_view absent : {"Video And Media Tools:", "Runtime tool note:", "Team coordinator rules:",
                                  "Assets root:", "BASE"}) {
    EXPECT_EQ(bundle.prompt.find(absent), std::string::npos) << absent;
  }
  // The turn sections are still appended to this template, in the same order as on the general
  // path; only the fixed notes are left out.
  EXPECT_LT(bundle.prompt.find("\n\nExplicitAssetReferences:"), bundle.prompt.find("\n\nActiveSpeakerProfile:"));
  // The asset section is counted although this template does not show it, as in wander mode.
  EXPECT_GT(bundle.summary.subjects_chars, 0u);

  // Without its own template the manuscript editor takes the system base way.
  fs::remove(library_ / "runtime/pi/manuscript_editor.txt");
  // Which path is taken is decided by whether the template exists at the time of the call, so
  // removing the file is enough to switch.
  EXPECT_EQ(interactive_runtime_context_bundle(*state_, "manuscript-editor", "s-me").prompt.rfind("BASE\n\n", 0), 0u);
}

TEST_F(RuntimeContextBundleTest, AnUnresolvableWorkspaceGivesEmptyPaths) {
  fs::create_directories(home_.home());
  // A plain file stands where the workspace folder should be, so the folder can be neither opened
  // nor made. The parent is created first because an output stream makes no folders.
  std::ofstream(home_.home() / "not-a-folder") << "x";
  make_state(Json{{"workspace_dir", (home_.home() / "not-a-folder").string()}});
  write_prompt("runtime/pi/system_base.txt", "skills={{skills_path}} cwd={{current_working_directory}}|");
  const std::string prompt = interactive_runtime_context_bundle(*state_, "team", std::nullopt).prompt;
  // The root becomes empty text, yet the fixed "/skills" is still added to it, giving
  // "skills=/skills"; the working directory, which has no suffix, is simply empty.
  EXPECT_EQ(prompt.rfind("skills=/skills cwd=|", 0), 0u) << prompt.substr(0, 200);

  fs::remove(library_ / "runtime/pi/system_base.txt");
  write_prompt("runtime/pi/system_base.txt", "{{subjects_section}}");
  // The asset root is joined as a path, not as text: an empty root and "assets" give the relative
  // "assets", without the leading slash seen in the skills path.
  EXPECT_EQ(interactive_runtime_context_bundle(*state_, "team", std::nullopt).prompt.rfind("Assets root: assets\n", 0),
            0u);
}

TEST_F(RuntimeContextBundleTest, ADamagedStoreLockStillGivesAPrompt) {
  write_prompt("runtime/pi/system_base.txt", "proj={{project_context}}|");
  add_session("s-1", Json{{"isSubagentSession", true}, {"roleId", "r"}});
  // An exception thrown inside the access leaves the lock marked as damaged and then comes out of
  // the call, so it must be caught here. From then on, reads of the store fail instead of giving a
  // value.
  try {
    (void)state_->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "poisoned");
  } catch (const std::runtime_error&) {
  }
  const RuntimeContextBundle bundle = interactive_runtime_context_bundle(*state_, "team", "s-1");
  // The session asks for a subagent role, but its metadata can no longer be read. The line
  // therefore ends after the line_ending fact, without "; subagent_role=r", and the overlay is
  // missing too.
  EXPECT_EQ(bundle.prompt.rfind("proj=runtime_mode=team; " + kLinuxRuntimeLine + "|", 0), 0u) << bundle.prompt.substr(0, 300);
  EXPECT_EQ(bundle.prompt.find("Subagent Role Overlay"), std::string::npos);
  // The host facts do not come from the store, so this section survives.
  EXPECT_GT(bundle.summary.host_context_chars, 0u);
}

class KestrixProfileSection : public RuntimeContextBundleTest {
 protected:
  // The base constructor has already run, so the library folder and its override are in place. The
  // short template takes the tests past the fallback path, which has no profile section to look
  // for.
  KestrixProfileSection() { write_prompt("runtime/pi/system_base.txt", "BASE"); }

  fs::path profile() const { return workspace() / "kestrix" / "profile"; }
  // The stream does not create the profile folder, and a failed open would go unnoticed. The tests
  // that replace documents therefore load the profile bundle first and require it to succeed.
  void write_profile(const char* name, const std::string& text) {
    std::ofstream(profile() / name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string kestrix_prompt(std::optional<std::string_view> session = std::nullopt) {
    return interactive_runtime_context_bundle(*state_, "kestrix", session).prompt;
  }
};

TEST_F(KestrixProfileSection, ShowsTheProfileDocumentsCutToTheirLimits) {
  ASSERT_TRUE(kestrix_profile::load_kestrix_profile_prompt_bundle(*state_));
  // Two sides of the 6000-character limit: this text is longer and is cut to 5999 letters plus the
  // ellipsis, 6000 characters in all, so the marker after the letters is lost. The next document
  // has exactly 6000 and stays whole.
  write_profile("Agent.md", std::string(6001, 'a') + " userConfirmedTeamPlan");
  write_profile("Soul.md", std::string(6000, 's'));
  write_profile("identity.md", "who");

  const std::string prompt = kestrix_prompt();
  const std::string head = "\n\n## Vantor 个性化档案（空间隔离）\n- ProfileRoot: " + profile().string() + "\n";
  ASSERT_NE(prompt.find(head), std::string::npos) << prompt;
  // The documents follow one another in the order of the file list, each in a tag of its own. The
  // check ends at the opening user tag, because that document still holds its default text.
  EXPECT_NE(prompt.find("\n- 档案文件: Agent.md / Soul.md / identity.md / user.md / CreatorProfile.md\n"
                        "<kestrix_agent_md>\n" +
                        std::string(5999, 'a') + "…\n</kestrix_agent_md>\n<kestrix_soul_md>\n" + std::string(6000, 's') +
                        "\n</kestrix_soul_md>\n<kestrix_identity_md>\nwho\n</kestrix_identity_md>\n<kestrix_user_md>\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("- 一次性任务、临时实验、单篇稿件偏好，不应改写这些长期文档。\n\n\nRuntime tool note:"), std::string::npos);
  // The profile comes after the video note and before the runtime tool note.
  EXPECT_LT(prompt.find("Video And Media Tools:"), prompt.find(head));
  EXPECT_LT(prompt.find(head), prompt.find("Runtime tool note:"));
}

TEST_F(KestrixProfileSection, AnActiveMemberSpeakerKeepsSoulOut) {
  // Nothing loads the profile beforehand here: building the prompt is enough to bring the
  // documents into being.
  add_session("s-member", Json{{"activeSpeaker", Json{{"type", "member"}}}});
  const std::string prompt = kestrix_prompt("s-member");
  // Only the Soul document is replaced. Its tag stays in place with a skipped mark and a reason,
  // between the agent and identity documents, which are shown as usual.
  EXPECT_NE(prompt.find("</kestrix_agent_md>\n<kestrix_soul_md skipped=\"active-member-speaker\">\n"
                        "Soul.md belongs to the app AI's own speaking persona. It is intentionally not injected for "
                        "this turn because a member is the active speaker.\n</kestrix_soul_md>\n<kestrix_identity_md>\n"),
            std::string::npos);
}

TEST_F(KestrixProfileSection, FirstSetupBlockFollowsTheOnboardingState) {
  ASSERT_TRUE(kestrix_profile::load_kestrix_profile_prompt_bundle(*state_));
  write_profile("BOOTSTRAP.md", "boot");
  struct Case {
    const char* onboarding;
    const char* step;  // nullptr: no block
  };
  // A completion time with text hides the block, a blank one does not. Two of the named flows hide
  // it as well, while the -v1 flow and a flowMode that is no string let it show. A step that is
  // not a whole number, such as 2.5 or "3", is shown as 0, but -1 is kept.
  for (auto [onboarding, step] : {
           Case{R"({"flowMode":"style-definition-chat-v1","stepIndex":-1})", "-1"},
           Case{R"({"flowMode":"style-definition-chat","stepIndex":3})", nullptr},
           Case{R"({"flowMode":"screen-flow"})", nullptr},
           Case{R"({"completedAt":"1700000000000","stepIndex":3})", nullptr},
           Case{R"({"completedAt":"  ","stepIndex":2.5})", "0"},
           Case{R"({"stepIndex":"3"})", "0"},
           Case{R"({"flowMode":7,"stepIndex":9})", "9"},
           Case{R"([])", "0"},
       }) {
    write_profile("onboarding-state.json", onboarding);
    write_profile("BOOTSTRAP.md", "boot");  // a completed onboarding removes it
    const std::string prompt = kestrix_prompt();
    const std::size_t block = prompt.find("## Vantor 首次设定引导状态\n- completed: false\n- stepIndex: ");
    if (step == nullptr) {
      EXPECT_EQ(block, std::string::npos) << onboarding;
      continue;
    }
    // Must end the test when the block is missing; the check below looks for the step line
    // together with the bootstrap text and the note that follows, so the block is known to be the
    // last thing before the tool note.
    ASSERT_NE(block, std::string::npos) << onboarding;
    EXPECT_NE(prompt.find(std::string("- stepIndex: ") + step + "\n<kestrix_bootstrap>\nboot\n</kestrix_bootstrap>\n\n\n"
                          "Runtime tool note:"),
              std::string::npos)
        << onboarding;
  }
  // Both files are replaced: a flow name that is not in the table, and a bootstrap document of
  // white space only. The heading must then appear nowhere in the prompt.
  write_profile("onboarding-state.json", R"({"flowMode":"x"})");
  write_profile("BOOTSTRAP.md", " \n ");
  EXPECT_EQ(kestrix_prompt().find("首次设定引导状态"), std::string::npos);
}

// A given candidate wins over the metadata. Otherwise the contextId is trimmed, and a blank or
// non-string value, or metadata that is no object, gives no id.
TEST(RuntimeContextId, CandidateFirstThenTheMetadataContextId) {
  EXPECT_EQ(context_id_from_metadata("pkg", Json{{"contextId", "ctx"}}), "pkg");
  EXPECT_EQ(context_id_from_metadata(std::nullopt, Json{{"contextId", "  ctx "}}), "ctx");
  EXPECT_EQ(context_id_from_metadata(std::nullopt, Json{{"contextId", "  "}}), std::nullopt);
  EXPECT_EQ(context_id_from_metadata(std::nullopt, Json{{"contextId", 5}}), std::nullopt);
  EXPECT_EQ(context_id_from_metadata(std::nullopt, Json::array()), std::nullopt);
}

TEST(RuntimePromptNotes, FixedTextsKeepTheirExactSizes) {
  // These are sizes in bytes, so any edit of a note, even one space, needs its number changed here
  // too.
  EXPECT_EQ(video_media_tools_note().size(), 1342u);
  EXPECT_EQ(video_generation_rules().size(), 1642u);
  EXPECT_EQ(runtime_tool_note().size(), 2607u);
  EXPECT_EQ(mcp_setup_note().size(), 390u);
  EXPECT_EQ(team_coordinator_rules().size(), 1157u);
  // The leading newlines are part of the notes themselves. The prompt joins them as they are, so
  // losing one here would run two sections together.
  EXPECT_EQ(runtime_tool_note().substr(0, 21), "\n\nRuntime tool note:\n");
  EXPECT_EQ(team_coordinator_rules().substr(0, 24), "\nTeam coordinator rules:");
  // The rules are inserted as a single paragraph between blank lines, so they must hold no line
  // break.
  EXPECT_EQ(video_generation_rules().find('\n'), std::string_view::npos);
}

// The templates shipped with the program use only the keys the runtime fills.
TEST(ShippedPromptTemplates, LoadAndUseOnlyKnownPlaceholders) {
  const std::set<std::string> system_base_keys = {
      "available_tools", "workspace_root", "current_space_root", "skills_path", "knowledge_path",
      "knowledge_redbook_path", "knowledge_youtube_path", "advisors_path", "manuscripts_path", "media_path",
      "subjects_path", "kestrix_path", "kestrix_profile_path", "memory_path", "project_context",
      "host_runtime_context", "skills_section", "memory_section", "subjects_section", "current_date",
      "current_working_directory", "pi_documentation"};
  // A smaller set than the system base has: a key such as subjects_section would count as unknown
  // in the manuscript editor template.
  const std::set<std::string> manuscript_keys = {"available_tools", "project_context", "host_runtime_context",
                                                 "skills_section", "current_date"};
  // Accepts one or two braces on either side and captures the name between them. Only letters and
  // underscores may stand inside, so JSON samples such as {"a":1} in a template are not taken for
  // keys.
  const std::regex placeholder(R"(\{\{?([A-Za-z_]+)\}\}?)");
  struct Case {
    const char* name;
    const std::set<std::string>* keys;
  };
  // A null set means that the template may use no key at all; any placeholder found in it fails.
  for (auto [name, keys] : {Case{"runtime/pi/system_base.txt", &system_base_keys},
                            Case{"runtime/pi/manuscript_editor.txt", &manuscript_keys},
                            Case{"runtime/agents/image_generation/base.txt", nullptr},
                            Case{"runtime/agents/kestrix/base.txt", nullptr},
                            Case{"runtime/agents/video_editor/base.txt", nullptr},
                            Case{"runtime/agents/audio_editor/base.txt", nullptr}}) {
    // No fixture is active here, and earlier ones have cleared their override, so this reads the
    // library that comes with the program.
    auto text = helpers::load_vantor_prompt(name);
    ASSERT_TRUE(text) << name;
    std::set<std::string> used;
    for (std::sregex_iterator it(text->begin(), text->end(), placeholder), end; it != end; ++it) used.insert((*it)[1]);
    for (const std::string& key : used) {
      EXPECT_TRUE(keys != nullptr && keys->contains(key)) << name << " uses {" << key << "}";
    }
    if (keys != nullptr) {
      // Both templates with a key set must show the tool list; the other keys are allowed but not
      // required.
      EXPECT_TRUE(used.contains("available_tools")) << name;
    }
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
