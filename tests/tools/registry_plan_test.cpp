/*
 * Checks which tools and actions a session is offered, and in what order, by building plans from
 * small metadata objects and comparing name lists, counts and fingerprints. Many cases go through
 * plan_for with a mode, some metadata and at times an inventory; the later ones let the builder
 * find the metadata in a stored session. A plan is read in layers: internal tools open the visible
 * names, eligible actions are split into direct and deferred ones, and "tool_search" is shown when
 * something is left to discover. The "team" list and its 54 entries serve as the baseline for
 * several tests, so a change to the catalogue or the caps shows up in more than one place.
 */
#include "tools/registry_plan.h"

#include <gtest/gtest.h>

#include "base/siphash.h"
#include "persistence/store_access.h"
#include "plan_test_support.h"
#include "support/temp_home.h"

namespace vantor::tools {
namespace {

using test::deferred_names;
using test::direct_names;
using test::make_inventory;
using test::plan_for;
using test::visible_names;
using V = std::vector<std::string>;

// The three parts hold 38, 9 and 7 names, which gives the 54 that other tests expect as a bare
// count. The list is compared element by element, so an action that moves from one part to another
// fails here even though the count stays the same.
const V kTeamDirect = {
    "web.fetch", "session.resources.list", "session.resources.get", "memory.list",
    "memory.search", "memory.recall", "memory.diagnostics", "kestrix.profile.bundle",
    "kestrix.profile.read", "kestrix.task.preview", "kestrix.task.list", "kestrix.task.stats",
    "manuscripts.list", "assets.search", "assets.get", "assets.categories.list",
    "generation.job.list", "generation.job.get", "assets.categories.create", "assets.create",
    "assets.update", "assets.generateCharacterCard", "voice.speech", "voice.list", "voice.get",
    "team.guide.create", "team.session.list", "team.session.get", "team.members.list",
    "team.task.list", "approval.request", "skills.list", "skills.invoke", "image.generate",
    "video.generate", "video.analyze", "media.edit", "media.transcribe",
    // the command-line list, less what is already present
    "skills.installFromRepo", "skills.uninstall", "cli_runtime.execution.get", "mcp.list",
    "mcp.discoverLocal", "mcp.add", "mcp.get", "mcp.remove", "mcp.listTools",
    // the default families until the cap of 54
    "team.session.create", "team.member.spawn", "team.member.match", "team.member.rename",
    "team.member.shutdown", "team.task.create", "team.task.update"};

// Null metadata restricts nothing, so this plan shows the full split for "team": 54 direct actions
// and 34 deferred ones, together the 88 eligible actions counted in ModesAndCaps. No name stands
// in both lists, so an action that becomes direct must leave the deferred list.
TEST(ToolRegistryPlan, TeamModeWithoutSessionIsTheWorkedExample) {
  const ToolRegistryPlan plan = plan_for("team", Json());
  EXPECT_EQ(plan.runtime_mode, "team");
  EXPECT_EQ(plan.internal_tools, V({"shell", "resource", "workflow"}));
  // Each internal tool opens its own visible names: "resource" gives Read, List and Search,
  // "workflow" gives Write and Operate, and "shell" gives itself. The visible order is fixed and
  // does not follow the order of internal_tools. "tool_search" comes last, and only because
  // actions are deferred.
  EXPECT_EQ(visible_names(plan), V({"Read", "List", "Search", "Write", "Operate", "shell", "tool_search"}));
  EXPECT_EQ(direct_names(plan), kTeamDirect);
  ASSERT_EQ(plan.direct_app_cli_actions.size(), 54u);

  // 35 in the unguarded table; approving an escalation is never part of a plan.
  EXPECT_EQ(deferred_names(plan),
            V({"memory.add", "memory.update", "memory.archive", "memory.rebuildIndex",
               "kestrix.profile.update", "kestrix.profile.completeStyleDefinition",
               "kestrix.task.create", "kestrix.task.confirm", "kestrix.task.update",
               "kestrix.task.cancel", "manuscripts.createProject", "manuscripts.writeCurrent",
               "assets.delete", "voice.clone", "voice.bindAsset", "team.message.send",
               "team.report.request", "team.report.submit", "team.artifact.attach",
               "team.blocker.raise", "cli_runtime.escalation.deny", "mcp.enable", "mcp.disable",
               "mcp.sessions", "mcp.importLocal", "mcp.save", "mcp.test", "mcp.call",
               "mcp.listResources", "mcp.listResourceTemplates", "mcp.disconnect",
               "mcp.disconnectAll", "mcp.oauthStatus", "media.videoRetalk"}));
  // A namespace is the action name without its last part, so "cli_runtime.escalation.deny" gives
  // "cli_runtime.escalation". The names are sorted and each appears once: the four deferred memory
  // actions leave a single "memory". The deferred actions themselves are not sorted.
  EXPECT_EQ(plan.deferred_action_namespaces,
            V({"assets", "cli_runtime.escalation", "kestrix.profile", "kestrix.task", "manuscripts",
               "mcp", "media", "memory", "team.artifact", "team.blocker", "team.message",
               "team.report", "voice"}));
  // The front entry is "memory.add", as the list above fixes. It changes data, hence mutating and
  // not fit to run beside other calls.
  const DeferredActionEntry& first = plan.deferred_actions.front();
  EXPECT_EQ(first.namespace_, "memory");
  EXPECT_TRUE(first.mutating);
  EXPECT_FALSE(first.concurrency_safe);
  EXPECT_FALSE(first.description.empty());
  EXPECT_TRUE(plan.direct_mcp_tools.empty());
  // Without an inventory the exposure mode is empty text and the inventory fingerprint is unset,
  // which keeps "no inventory" apart from an inventory whose tools are all direct.
  EXPECT_EQ(plan.mcp_exposure_mode, "");
  EXPECT_FALSE(plan.mcp_inventory_fingerprint);

  // back() is "tool_search" by the visible list checked above; if another tool were ever placed
  // after it, these four expectations would read the wrong descriptor.
  const catalog::ToolDescriptor& search = plan.visible_tools.back();
  EXPECT_EQ(search.kind, catalog::ToolKind::runtime_control);
  EXPECT_EQ(search.output_budget_chars, 24000u);
  EXPECT_TRUE(search.concurrency_safe);
  EXPECT_FALSE(search.requires_approval);
}

TEST(ToolRegistryPlan, FingerprintIsStableAndFollowsTheDirectOrder) {
  const ToolRegistryPlan plan = plan_for("team", Json());
  // A 64-bit hash written as hex takes 16 digits of 4 bits each, so leading zeros must be kept.
  EXPECT_EQ(plan.fingerprint.size(), 16u);
  EXPECT_EQ(plan.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(plan_for("team", Json()).fingerprint, plan.fingerprint);
  EXPECT_EQ(plan_for("", Json()).fingerprint, plan.fingerprint);  // "" is "team"

  // The same direct actions in another order give another fingerprint: the family keys
  // are not part of the metadata digest, so only the order differs.
  const ToolRegistryPlan memory_first =
      plan_for("team", Json{{"directActionFamilies", {"memory", "voice"}}});
  const ToolRegistryPlan voice_first =
      plan_for("team", Json{{"directActionFamilies", {"voice", "memory"}}});
  // The sorted copies show that both plans hold the same actions, and the next check that their
  // order differs. Only with both established does a different fingerprint prove that the order is
  // hashed.
  V sorted_a = direct_names(memory_first), sorted_b = direct_names(voice_first);
  std::sort(sorted_a.begin(), sorted_a.end());
  std::sort(sorted_b.begin(), sorted_b.end());
  ASSERT_EQ(sorted_a, sorted_b);
  ASSERT_NE(direct_names(memory_first), direct_names(voice_first));
  EXPECT_NE(memory_first.fingerprint, voice_first.fingerprint);
}

// Rebuilds the hash input by hand, field by field, so a field that is added, dropped or moved in
// the builder fails here even if the fingerprints stay stable among themselves. Any intended
// change to the stream must be repeated in this test.
TEST(ToolRegistryPlan, FingerprintHashesTheDocumentedStream) {
  const Json metadata = {{"taskIntent", "x"}, {"runtimeMode", "wander"}, {"allowedTools", {"Read"}},
                         {"unrelated", 1}};
  ToolRegistryPlanInput input;
  // The mode is trimmed before it is hashed, while the intent goes in as given: the stream below
  // has "wander" but " x".
  input.runtime_mode = " wander ";
  input.session_id = "s1";
  input.metadata = &metadata;
  input.task_intent = " x";
  const ToolRegistryPlan plan = build_tool_registry_plan(input);

  SipHasher expected = SipHasher::sip13();
  auto text = [&expected](std::string_view value) {
    expected.write(value);
    // The byte 0xff cannot occur in UTF-8 text, so it marks where each text ends. Without it "ab"
    // then "c" would hash like "a" then "bc".
    expected.write_byte(0xff);
  };
  text("wander");
  text("s1");
  text(" x");
  // The metadata is digested as key=value pairs in key order, joined by semicolons, with JSON
  // values. The "unrelated" key is left out, so metadata that the plan does not use cannot change
  // the fingerprint.
  text("allowedTools=[\"Read\"];runtimeMode=\"wander\";taskIntent=\"x\"");
  // Lists are preceded by their length. Here one internal tool follows, "resource", because the
  // allowed name "Read" belongs to it.
  expected.write_u64_le(1);
  text("resource");
  expected.write_u64_le(0);  // active skills
  expected.write_u64_le(0);  // deferred namespaces
  text("");                  // no inventory
  expected.write_u64_le(0);
  expected.write_u64_le(0);
  EXPECT_EQ(plan.fingerprint, hex16(expected.finish()));
}

TEST(ToolRegistryPlan, ModesAndCaps) {
  {
    // Modes are trimmed but keep their case, so " Chat " becomes "Chat", which is a mode of its
    // own: it gets the default visible tools but no actions.
    const ToolRegistryPlan plan = plan_for(" Chat ", Json());
    EXPECT_EQ(plan.runtime_mode, "Chat");
    const V names = visible_names(plan);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Read");  // still the default pack
    EXPECT_TRUE(plan.direct_app_cli_actions.empty());  // the catalogue offers "Chat" nothing
  }
  // The underscore becomes a hyphen for this mode only by name, not as a general rule:
  // "manuscript_editor" below keeps its underscore.
  EXPECT_EQ(plan_for("image_generation", Json()).runtime_mode, "image-generation");
  {
    const ToolRegistryPlan plan = plan_for("manuscript_editor", Json());
    EXPECT_EQ(plan.runtime_mode, "manuscript_editor");
    EXPECT_EQ(visible_names(plan), V({"Write"}));
    EXPECT_TRUE(plan.direct_app_cli_actions.empty());
    EXPECT_TRUE(plan.deferred_actions.empty());
  }
  EXPECT_EQ(visible_names(plan_for("background-maintenance", Json())), V({"Operate", "shell", "tool_search"}));

  // Explicit families keep the cap of the session; defaults raise it. These families
  // hold all 88 eligible actions of "team", so the cap alone limits the list.
  const Json every_family = {"web", "session.resources", "memory", "kestrix.profile", "kestrix.task",
                             "manuscripts", "assets", "voice", "team.guide", "team.session",
                             "team.member", "team.task", "team.message", "team.report",
                             "team.artifact", "team.blocker", "approval", "cli_runtime.execution",
                             "cli_runtime.escalation", "mcp", "skills", "generation.job", "image",
                             "video", "media", "video_analysis"};
  // A cap taken from metadata is clamped to 64, so asking for 100 yields 64 of the 88 actions.
  EXPECT_EQ(plan_for("team", Json{{"directActionFamilies", every_family}, {"maxDirectActions", 100}})
                .direct_app_cli_actions.size(),
            64u);
  struct Cap {
    Json max;
    std::size_t expected;
  };
  // Whole numbers are clamped to the range 1 to 64: 0 gives 1, 200 gives 64 and 3 stays 3. A
  // negative number, a fraction or a number written as text does not count as a cap, and the
  // default of 48 applies.
  for (const Cap& c : {Cap{0, 1}, Cap{200, 64}, Cap{-5, 48}, Cap{10.5, 48}, Cap{"10", 48}, Cap{3, 3}}) {
    const Json metadata = {{"maxDirectActions", c.max}, {"directActionFamilies", every_family}};
    EXPECT_EQ(plan_for("team", metadata).direct_app_cli_actions.size(), c.expected) << c.max.dump();
  }
  ToolRegistryPlanInput all;
  all.runtime_mode = "team";
  // The cap set on the input itself is not held to 64. With 500 all 88 actions become direct and
  // nothing is left to defer.
  all.max_direct_actions = 500;
  const Json all_families = {{"directActionFamilies", every_family}};
  all.metadata = &all_families;
  const ToolRegistryPlan everything = build_tool_registry_plan(all);
  EXPECT_EQ(everything.direct_app_cli_actions.size(), 88u);
  EXPECT_TRUE(everything.deferred_actions.empty());
  // Without named families a small cap is raised: 10 becomes 54, or 38 when the session has the
  // intent "image". With named families the same 10 would stand, as the value 3 did above.
  EXPECT_EQ(plan_for("team", Json{{"maxDirectActions", 10}}).direct_app_cli_actions.size(), 54u);
  EXPECT_EQ(plan_for("team", Json{{"maxDirectActions", 10}, {"taskIntent", "image"}})
                .direct_app_cli_actions.size(),
            38u);
  ToolRegistryPlanInput input;
  input.runtime_mode = "team";
  // 60 lies above the raised 54, so raising the cap leaves it alone; raising never lowers a larger
  // request.
  input.max_direct_actions = 60;
  EXPECT_EQ(build_tool_registry_plan(input).direct_app_cli_actions.size(), 60u);
}

TEST(ToolRegistryPlan, AllowedToolsNarrowThePack) {
  {
    // Entries are trimmed, mapped to their internal tool and kept once, in order of first
    // appearance: " Read " gives "resource", "bash" gives "shell", the second "Read" adds nothing
    // and 5 is skipped. As "workflow" is missing, Write and Operate disappear, and no action is
    // offered or deferred.
    const ToolRegistryPlan plan = plan_for("team", Json{{"allowedTools", {" Read ", "bash", "Read", 5}}});
    EXPECT_EQ(plan.internal_tools, V({"resource", "shell"}));
    EXPECT_EQ(visible_names(plan), V({"Read", "List", "Search", "shell"}));
    EXPECT_TRUE(plan.direct_app_cli_actions.empty());
    EXPECT_TRUE(plan.deferred_actions.empty());
  }
  // A restricted session whose names all fall outside the pack gets no internal tool,
  // never the whole pack.
  {
    const ToolRegistryPlan plan = plan_for("team", Json{{"allowedTools", {"editor"}}});
    EXPECT_TRUE(plan.internal_tools.empty());
    EXPECT_TRUE(plan.visible_tools.empty());
    EXPECT_TRUE(plan.direct_app_cli_actions.empty());
  }
  // These values contain no usable name: an empty list, a list of a blank and a number, and a
  // plain string in place of a list. They count as no restriction, unlike {"editor"} above, which
  // names a tool that this pack lacks.
  for (const Json& keeps_pack : {Json::array(), Json{"  ", 3}, Json("Read")}) {
    EXPECT_EQ(plan_for("team", Json{{"allowedTools", keeps_pack}}).internal_tools,
              V({"shell", "resource", "workflow"}))
        << keeps_pack.dump();
  }
  // With null metadata the function returns the pack of the mode itself, so these two lines fix
  // the packs: "wander" has only "resource", and "video-editor" adds "editor" to the usual three.
  EXPECT_EQ(base_tool_names_for_metadata("wander", nullptr), V({"resource"}));
  EXPECT_EQ(base_tool_names_for_metadata("video-editor", nullptr),
            V({"shell", "resource", "workflow", "editor"}));
}

TEST(ToolRegistryPlan, ExplicitActionLists) {
  {
    // An explicit list replaces the choice by families. Unknown names are dropped, and the
    // eligible actions that were not listed are not deferred either, so there is nothing for
    // "tool_search" to find.
    const ToolRegistryPlan plan =
        plan_for("team", Json{{"allowedAppCliActions", {"memory.search", "no.such.action"}}});
    EXPECT_EQ(direct_names(plan), V({"memory.search"}));
    EXPECT_TRUE(plan.deferred_actions.empty());
    const V names = visible_names(plan);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "shell");  // no "tool_search"
  }
  {
    // Operate actions win; no "image.generate" is appended for them.
    const ToolRegistryPlan plan =
        plan_for("team", Json{{"allowedOperateActions", {"manuscripts.createProject"}},
                              {"allowedAppCliActions", {"memory.search"}}});
    EXPECT_EQ(direct_names(plan), V({"manuscripts.createProject"}));
  }
  // In the app action list, writing the current manuscript brings "image.generate" with it. The
  // addition is made during normalization, so callers of this function see it too.
  const Json write_current = {{"allowedAppCliActions", {"manuscripts.writeCurrent"}}};
  EXPECT_EQ(normalized_allowed_app_cli_actions(&write_current),
            V({"manuscripts.writeCurrent", "image.generate"}));
  {
    // Table order, not list order, and no cap.
    const ToolRegistryPlan plan =
        plan_for("team", Json{{"allowedAppCliActions", {"video.generate", "web.fetch"}},
                              {"maxDirectActions", 1}});
    EXPECT_EQ(direct_names(plan), V({"web.fetch", "video.generate"}));
  }
}

// Tries each way an action can enter a plan: by explicit name, by its family, and through the
// defaults of two modes. The approval must be absent from the direct and the deferred list alike,
// since a deferred action can still be discovered.
TEST(ToolRegistryPlan, EscalationApprovalIsNeverEligible) {
  EXPECT_EQ(direct_names(plan_for("team", Json{{"allowedAppCliActions",
                                                 {"cli_runtime.escalation.approve", "memory.list"}}})),
            V({"memory.list"}));
  // Naming the family yields its other action only. The intent "image" adds no lead action here
  // because families are named.
  const ToolRegistryPlan families =
      plan_for("team", Json{{"directActionFamilies", {"cli_runtime.escalation"}}, {"taskIntent", "image"}});
  EXPECT_EQ(direct_names(families), V({"cli_runtime.escalation.deny"}));
  for (const ToolRegistryPlan& plan : {families, plan_for("team", Json()), plan_for("knowledge", Json())}) {
    EXPECT_FALSE(plan.has_direct_app_cli_action("cli_runtime.escalation.approve"));
    for (const DeferredActionEntry& entry : plan.deferred_actions) {
      EXPECT_NE(entry.name, "cli_runtime.escalation.approve");
    }
  }
}

TEST(ToolRegistryPlan, FamiliesAndAdditions) {
  {
    // Named families: no raised cap, no lead action and no default list; the
    // command-line and asset additions still come first.
    const ToolRegistryPlan plan =
        plan_for("team", Json{{"directActionFamilies", {" voice ", ""}},
                              {"allowedActionFamilies", {"memory"}},
                              {"explicitAssetRefs", {{{"assetId", 7}}, {{"id", "a1"}}}},
                              {"taskIntent", "video"}});
    EXPECT_EQ(direct_names(plan), V({"assets.get", "assets.search", "voice.clone", "voice.bindAsset",
                                     "voice.speech", "voice.list", "voice.get"}));
  }
  {
    const ToolRegistryPlan plan =
        plan_for("knowledge", Json{{"allowedActionFamilies", {"memory"}},
                                   {"sessionSkillState", {{"active", {{{"skillName", " Video-Director "}}}}}}});
    const V names = direct_names(plan);
    // The size is checked first because the lines below read the first five names and then the
    // sixth.
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(V(names.begin(), names.begin() + 5),
              V({"assets.get", "assets.search", "voice.speech", "image.generate", "video.generate"}));
    EXPECT_EQ(names[5], "web.fetch");  // then the command-line list of "knowledge"
  }
  {
    // The intent is matched after trimming and without regard to case too, and its lead action
    // goes before the baseline list, which otherwise starts with "web.fetch".
    const ToolRegistryPlan plan = plan_for("team", Json{{"taskIntent", " TTS "}});
    const V names = direct_names(plan);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "voice.speech");
  }
  {
    // "cli" chooses the command-line list in any mode; a lead action needs a known intent.
    const ToolRegistryPlan plan = plan_for("image-generation", Json{{"taskIntent", "cli"}});
    EXPECT_TRUE(plan.has_direct_app_cli_action("mcp.listTools"));
  }
  {
    // Turning team escalation off removes the team and "kestrix.task" actions from both lists, so
    // none can come back through discovery. "team.guide.create" is the one exception and may stay
    // direct.
    const ToolRegistryPlan plan = plan_for("team", Json{{"teamEscalation", " disabled "}});
    for (const std::string& name : direct_names(plan)) {
      EXPECT_TRUE(!name.starts_with("team.") || name == "team.guide.create") << name;
      EXPECT_FALSE(name.starts_with("kestrix.task.")) << name;
    }
    for (const std::string& name : deferred_names(plan)) {
      EXPECT_FALSE(name.starts_with("team.") || name.starts_with("kestrix.task.")) << name;
    }
  }
}

// The profile is trimmed before it is compared, but the artifact type must match exactly. Both are
// needed, and together they take Search and shell out of the visible tools.
TEST(ToolRegistryPlan, ArtifactAuthoringManuscriptSessions) {
  const Json base = {{"executionProfile", " artifact-authoring "}, {"artifactType", "manuscript"}};
  EXPECT_TRUE(metadata_is_artifact_authoring_manuscript(&base));
  Json listed = base;
  // "manuscripts.writeCurrent" is removed from the list, and since it is gone it does not bring
  // "image.generate" along. "team.guide.create" is appended instead, so two listed names still
  // give two actions, but different ones.
  listed["allowedAppCliActions"] = {"manuscripts.writeCurrent", "memory.search"};
  const ToolRegistryPlan plan = plan_for("team", listed);
  EXPECT_EQ(visible_names(plan), V({"Read", "List", "Write", "Operate"}));
  EXPECT_EQ(direct_names(plan), V({"memory.search", "team.guide.create"}));

  // A list holding only the current-manuscript write becomes empty: the families run.
  Json only_write = base;
  only_write["allowedAppCliActions"] = {"manuscripts.writeCurrent"};
  const ToolRegistryPlan families = plan_for("team", only_write);
  EXPECT_EQ(families.direct_app_cli_actions.size(), 54u);
  EXPECT_FALSE(families.deferred_actions.empty());
  EXPECT_EQ(visible_names(families), V({"Read", "List", "Write", "Operate", "tool_search"}));

  Json wrong_case = base;
  wrong_case["artifactType"] = "Manuscript";
  EXPECT_FALSE(metadata_is_artifact_authoring_manuscript(&wrong_case));
}

TEST(ToolRegistryPlan, McpToolsAndDiscovery) {
  const mcp::McpToolInventorySnapshot crowded = make_inventory("srv", 30);
  {
    // At most 24 of the inventory's tools are direct, so 30 leave 6 deferred. That is enough to
    // show "tool_search" in a mode that has no deferred actions, and the inventory also changes
    // the plan's fingerprint.
    const ToolRegistryPlan plan = plan_for("wander", Json(), &crowded);
    EXPECT_EQ(plan.mcp_exposure_mode, "deferred");
    EXPECT_EQ(plan.direct_mcp_tools.size(), 24u);
    EXPECT_EQ(plan.deferred_mcp_tools.size(), 6u);
    EXPECT_EQ(plan.mcp_namespaces, V({"srv"}));
    EXPECT_EQ(visible_names(plan), V({"Read", "List", "Search", "tool_search"}));
    EXPECT_EQ(plan.mcp_inventory_fingerprint, crowded.fingerprint);
    ASSERT_NE(plan.deferred_mcp_tool("mcp__srv__t27"), nullptr);
    EXPECT_EQ(plan.direct_mcp_tool("mcp__srv__t27"), nullptr);
    EXPECT_NE(plan.direct_mcp_tool("mcp__srv__t03"), nullptr);
    EXPECT_NE(plan.fingerprint, plan_for("wander", Json()).fingerprint);
  }
  EXPECT_EQ(visible_names(plan_for("wander", Json{{"deferredDiscovery", false}}, &crowded)),
            V({"Read", "List", "Search"}));
  // Only the boolean false turns discovery off; the text "false" is not read as a boolean and
  // leaves it on.
  const V discovery_as_text = visible_names(plan_for("wander", Json{{"deferredDiscovery", "false"}}, &crowded));
  ASSERT_FALSE(discovery_as_text.empty());
  EXPECT_EQ(discovery_as_text.back(), "tool_search");
  {
    // Three tools fit below the limit, so the mode is "direct" and there is nothing to search for.
    const mcp::McpToolInventorySnapshot small = make_inventory("srv", 3);
    const ToolRegistryPlan plan = plan_for("wander", Json(), &small);
    EXPECT_EQ(plan.mcp_exposure_mode, "direct");
    ASSERT_EQ(plan.direct_mcp_tools.size(), 3u);
    EXPECT_FALSE(plan.direct_mcp_tools.front().deferred);
    EXPECT_EQ(visible_names(plan), V({"Read", "List", "Search"}));
  }
  // Write targets are trimmed; blank entries and values that are not text are dropped.
  EXPECT_EQ(plan_for("team", Json{{"allowedWriteTargets", {" manuscripts://current ", " ", 3}}})
                .allowed_write_targets,
            V({"manuscripts://current"}));
}

// Builds a store with the single session "s1", the id that the tests below ask for.
store::AppStore store_with_session(const Json& metadata) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  session.metadata = metadata;
  // Archived on purpose: the builders must still find the session and apply its restrictions.
  session.archived = true;
  store.chat_sessions.push_back(session);
  return store;
}

