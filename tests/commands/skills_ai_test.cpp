/*
 * Drives the skills and AI channels in process through handle_skills_ai_channel_with and checks
 * their JSON answers along with the files, catalog records and metrics they leave behind. A test
 * that calls a channel builds one SkillsAiFixture, whose temporary home, state and client its
 * calls share, so the steps inside a test depend on their order. A refusal arrives in one of two
 * ways: as a value with "success" false, read through ok() and compared with refused(), or as a
 * channel error, read through error(). Repository tests clone from a git folder made on disk, and
 * marketplace tests read their index from a loopback IndexStub once point() has aimed the client
 * at it.
 */
#include "commands/skills_ai/skills_ai.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"
#include "persistence/store_access.h"
#include "skills/skill_test_files.h"
#include "skills/store_sync.h"
#include "skills/watcher.h"
#include "skills/watcher_slot.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::commands::skills_ai {
namespace {

namespace fs = std::filesystem;
using skills::test_files::write_file;
using vantor::runtime_records::SkillRecord;

// A store whose workspace is "<home>/ws", or one without any workspace.
store::AppStore skills_ai_store(const fs::path& home, bool with_workspace) {
  store::AppStore store;
  if (with_workspace) {
    store.settings = Json{{"workspace_dir", (home / "ws").string()}};
    store.active_space_id = "default";
  }
  return store;
}

// Member order matters: state is built from home.root(), so home must be declared before it.
// Destruction runs the other way round, which keeps the temporary folder in place until the state
// is gone.
struct SkillsAiFixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state;
  SkillMarketplaceClient client = default_skill_marketplace_client();

  explicit SkillsAiFixture(bool with_workspace = true)
      : state(home.root() / "Vantor" / "vantor-state.json", skills_ai_store(home.root(), with_workspace)) {
    // Nothing here may reach the real index.
    client.raw_prefix = "http://127.0.0.1:1/";
    // Port 1 on loopback normally has no listener, so an index read fails unless a test points the
    // client elsewhere. The placeholder install relies on that failure.
    client.default_registry_url = "http://127.0.0.1:1/community-skills.json";
  }

  // Hands over the fixture's client as it stands at the time of the call, so a test may change
  // f.client between two calls and the next one uses the new addresses.
  ChannelOutcome call(std::string channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    return handle_skills_ai_channel_with(events, state, ChannelCall(std::move(channel), std::move(payload), caller),
                                         client);
  }
  // Passing means only that the channel answered with a value; a refusal such as {"success":
  // false} passes too, so callers still compare the content. Otherwise the failure is recorded and
  // a null Json comes back, which lets the test carry on.
  Json ok(std::string channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    // The channel name is copied here, not moved, because the failure message below still needs
    // it.
    ChannelOutcome outcome = call(channel, std::move(payload), caller);
    EXPECT_TRUE(outcome.is_value()) << channel << ": " << (outcome.is_error() ? outcome.error_text() : "not mine");
    return outcome.is_value() ? outcome.json() : Json();
  }
  // The counterpart of ok() for requests that end in a channel error. A value, even one with
  // "success" false, fails the expectation and yields empty text.
  std::string error(std::string channel, Json payload) {
    ChannelOutcome outcome = call(channel, std::move(payload));
    EXPECT_TRUE(outcome.is_error()) << channel << ": " << (outcome.is_value() ? outcome.json().dump() : "not mine");
    return outcome.is_error() ? outcome.error_text() : "";
  }
  // Returns a copy made inside the store access, so a list fetched before a channel call does not
  // show what that call changed; fetch it again.
  std::vector<SkillRecord> skills() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.skills; });
  }
  // Seeds the store directly, without writing a skill file. ASSERT_TRUE leaves only this helper
  // when it fails, so the calling test still goes on to its next line.
  void put(std::function<void(store::AppStore&)> change) { ASSERT_TRUE(persistence::with_store_mut(state, change)); }
  // Needs a fixture with a workspace. When the root cannot be resolved, the failure is recorded
  // and an empty path is returned.
  fs::path workspace() {
    auto root = workspace::workspace_root(state);
    EXPECT_TRUE(root) << root.error();
    return root.value_or(fs::path());
  }
};

// Binary mode keeps line ends as stored, so comparisons are byte for byte. A file that cannot be
// opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// The complete refusal object: tests compare it whole, so an additional key in the answer would
// fail them.
Json refused(const char* text) { return Json{{"success", false}, {"error", text}}; }

