/*
 * Exercises how the executor picks a folder and kind for a new authoring project, has the package
 * created through "manuscripts:create-file" and binds it to the chat session. Session metadata
 * yields a preference, a folder and a kind, which fills in what the arguments leave open. Binding
 * follows a successful creation: it writes paths, kind and title into the metadata and emits one
 * checkpoint event, so a later preference lookup finds the project as its target. The tests set
 * metadata through the store, run the action, then read metadata, events and recorded calls back.
 * Where the creation is refused, metadata and events must stay as they were.
 */
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "helpers/manuscript_package_paths.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/authoring_target.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/executor/executor_test_support.h"
#include "workspace/workspace.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

TEST(AuthoringProjectKindTest, KindFromValueAndFromTargetPath) {
  // Words are matched without regard to case or surrounding blanks, so " RichPost " gives post.
  // Unknown, empty and absent values all give `none` rather than an error, which leaves the choice
  // to the caller.
  const std::pair<std::optional<std::string_view>, AuthoringProjectKind> values[] = {
      {"post", AuthoringProjectKind::post},       {" RichPost ", AuthoringProjectKind::post},
      {"XiaoHongShu", AuthoringProjectKind::post}, {"WeChat", AuthoringProjectKind::article},
      {"longform", AuthoringProjectKind::article}, {"wechat_official_account", AuthoringProjectKind::article},
      {"Article", AuthoringProjectKind::article}, {"video", AuthoringProjectKind::none},
      {"", AuthoringProjectKind::none},            {std::nullopt, AuthoringProjectKind::none},
  };
  for (const auto& [text, kind] : values) EXPECT_EQ(authoring_project_kind_from_value(text), kind) << text.value_or("<none>");

  // The last part of the path decides: an extension there means a file and gives `none`. In
  // "v1.2/pkg" the dot belongs to a folder and does not count, and the closing slash of "pkg/" is
  // ignored.
  const std::pair<std::string_view, AuthoringProjectKind> paths[] = {
      {"drafts/pkg", AuthoringProjectKind::post}, {"pkg/", AuthoringProjectKind::post},
      {"drafts/a.md", AuthoringProjectKind::none}, {"v1.2/pkg", AuthoringProjectKind::post},
      {"drafts\\a.txt", AuthoringProjectKind::none},
  };
  for (const auto& [path, kind] : paths) EXPECT_EQ(authoring_project_kind_from_target_path(path), kind) << path;
  // `none` is written as "post", so the name alone does not tell the two apart.
  EXPECT_EQ(authoring_project_kind_name(AuthoringProjectKind::none), "post");
  EXPECT_EQ(authoring_project_kind_name(AuthoringProjectKind::article), "article");
}

class AuthoringTargetTest : public AppCliFixture {
 protected:
  AuthoringTargetTest() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) { store.active_space_id = "default"; }));
    // Joins parent and name the way the tests expect paths: "" and "T-1" give "T-1", "wx" and
    // "T-1" give "wx/T-1". It makes no folder on disk, so a package created through it does not
    // occupy its path.
    answers["manuscripts:create-file"] = [](const Json& payload) -> Result<Json> {
      return Json{{"success", true}, {"path", payload["parentPath"].get<std::string>().empty()
                                                  ? payload["name"].get<std::string>()
                                                  : payload["parentPath"].get<std::string>() + "/" +
                                                        payload["name"].get<std::string>()}};
    };
  }

  Json session_metadata() {
    // Both dereferences are unchecked: call this only while the store can be read and the session
    // has metadata, so not after the store lock has been broken.
    return *persistence::with_store(state, [](const store::AppStore& store) { return *store.chat_sessions.front().metadata; });
  }
};