TEST(ToolRegistryPlan, SessionBuildersReadTheSessionMetadata) {
  const store::AppStore store = store_with_session(Json{{"allowedTools", {"Read"}}, {"taskIntent", "voice"}});
  const ToolRegistryPlan plan = build_tool_registry_plan_for_session(store, "team", "s1");
  EXPECT_EQ(plan.internal_tools, V({"resource"}));
  // An unknown session id is not an error. The plan is built as if there were no metadata, which
  // means the full pack.
  EXPECT_EQ(build_tool_registry_plan_for_session(store, "team", "other").internal_tools,
            V({"shell", "resource", "workflow"}));
  EXPECT_EQ(build_tool_registry_plan_for_session(store, "team", std::nullopt).fingerprint,
            plan_for("team", Json()).fingerprint);

  // The first store cannot show the intent, because a session limited to "resource" has no direct
  // actions. This one carries the intent alone.
  const store::AppStore intent_store = store_with_session(Json{{"taskIntent", "voice"}});
  const V intent_names = direct_names(build_tool_registry_plan_for_session(intent_store, "team", "s1"));
  ASSERT_FALSE(intent_names.empty());
  EXPECT_EQ(intent_names.front(), "voice.speech");
}

// For a session with a member skill, the active skills count only while the overlay is on. Turned
// off, the additions of "video-director" vanish and the list starts with "web.fetch" again,
// although the session metadata is unchanged.
TEST(ToolRegistryPlan, MemberOverlayOffDetachesMemberSkillKeys) {
  const Json metadata = {{"memberSkillRef", "advisor-1"},
                         {"activeSkills", {"video-director"}},
                         {"allowedActionFamilies", {"memory"}}};
  store::AppStore store = store_with_session(metadata);
  const V with_overlay = direct_names(build_tool_registry_plan_for_session(store, "knowledge", "s1"));
  EXPECT_EQ(with_overlay.front(), "assets.get");  // the video-director additions

  // Either setting is enough to turn the overlay off: the top-level key or the feature flag. Each
  // is tried alone.
  for (const Json& settings :
       {Json{{"memberRuntimeOverlay", false}}, Json{{"featureFlags", {{"member_runtime_overlay_enabled", false}}}}}) {
    store.settings = settings;
    const V detached = direct_names(build_tool_registry_plan_for_session(store, "knowledge", "s1"));
    EXPECT_EQ(detached.front(), "web.fetch") << settings.dump();
  }
}