// The tests around this one call ten "skills:" names and three "ai:" names. Here near misses must
// be left to other handlers: matching is exact, with no case folding, no trimming (see the
// trailing space in "ai:roles:list ") and no claim on a bare prefix.
TEST(SkillsAiChannel, OwnsExactlyItsThirteenNames) {
  SkillsAiFixture f;
  for (const char* name : {"skills:lists", "skills:invoker", "Skills:list", "ai:roles", "skills:", "ai:roles:list ",
                           "plugins:list", "mcp:list"}) {
    EXPECT_TRUE(f.call(name, Json::object()).is_not_mine()) << name;
  }
}

TEST(SkillsAiChannel, CreateSaveSwitchAndUninstallWorkspaceSkills) {
  SkillsAiFixture f;
  // The folder is derived from the requested name: in "team/notes.final" both the slash and the
  // dot become "-", giving "team-notes-final". The slash therefore makes no nested folder.
  const fs::path file = f.workspace() / "skills" / "team-notes-final" / "SKILL.md";

  EXPECT_EQ(f.ok("skills:create", Json{{"name", "   "}}), refused("技能名称不能为空"));
  Json created = f.ok("skills:create", Json{{"name", "team/notes.final"}});
  EXPECT_EQ(created, (Json{{"success", true}, {"location", "skills://team-notes-final"}, {"path", file.string()}}));
  // The starter text is built from the name as typed, not from the folder name derived from it.
  EXPECT_EQ(read_text(file), skills::store_sync::build_user_skill_record("team/notes.final").body);
  // A second create of the same folder keeps what is there.
  write_file(file, "---\nactivationScope: session\n---\nmine");
  EXPECT_EQ(f.ok("skills:create", Json{{"name", "team/notes.final"}}), refused("技能已存在"));
  EXPECT_EQ(read_text(file), "---\nactivationScope: session\n---\nmine");

  // The listing refreshes the catalog from the files and takes the body unless asked not to.
  Json listed = f.ok("skills:list", Json{{"includeBody", false}});
  // Must be an ASSERT, because the checks that follow index element 0.
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // The starter text names no skill, so the catalog names it by its folder.
  EXPECT_EQ(listed[0]["name"], "team-notes-final");
  EXPECT_FALSE(listed[0].contains("body"));
  // Only the JSON false leaves the body out: the text "false" counts as true.
  EXPECT_TRUE(f.ok("skills:list", Json{{"includeBody", "false"}})[0].contains("body"));
  // The watcher's snapshot counts the one skill by now. A failed slot access becomes 0 through
  // value_or and so cannot pass as a match.
  EXPECT_EQ(skills::watcher::snapshot_slot(f.state).with([](auto& s) { return s.skill_count; }, "x").value_or(0), 1u);

  // Save finds its file through a catalog record's location, so the value is taken from the
  // record; a location that no record has is refused.
  const std::string location = f.skills().at(0).location;
  EXPECT_EQ(f.ok("skills:save", Json{{"location", "skills://nope"}, {"content", "x"}}), refused("技能不存在"));
  // Content is trimmed at both ends before it is written: "  new text \n" is stored as "new text".
  EXPECT_EQ(f.ok("skills:save", Json{{"location", location}, {"content", "  new text \n"}}),
            (Json{{"success", true}, {"path", file.string()}}));
  EXPECT_EQ(read_text(file), "new text");
  // Leaving out "content" does not keep the old text; the file reads as empty afterwards.
  f.ok("skills:save", Json{{"location", location}});
  EXPECT_EQ(read_text(file), "");

  EXPECT_EQ(f.ok("skills:disable", Json{{"name", "team-notes-final"}}), (Json{{"success", true}}));
  EXPECT_EQ(f.skills().at(0).disabled, true);
  EXPECT_EQ(f.ok("skills:enable", Json{{"name", "team-notes-final"}}), (Json{{"success", true}}));
  // Without a name, switching answers that the skill does not exist, while uninstall below answers
  // that the name may not be empty.
  EXPECT_EQ(f.ok("skills:disable", Json::object()), refused("技能不存在"));

  EXPECT_EQ(f.ok("skills:uninstall", Json::object()), refused("技能名称不能为空"));
  // Uninstall takes the name from "skill" here and from "name" in the built-in test; both keys
  // work.
  EXPECT_EQ(f.ok("skills:uninstall", Json{{"skill", "ghost"}}), refused("技能不存在"));
  Json removed = f.ok("skills:uninstall", Json{{"skill", "team-notes-final"}});
  EXPECT_EQ(removed["success"], true) << removed.dump();
  // The scope is reported back because the same call can remove skills from different roots; this
  // one was created under the workspace.
  EXPECT_EQ(removed["scope"], "workspace");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(f.skills().empty());
}