TEST_F(AuthoringTargetTest, PreferenceFollowsTargetThenBoundPackageThenCreationHints) {
  struct Case {
    const char* name;
    Json metadata;
    std::optional<AuthoringTargetPreference> expected;
  };
  using K = AuthoringProjectKind;
  // The folder is the parent of the project path, so "drafts/spring-42" gives "drafts". The
  // content path only has to be non-blank, which is why "x" will do.
  const Json target{{"currentAuthoringProjectPath", "drafts/spring-42"}, {"currentAuthoringContentPath", "x"}};
  // An absent folder means no opinion, while "" means the top level, as for project path "pkg". A
  // bound file gives a kind but no folder, and its kind is matched more strictly than elsewhere:
  // "Article" with a capital is not accepted. Creation hints count only with the intent
  // "manuscript_creation"; their folder is saveSubdir, or "wander" from the context type. An
  // intent at the top, here "chat", hides the one inside taskHints.
  const Case cases[] = {
      {"no context", Json::object(), std::nullopt},
      {"target", target, AuthoringTargetPreference{"drafts", K::post}},
      {"target longform", merge_payload(target, {{"currentAuthoringProjectKind", "longform"}}),
       AuthoringTargetPreference{"drafts", K::article}},
      {"target unknown kind", merge_payload(target, {{"currentAuthoringProjectKind", "video"}}),
       AuthoringTargetPreference{"drafts", K::post}},
      {"target top level", {{"currentAuthoringProjectPath", "pkg"}, {"currentAuthoringContentPath", "pkg/content.md"}},
       AuthoringTargetPreference{"", K::post}},
      {"blank content path", {{"currentAuthoringProjectPath", "drafts/a"}, {"currentAuthoringContentPath", " "}}, std::nullopt},
      {"bound longform", {{"associatedFilePath", "a"}, {"draftType", "article"}}, AuthoringTargetPreference{std::nullopt, K::article}},
      {"bound Article is not longform", {{"associatedPackageFilePath", "a"}, {"associatedPackageKind", "Article"}}, std::nullopt},
      {"hints", {{"intent", "manuscript_creation"}, {"saveSubdir", "wx"}, {"platform", "wechat_official_account"}},
       AuthoringTargetPreference{"wx", K::article}},
      {"task hints", {{"taskHints", {{"intent", "manuscript_creation"}, {"saveSubdir", "sub"}, {"platform", "x"}}}},
       AuthoringTargetPreference{"sub", K::post}},
      {"wander", {{"intent", "manuscript_creation"}, {"contextType", "wander"}}, AuthoringTargetPreference{"wander", K::post}},
      {"no folder", {{"intent", "manuscript_creation"}}, AuthoringTargetPreference{std::nullopt, K::post}},
      {"top intent wins", {{"intent", "chat"}, {"taskHints", {{"intent", "manuscript_creation"}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Replaces the metadata whole, so no key of an earlier row can influence this one.
    set_metadata(c.metadata);
    const auto preference = executor().current_authoring_target_preference();
    // Presence must agree before the values are read. Past this check, a row that expects no
    // preference has nothing left to compare.
    ASSERT_EQ(preference.has_value(), c.expected.has_value()) << c.name;
    if (!preference) continue;
    EXPECT_EQ(preference->folder, c.expected->folder) << c.name;
    EXPECT_EQ(preference->kind, c.expected->kind) << c.name;
  }
  EXPECT_FALSE(executor(std::nullopt).current_authoring_target_preference());
}

TEST_F(AuthoringTargetTest, CreatesABoundPostAtTheTopWithoutContext) {
  auto answer = executor().handle_manuscript_create_project(CliArgs{}, Json{{"title", "  Spring notes  "}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = (*answer)["projectId"];
  // The id is the trimmed title, a hyphen and a part that changes from run to run. Only its start
  // can be compared with a literal, and the expected values below are built from the id itself.
  ASSERT_TRUE(id.starts_with("Spring notes-")) << id;
  // With no parent folder, path, project path and id are the same text, and content and entry path
  // both name content.md inside the package. The answer is compared whole, so an additional key
  // would fail as well.
  EXPECT_EQ(*answer, (Json{{"success", true}, {"path", id}, {"projectPath", id}, {"contentPath", id + "/content.md"},
                           {"entryPath", id + "/content.md"}, {"projectId", id}, {"title", "Spring notes"}, {"kind", "post"}}));
  ASSERT_EQ(calls().size(), 1u);
  // Neither the arguments nor the empty metadata name a folder or kind, hence the top level and
  // post.
  EXPECT_EQ(calls()[0].payload, (Json{{"parentPath", ""}, {"name", id}, {"kind", "post"}, {"title", "Spring notes"}, {"content", ""}}));

  const Json metadata = session_metadata();
  EXPECT_EQ(metadata["currentAuthoringProjectPath"], id);
  EXPECT_EQ(metadata["currentAuthoringContentPath"], id + "/content.md");
  EXPECT_EQ(metadata["currentAuthoringEntryPath"], id + "/content.md");
  EXPECT_EQ(metadata["currentAuthoringProjectKind"], "post");
  EXPECT_EQ(metadata["currentAuthoringTitle"], "Spring notes");
  const auto checkpoints = executor::executor_test::runtime_payloads_of(events, "runtime:checkpoint");
  // One binding gives one checkpoint. Its payload repeats the five values written to the metadata
  // under shorter keys, so the two sets have to stay in step.
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["checkpointType"], "chat.authoring_target_bound");
  EXPECT_EQ(checkpoints[0]["summary"], "authoring target bound");
  EXPECT_EQ(checkpoints[0]["payload"], (Json{{"projectPath", id}, {"contentPath", id + "/content.md"},
                                             {"entryPath", id + "/content.md"}, {"kind", "post"}, {"title", "Spring notes"}}));
}

TEST_F(AuthoringTargetTest, KindAndFolderComeFromArgumentsElseThePreference) {
  struct Case {
    Json metadata;
    CliArgs args;
    Json payload;
    const char* parent;
    const char* kind;
  };
  const Json hints{{"intent", "manuscript_creation"}, {"saveSubdir", "wx"}, {"platform", "wechat_official_account"}};
  // Folder and kind are settled separately. A parent of "./" names no folder and an unknown kind
  // such as "video" names no kind, so each falls back on the hints, "wx" and article; the parent
  // a\b/ is normalized to a/b. In the fifth row the bound target would give folder "d", but
  // --parent-path puts "x" in its place while the article kind stays. The title there is the
  // positional word, whereas in the last row --title beats the word "pos".
  const Case cases[] = {
      {hints, CliArgs{}, {{"title", "T"}}, "wx", "article"},
      {hints, CliArgs{}, {{"title", "T"}, {"parent", "./"}}, "wx", "article"},
      {hints, CliArgs{}, {{"title", "T"}, {"kind", "XiaoHongShu"}, {"parentPath", "a\\b/"}}, "a/b", "post"},
      {hints, CliArgs{}, {{"title", "T"}, {"kind", "video"}}, "wx", "article"},
      {{{"currentAuthoringProjectPath", "d/p"}, {"currentAuthoringContentPath", "d/p/content.md"},
        {"currentAuthoringProjectKind", "longform"}},
       CliArgs{{"T"}, {{"parent-path", "x"}}}, Json::object(), "x", "article"},
      {Json::object(), CliArgs{{"pos"}, {{"title", "T"}, {"kind", "WeChat"}}}, Json::object(), "", "article"},
  };
  for (const Case& c : cases) {
    // Needed before each run, not only for rows that differ: a successful creation binds its
    // project to the session, and that target would steer the next row.
    set_metadata(c.metadata);
    sent.clear();
    auto answer = executor().handle_manuscript_create_project(c.args, c.payload);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].payload["parentPath"], c.parent) << c.payload;
    EXPECT_EQ(calls()[0].payload["kind"], c.kind) << c.payload;
    EXPECT_EQ(calls()[0].payload["title"], "T") << c.payload;
    EXPECT_EQ((*answer)["kind"], c.kind);
  }
}

TEST_F(AuthoringTargetTest, FailuresLeaveTheSessionUnbound) {
  // No title: nothing is created.
  for (const Json& payload : {Json::object(), Json{{"title", "   "}}}) {
    // The option title is blank too, so neither source yields a title, whether the payload lacks
    // the key or holds only blanks.
    auto answer = executor().handle_manuscript_create_project(CliArgs{{}, {{"title", " "}}}, payload);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "manuscripts create-project requires --title");
  }
  // A field of the wrong kind, or one the action does not take, is named.
  for (const auto& [payload, text] :
       {std::pair{Json{{"title", 5}}, "请求参数 `title` 应为文本"}}) {
    // The number 5 is not converted to text; the call fails with a message naming the parameter.
    auto answer = executor().handle_manuscript_create_project(CliArgs{}, payload);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), text);
  }
  // Title and type are checked ahead of the channel, so none of these failures has sent anything.
  EXPECT_TRUE(calls().empty());

  answers["manuscripts:create-file"] = [](const Json&) -> Result<Json> { return fail("Path is outside manuscripts root"); };
  auto refused = executor().handle_manuscript_create_project(CliArgs{}, Json{{"title", "T"}});
  ASSERT_FALSE(refused);
  // The channel's error text is passed on unchanged. Binding comes after the creation, so a
  // refusal leaves neither metadata nor a checkpoint behind.
  EXPECT_EQ(refused.error().message(), "Path is outside manuscripts root");
  EXPECT_EQ(session_metadata(), Json::object());
  EXPECT_TRUE(events.events().empty());

  // Without a session the package is made and answered, but nothing is bound.
  answers["manuscripts:create-file"] = [](const Json&) -> Result<Json> { return Json{{"success", false}}; };
  auto unbound = executor(std::nullopt).handle_manuscript_create_project(CliArgs{}, Json{{"title", "T"}});
  ASSERT_TRUE(unbound) << unbound.error();
  // Only a failed Result counts as an error here: a "success" of false is handed on as it is. The
  // channel named no path, and the answer's path is then the project id, as there is no parent
  // folder.
  EXPECT_EQ((*unbound)["success"], false);
  EXPECT_EQ((*unbound)["path"], (*unbound)["projectId"]);
  EXPECT_EQ(session_metadata(), Json::object());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(AuthoringTargetTest, ABrokenStoreLockLeavesTheNewPackageUnbound) {
  ASSERT_TRUE(workspace::workspace_root(state));  // the workspace folder is known before the lock breaks
  // An exception thrown inside `with` leaves the store lock broken, which is the state the rest of
  // this test needs.
  EXPECT_THROW((void)state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"), std::runtime_error);
  auto answer = executor().handle_manuscript_create_project(CliArgs{}, Json{{"title", "T"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "状态锁已损坏");
  // The package had already been requested when binding met the broken lock. The caller gets the
  // lock error, and no checkpoint announces a binding that did not happen.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(events.events().empty());
  // With the store unreadable no target can be found, so this action reports a missing project and
  // not the lock.
  auto write = executor().handle_manuscript_write_current(Json{{"content", "x"}});
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "manuscripts write-current requires an active authoring project");
}

TEST_F(AuthoringTargetTest, BindingReplacesMetadataThatIsNoObject) {
  set_metadata(Json::array({1, 2}));
  auto answer = executor().handle_manuscript_create_project(CliArgs{}, Json{{"title", "T"}, {"kind", "article"}});
  ASSERT_TRUE(answer) << answer.error();
  const Json metadata = session_metadata();
  // An array cannot hold named keys, so binding starts a new object. Five members means exactly
  // the binding's own keys, with nothing left of [1, 2].
  EXPECT_EQ(metadata.size(), 5u);
  EXPECT_EQ(metadata["currentAuthoringProjectKind"], "article");
  const auto updated = persistence::with_store(state, [](const store::AppStore& store) { return store.chat_sessions.front().updated_at; });
  EXPECT_FALSE(updated->empty());
}

TEST_F(AuthoringTargetTest, ProjectsCreatedInOneMillisecondNeverShareAPath) {
  std::set<std::string> paths;
  // Calls in a tight loop can fall into the same millisecond. The channel leaves nothing on disk
  // for them, so names have to differ even when no existing folder shows that one is taken.
  for (int i = 0; i < 20; ++i) {
    auto answer = executor().handle_manuscript_create_project(CliArgs{}, Json{{"title", "Same"}});
    ASSERT_TRUE(answer) << answer.error();
    paths.insert((*answer)["projectPath"].get<std::string>());
  }
  EXPECT_EQ(paths.size(), 20u);

  // A package already at the path (made by another process, or before a clock step) is
  // never reused: every name the next seconds could give is taken.
  auto manuscripts = helpers::resolve_manuscript_path(state, "");
  ASSERT_TRUE(manuscripts) << manuscripts.error();
  const std::int64_t from = now_ms();
  // Occupies the 3000 names Taken-<ms> from now on, in the folder "d" that the call will use. The
  // name must be chosen within those three seconds; later than that it would be free and would get
  // no suffix.
  for (std::int64_t ms = from; ms < from + 3000; ++ms) {
    std::filesystem::create_directories(*manuscripts / "d" / ("Taken-" + std::to_string(ms)));
  }
  auto answer = executor().handle_manuscript_create_project(CliArgs{}, Json{{"title", "Taken"}, {"parent", "d"}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = (*answer)["projectId"];
  // The first choice, Taken-<ms>, exists already, so the next candidate with "-2" is used.
  EXPECT_TRUE(id.ends_with("-2")) << id;
  // The id carries the suffix but not the folder; "d/" is put in front only when paths are formed.
  EXPECT_EQ(calls().back().payload["name"], id);
  EXPECT_EQ((*answer)["contentPath"], "d/" + id + "/content.md");
}

}  // namespace
}  // namespace vantor::tools::app_cli