TEST(ToolRegistryPlan, StoreLockEntryReportsADamagedLock) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store_with_session(Json{{"allowedTools", {"shell"}}}));
  auto plan = build_tool_registry_plan_under_store_lock(state, "team", "s1", nullptr);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->internal_tools, V({"shell"}));
  // An exception that leaves a store change marks the lock as damaged, and it still reaches the
  // caller. The lambda only throws, so its return type has to be written out; otherwise it would
  // be void.
  EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The same call that worked above now returns an error instead of a plan. It does not throw, so
  // callers must test the result.
  auto refused = build_tool_registry_plan_under_store_lock(state, "team", "s1", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "状态锁已损坏");
}

// The chosen actions are kept for inputs seen lately: every input the choice reads must
// tell two plans apart, and a plan built again, after others, equals its first build.
TEST(ToolRegistryPlan, APlanBuiltAgainEqualsItsFirstBuild) {
  struct Case {
    std::string_view mode;
    Json metadata;
    // An index into the table below. Inserting a case in the middle shifts the later ones, so
    // these indexes and the 13 skipped in the loop must be adjusted with it.
    std::size_t differs_from;  // an earlier case that differs by one input only
  };
  const Json memory_only{{"directActionFamilies", {"memory"}}};
  // Takes the base by value, so each case gets its own copy and memory_only stays as it is.
  auto with = [](Json base, std::string_view key, Json value) {
    base[std::string(key)] = std::move(value);
    return base;
  };
  const std::vector<Case> cases = {
      {"team", Json(), 0},
      {"team", memory_only, 0},
      {"knowledge", memory_only, 1},
      {"team", with(memory_only, "taskIntent", "image"), 1},
      {"team", with(memory_only, "maxDirectActions", 2), 1},
      {"team", with(memory_only, "teamEscalation", "disabled"), 1},
      {"team", with(memory_only, "activeSkills", {"video-director"}), 1},
      {"team", with(memory_only, "sessionSkillState", {{"active", {{{"skillName", "video-director"}}}}}), 1},
      {"team", with(memory_only, "explicitAssetRefs", {{{"assetId", "a1"}}}), 1},
      {"team", with(memory_only, "allowedTools", {"shell", "resource"}), 1},
      {"team", Json{{"allowedActionFamilies", {"memory"}}}, 0},
      {"team", Json{{"allowedAppCliActions", {"memory.list"}}}, 0},
      {"team", Json{{"allowedOperateActions", {"memory.search"}}}, 0},
      {"team", Json{{"executionProfile", "artifact-authoring"}}, 0},
      {"team", Json{{"executionProfile", "artifact-authoring"}, {"artifactType", "manuscript"}}, 13},
  };
  // Collects the parts that depend on the choice of tools and actions. The fingerprint is left out
  // and compared separately, because it also covers metadata and could differ between two cases
  // whose choices were wrongly shared.
  auto choice = [](const ToolRegistryPlan& plan) {
    return std::tuple(visible_names(plan), direct_names(plan), deferred_names(plan),
                      plan.deferred_action_namespaces);
  };
  std::vector<ToolRegistryPlan> first;
  for (const Case& c : cases) first.push_back(plan_for(c.mode, c.metadata));
  for (std::size_t i = 1; i < cases.size(); ++i) {
    if (i == 13) continue;  // the profile alone changes nothing
    EXPECT_NE(choice(first[i]), choice(first[cases[i].differs_from])) << "case " << i;
  }
  // Twice over, newest first: more cases than are kept, so some are chosen again and
  // some come from what was kept.
  for (int pass = 0; pass < 2; ++pass) {
    // Counts down with an unsigned index: the test happens before the decrement, so the body runs
    // for 14 down to 0 and then stops.
    for (std::size_t i = cases.size(); i-- > 0;) {
      const ToolRegistryPlan again = plan_for(cases[i].mode, cases[i].metadata);
      EXPECT_EQ(choice(again), choice(first[i])) << "case " << i;
      EXPECT_EQ(again.fingerprint, first[i].fingerprint) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace vantor::tools