// Either mark is enough to make a skill built-in: "core" has only the scope "builtin", "flagged"
// only the is_builtin flag. Each record carries one mark without the other, so dropping either
// check would show up here.
TEST(SkillsAiChannel, BuiltInSkillsCanNeitherBeSwitchedOffNorRemoved) {
  SkillsAiFixture f;
  f.put([](store::AppStore& store) {
    SkillRecord builtin;
    builtin.name = "core";
    builtin.source_scope = "builtin";
    builtin.is_builtin = false;
    // Seeded as switched off, so that the check after the refused disable can tell whether the
    // record was turned on again.
    builtin.disabled = true;
    SkillRecord flagged = builtin;
    flagged.name = "flagged";
    flagged.source_scope = "user";
    flagged.is_builtin = true;
    store.skills = {builtin, flagged};
  });
  EXPECT_EQ(f.ok("skills:disable", Json{{"name", "core"}}), refused("内置技能不可关闭"));
  // The refusal is not without effect: the record went in with disabled set to true and reads
  // false after the call.
  EXPECT_EQ(f.skills().at(0).disabled, false);
  EXPECT_EQ(f.ok("skills:enable", Json{{"name", "core"}}), (Json{{"success", true}}));
  EXPECT_EQ(f.ok("skills:disable", Json{{"name", "flagged"}}), refused("内置技能不可关闭"));
  EXPECT_EQ(f.ok("skills:uninstall", Json{{"name", "core"}}), refused("内置技能不可删除"));
  EXPECT_EQ(f.ok("skills:uninstall", Json{{"name", "flagged"}}), refused("内置技能不可删除"));
}

TEST(SkillsAiChannel, WithoutAWorkspaceSkillsGoToTheUserRoot) {
  SkillsAiFixture f(false);
  // With no workspace configured, create falls back to the user's skill root instead of refusing.
  const fs::path file = skills::store_sync::preferred_user_skill_root() / "notes" / "SKILL.md";
  EXPECT_EQ(f.ok("skills:create", Json{{"name", "notes"}}),
            (Json{{"success", true}, {"location", "skills://notes"}, {"path", file.string()}}));
  EXPECT_TRUE(fs::exists(file));
  f.put([](store::AppStore& store) {
    SkillRecord stale;
    stale.name = "ws-skill";
    stale.location = "skills://ws-skill";
    stale.source_scope = "workspace";
    store.skills = {stale};
  });
  // The record is found by its location, but its "workspace" scope has no root to resolve against.
  // The answer is therefore the one for an unresolvable path, not the one for an unknown skill.
  EXPECT_EQ(f.ok("skills:save", Json{{"location", "skills://ws-skill"}, {"content", "x"}}),
            refused("无法解析技能文件路径"));
}

TEST(SkillsAiChannel, InvokeRecordsTheSessionSkillAndAMetric) {
  SkillsAiFixture f;
  f.put([](store::AppStore& store) {
    SkillRecord session_skill;
    session_skill.name = "writer";
    session_skill.description = "Write posts";
    // The scope comes from the body's front matter and is read without regard to case: "Session"
    // here is answered as "session" below.
    session_skill.body = "---\nactivationScope: Session\n---\nBody";
    SkillRecord turn_skill = session_skill;
    turn_skill.name = "quick";
    // Without front matter the scope falls back to "turn", which is what the second invocation
    // expects.
    turn_skill.body = "Body";
    store.skills = {session_skill, turn_skill};
    store::ChatSessionRecord session;
    session.id = "s1";
    store.chat_sessions = {session};
  });

  // Invoke reports bad input as a channel error, unlike create or uninstall, which answer the same
  // blank name with a refused() value.
  EXPECT_EQ(f.error("skills:invoke", Json{{"skill", "  "}}), "技能名称不能为空");
  // An unknown session fails the call even though the skill exists, and no metric is kept for it.
  EXPECT_EQ(f.error("skills:invoke", Json{{"name", "writer"}, {"sessionId", "s9"}}), "session not found: s9");

  // Three rules in one call: the name is trimmed before the lookup, an agent may invoke skills,
  // and a missing "runtimeMode" is answered as "team".
  Json invoked = f.ok("skills:invoke", Json{{"skill", " writer "}, {"sessionId", "s1"}}, ChannelCaller::agent);
  EXPECT_EQ(invoked, (Json{{"success", true},
                           {"action", "invoke"},
                           {"name", "writer"},
                           {"description", "Write posts"},
                           {"activationScope", "session"},
                           {"persistedToSession", true},
                           {"runtimeMode", "team"},
                           {"sessionId", "s1"},
                           {"activeSkills", {"writer"}},
                           {"activationTransition",
                            {{"kind", "skillActivation"},
                             {"continueWithUpdatedContext", true},
                             {"suppressActivationNarration", true},
                             {"doNotRepeatInvocation", true},
                             {"activatedSkillNames", {"writer"}}}}}));
  // Persisted: the session's skill state names the skill as an explicit request.
  const Json metadata = *persistence::with_store(f.state, [](const store::AppStore& s) {
    return s.chat_sessions.at(0).metadata.value_or(Json());
  });
  EXPECT_EQ(metadata["activeSkills"], Json::array({"writer"}));
  EXPECT_EQ(metadata["sessionSkillState"]["requested"][0]["skillName"], "writer");
  EXPECT_EQ(metadata["sessionSkillState"]["requested"][0]["source"], "explicit");
  EXPECT_EQ(metadata["sessionSkillState"]["requested"][0]["reason"], "skills.invoke");

  // With no session given, "sessionId" comes back as null rather than being left out, and nothing
  // is persisted. The mode that was sent is echoed in place of the default.
  Json turn = f.ok("skills:invoke", Json{{"name", "quick"}, {"runtimeMode", "wander"}});
  EXPECT_EQ(turn["sessionId"], nullptr);
  EXPECT_EQ(turn["activationScope"], "turn");
  EXPECT_EQ(turn["persistedToSession"], false);
  EXPECT_EQ(turn["runtimeMode"], "wander");

  auto metrics =
      diagnostics::metrics_slot(f.state).with([](auto& d) { return d.skill_invocation_metrics; }, "x").value();
  ASSERT_EQ(metrics.size(), 2u);  // failed invocations record nothing
  // The newest entry comes first: "quick" was invoked last and sits at index 0, the session
  // invocation of "writer" at index 1.
  EXPECT_EQ(metrics[0].skill_name, "quick");
  EXPECT_EQ(metrics[1].session_id, "s1");
  EXPECT_TRUE(metrics[1].persisted_to_session);
  EXPECT_EQ(metrics[1].active_skill_count, 1);
}

TEST(SkillsAiChannel, AiRolesProtocolAndLocalConnectionCheck) {
  SkillsAiFixture f;
  Json roles = f.ok("ai:roles:list", nullptr);
  ASSERT_EQ(roles.size(), 6u);
  // The payload plays no part: null and an object with a stray key give the same list.
  EXPECT_EQ(roles, f.ok("ai:roles:list", Json{{"x", 1}}));
  std::vector<std::string> ids;
  for (const Json& role : roles) {
    ids.push_back(role["roleId"]);
    EXPECT_EQ(role.size(), 8u);
    EXPECT_EQ(role["allowedToolPack"], role["roleId"] == "researcher" ? "knowledge" : "kestrix");
  }
  // The order is part of the check, and the indexed lines below depend on it: roles[4] is
  // "reviewer" and roles[0] is "planner".
  EXPECT_EQ(ids, (std::vector<std::string>{"planner", "researcher", "copywriter", "image-director", "reviewer",
                                           "ops-coordinator"}));
  EXPECT_EQ(roles[4]["artifactTypes"], Json::array({"review-report"}));
  EXPECT_EQ(roles[0]["handoffContract"], "把任务拆成可执行步骤，并给出下一角色所需最小输入。");

  // With neither a protocol nor an address to go by, the answer is "openai".
  EXPECT_EQ(f.ok("ai:detect-protocol", Json::object()), (Json{{"protocol", "openai"}, {"success", true}}));
  // A protocol that was sent wins over what the address suggests. It is trimmed but keeps its
  // letter case, so " OpenAI " comes back as "OpenAI" despite the "/anthropic" path.
  EXPECT_EQ(f.ok("ai:detect-protocol", Json{{"protocol", " OpenAI "}, {"baseURL", "https://x/anthropic"}})["protocol"],
            "OpenAI");

  // The local check comes first and sends nothing; what a sent test answers is shown
  // against loopback stubs by the headless tests.
  struct Case {
    Json payload;
    const char* kind;
    const char* message;
  };
  // Text made only of spaces counts as missing, for the address in the first case and for the key
  // in the last.
  const std::vector<Case> cases = {
      {{{"baseURL", "   "}, {"apiKey", "k"}}, "missing_base_url", "API Base URL is required"},
      {{{"baseURL", "http://LOCALHOST:11434/v1"}}, "missing_api_key", "API Key is required for remote providers"},
      {{{"baseURL", "https://api.example.com"}, {"apiKey", "  "}}, "missing_api_key",
       "API Key is required for remote providers"},
  };
  for (const Case& c : cases) {
    Json answer = f.ok("ai:test-connection", c.payload);
    EXPECT_EQ(answer["success"], false) << c.payload.dump();
    EXPECT_EQ(answer["kind"], c.kind) << c.payload.dump();
    EXPECT_EQ(answer["message"], c.message) << c.payload.dump();
    // A failed check still carries "models" as an empty array, so a reader need not handle its
    // absence.
    EXPECT_EQ(answer["models"], Json::array());
  }
  // The test sends the typed key to the typed address: not the agent's or a listener's
  // to point anywhere.
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    // Address and key are both filled in, so the missing-field answers above do not apply; the
    // caller's kind is what gets the request refused. Inside this loop the variable hides the
    // refused() helper.
    ChannelOutcome refused =
        f.call("ai:test-connection", Json{{"baseURL", "http://127.0.0.1:1/v1"}, {"apiKey", "sk-x"}}, caller);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text(), kNeedsTheUser);
  }
}

// ---- repositories and the marketplace ----

// A committed repository holding the skill "alpha" under "skills/alpha"; its file URL.
std::string make_skill_repo(const fs::path& folder) {
  write_file(folder / "skills" / "alpha" / "SKILL.md", "---\nname: alpha\ndescription: Alpha skill\n---\nAlpha body");
  write_file(folder / "README.md", "readme");
  skills::test_files::git(folder, {"init", "-q"});
  skills::test_files::git(folder, {"add", "-A"});
  // Cloning brings over committed content only, so without this commit an install would find no
  // skill in the repository.
  skills::test_files::git(folder, {"commit", "-qm", "one"});
  return "file://" + folder.string();
}

TEST(SkillsAiChannel, InstallFromRepositoryReadsItsKeysAndRefreshesTheCatalog) {
  SkillsAiFixture f;
  const std::string url = make_skill_repo(f.home.root() / "repo");
  const fs::path user_root = skills::store_sync::preferred_user_skill_root();

  // A blank address counts as none. The address may come as "url", "source" or "repo", as the
  // calls in this test show.
  EXPECT_EQ(f.ok("skills:install-from-repo", Json{{"url", "  "}}), refused("缺少技能仓库 URL"));
  // The "paths" texts trimmed and blanks skipped, then "path"; a path that is no text is skipped.
  EXPECT_EQ(f.error("skills:install-from-repo",
                    Json{{"source", url}, {"paths", Json::array({" skills/alpha ", "  "})}, {"path", "c"}}),
            "requested skill path does not exist: c");
  EXPECT_EQ(f.error("skills:install-from-repo", Json{{"source", url}, {"paths", Json::array({3})}, {"path", "c"}}),
            "requested skill path does not exist: c");
  // One bad path rejects the whole request, although "skills/alpha" beside it is valid.
  EXPECT_EQ(f.error("skills:install-from-repo", Json{{"source", url}, {"paths", {"skills/alpha", "../x"}}}),
            "repository path must stay inside the repository: ../x");

  // The blank "source" does not block the lookup; the address is then taken from "repo".
  Json installed = f.ok("skills:install-from-repo", Json{{"source", ""}, {"repo", url}, {"path", "skills/alpha"}});
  EXPECT_EQ(installed["success"], true) << installed.dump();
  EXPECT_EQ(installed["source"], url);
  // The fixture has a workspace, yet a repository install goes to the user root, unlike
  // skills:create, which prefers the workspace.
  EXPECT_EQ(installed["scope"], "user");
  EXPECT_EQ(installed["refName"], nullptr);
  EXPECT_EQ(installed["installRoot"], user_root.string());
  ASSERT_EQ(installed["installed"].size(), 1u);
  EXPECT_EQ(installed["installed"][0]["name"], "alpha");
  // False also shows that the rejected request above, which named "skills/alpha" too, left no such
  // folder behind.
  EXPECT_EQ(installed["installed"][0]["replaced"], false);
  EXPECT_EQ(read_text(user_root / "alpha" / "SKILL.md"), "---\nname: alpha\ndescription: Alpha skill\n---\nAlpha body");
  // The catalog already holds the skill, with no skills:list call in between.
  ASSERT_EQ(f.skills().size(), 1u);
  EXPECT_EQ(f.skills()[0].name, "alpha");
}

// Serves the text that index holds when a request comes in, so a test can swap the index between
// calls. The handler captures this, so the object must stay where it was built for as long as the
// server runs.
struct IndexStub {
  testing::StubServer stub;
  std::string index;
  std::string agent;
  int requests = 0;

  IndexStub() {
    stub.server().Get("/community-skills.json", [this](const httplib::Request& request, httplib::Response& response) {
      ++requests;
      agent = request.get_header_value("User-Agent");
      // Closes the connection after each answer, so none is kept alive between requests.
      response.set_header("Connection", "close");
      response.set_content(index, "application/json");
    });
    stub.start();
  }
  // The constructor has already started the server, so base_url() can be used here. Both addresses
  // are replaced together, because the fixture set both to the dead port.
  void point(SkillMarketplaceClient& client) {
    client.raw_prefix = stub.base_url() + "/";
    client.default_registry_url = stub.base_url() + "/community-skills.json";
  }
};

// "extra" stands for a key the reader does not know: it must not break parsing, and the listing's
// expected value leaves it out.
Json index_entry(std::string id, std::string name, std::string repo) {
  return {{"id", id}, {"name", name}, {"author", "a"}, {"description", "d"}, {"repo", repo}, {"extra", 1}};
}

TEST(SkillsAiChannel, MarketplaceListsTheIndexWithInstalledMarks) {
  SkillsAiFixture f;
  IndexStub index;
  index.point(f.client);
  index.index = Json::array({index_entry("m1", "Writer", "o/r"), index_entry("m2", "other", "o/s")}).dump();
  f.put([](store::AppStore& store) {
    SkillRecord writer;
    writer.name = "writer";
    store.skills = {writer};
  });

  // Asks for a fresh default client, because the fixture's own copy has had its address replaced.
  EXPECT_EQ(default_skill_marketplace_client().default_registry_url,
            "https://raw.githubusercontent.com/orvelt-app/orvelt/main/community-skills.json");
  // The host is right but the scheme is plain http. The address is rejected before anything is
  // fetched, which the request count of 0 confirms.
  EXPECT_EQ(f.error("skills:marketplace", Json{{"url", "http://raw.githubusercontent.com/x.json"}}),
            "skill marketplace registry must be a GitHub HTTPS URL");
  EXPECT_EQ(index.requests, 0);
  EXPECT_EQ(f.error("skills:marketplace", nullptr), "skills:marketplace payload invalid: 请求参数应为 JSON 对象");

  // A blank "url" means the client's default registry, and the answer names the registry that was
  // used.
  Json listed = f.ok("skills:marketplace", Json{{"url", "  "}});
  EXPECT_EQ(listed["registryUrl"], f.client.default_registry_url);
  // Installed marks compare names without regard to case: the index says "Writer", the catalog
  // "writer", and the entry is marked installed.
  EXPECT_EQ(listed["skills"],
            Json::array({{{"author", "a"}, {"description", "d"}, {"id", "m1"}, {"installed", true}, {"name", "Writer"},
                          {"repo", "o/r"}},
                         {{"author", "a"}, {"description", "d"}, {"id", "m2"}, {"installed", false},
                          {"name", "other"}, {"repo", "o/s"}}}));
  EXPECT_TRUE(index.agent.starts_with("Orvelt/SkillMarketplace (+https://github.com/")) << index.agent;

  // The entry has no "author". One incomplete entry makes the whole index fail to parse instead of
  // being skipped.
  index.index = R"([{"id": "m1", "name": "n", "description": "d", "repo": "r"}])";
  // An empty array is accepted as a request without "url", while null was refused above, so this
  // call gets as far as the broken index.
  const std::string broken = f.error("skills:marketplace", Json::array());
  EXPECT_TRUE(broken.starts_with("failed to parse `" + f.client.default_registry_url + "`: ")) << broken;
}

TEST(SkillsAiChannel, MarketInstallUsesTheIndexOrRegistersAPlaceholder) {
  SkillsAiFixture f;
  const fs::path user_root = skills::store_sync::preferred_user_skill_root();

  EXPECT_EQ(f.ok("skills:market-install", Json::object()), refused("缺少技能 slug"));
  EXPECT_EQ(f.error("skills:market-install", "x"), "skills:market-install payload invalid: 请求参数应为 JSON 对象");

  // The index cannot be reached: the skill is registered as a placeholder.
  Json placeholder = f.ok("skills:market-install", Json{{"id", "m1"}, {"slug", "Poster"}});
  // The slug names the folder when both keys are sent; "m1" appears nowhere in the answer. The
  // "market/" part belongs to the location only, not to the path on disk.
  const fs::path file = user_root / "Poster" / "SKILL.md";
  EXPECT_EQ(placeholder,
            (Json{{"displayName", "Poster"},
                  {"location", "skills://market/Poster"},
                  {"path", file.string()},
                  {"placeholder", true},
                  {"requiresCliRuntimeBootstrap", true},
                  {"success", true},
                  {"summary", "Market skill registered as a placeholder only. External CLI tools and runtimes must be "
                              "provisioned through cli_runtime.*."}}));
  EXPECT_EQ(read_text(file), skills::store_sync::build_market_file_skill_record("Poster").body);

  // An index entry whose id matches exactly is installed from its repository, an
  // owner/repo shorthand cloned from the client's repository host.
  IndexStub index;
  index.point(f.client);
  const fs::path hosted = f.home.root() / "host";
  // The folder layout mirrors a repository host: the shorthand "o/alpha" is appended to the base
  // address and completed with ".git", so the clone reads <host>/o/alpha.git.
  const std::string url = make_skill_repo(hosted / "o" / "alpha.git");
  f.client.repository_host_base_url = "file://" + hosted.string() + "/";
  index.index = Json::array({index_entry("m2", "alpha", "o/alpha")}).dump();
  Json installed = f.ok("skills:market-install", Json{{"id", "m2"}});
  // The source is reported as the index wrote it, in shorthand, not as the file address that was
  // cloned.
  EXPECT_EQ(installed["source"], "o/alpha") << installed.dump();
  EXPECT_EQ(installed["installed"][0]["name"], "alpha");
  EXPECT_TRUE(fs::exists(user_root / "alpha" / "SKILL.md"));
  // A letter-case variant of the id matches nothing.
  EXPECT_EQ(f.ok("skills:market-install", Json{{"id", "M2"}})["location"], "skills://market/M2");
  // "repo" wins without reading the index.
  const int before = index.requests;
  // The address is trimmed before use. "replaced" is true because the install through the index
  // above already put "alpha" in the user root.
  EXPECT_EQ(f.ok("skills:market-install", Json{{"repo", " " + url + " "}, {"id", "m2"}})["installed"][0]["replaced"],
            true);
  EXPECT_EQ(index.requests, before);
}

TEST(SkillsAiChannel, OnlyRepositoriesElsewhereCountAsRemoteMarketplaceSources) {
  for (const char* remote : {"o/r", "owner-1/repo.name@v2", "o/r#main", "https://github.com/o/r",
                             "https://example.com/o/r.git#v1", "http://example.com/r.git", "ssh://git@example.com/r",
                             "git://example.com/r.git", "git@example.com:o/r.git"}) {
    // Accepted are an owner/repo shorthand, optionally with a ref after "@" or "#", and addresses
    // that name a host, whether by scheme or in the git@host:path form.
    EXPECT_TRUE(is_remote_repository_source(remote)) << remote;
  }
  for (const char* local : {"/home/user/notes", "./skills", "../skills", "~/", "~/skills", "file:///home/user/repo",
                            "o/r.git", "repo.git", "../o", "./o", "o/r/x", "..", "o/..", "", "https:///etc",
                            "git@:o", "git@/tmp/x:y", "ext::sh -c touch% /tmp/x", "fd::3"}) {
    EXPECT_FALSE(is_remote_repository_source(local)) << local;
  }
}

}  // namespace
}  // namespace vantor::commands::skills_ai
