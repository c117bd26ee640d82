/*
 * Resolves request payloads and optional session ids to one knowledge scope each, and checks how
 * paths inside a scope are cleaned and joined. The resolution tests fill a fresh KnowledgeWorld
 * with records, parse a payload with read_knowledge_search_request and hand world.state to the
 * resolver. The large table compares outcomes as text from scope_summary, so successes and
 * failures share one assertion. The path test needs no world, because it works on plain strings
 * and a path.
 */
#include "knowledge_index/query/scope.h"

#include <gtest/gtest.h>

#include "knowledge_world.h"

namespace vantor::knowledge_index::query {
namespace {

using testing_world::KnowledgeWorld;

// Who a resolved scope belongs to, or the error, as one comparable text.
std::string scope_summary(const Result<KnowledgeScope>& scope) {
  if (!scope) return "error: " + scope.error().message();
  // An empty optional prints as "-", so a plain workspace scope reads "workspace source=-
  // member=-/-".
  return std::string(scope_kind_label(scope->kind)) + " source=" + scope->source_id.value_or("-") +
         " member=" + scope->member_id.value_or("-") + "/" + scope->member_name.value_or("-");
}

TEST(KnowledgeScopeResolution, FollowsPayloadThenSessionThenSourceThenWorkspace) {
  KnowledgeWorld world;
  const auto docs = world.home.root() / "docs";
  std::filesystem::create_directories(docs);
  world.add_advisor("adv-1", "Ada", "en");
  world.add_advisor("adv-2", "Bo");
  world.add_source("src-1", "Docs", docs);
  world.add_member("m-adv", "Helper", "", Json{{"advisorId", "adv-2"}});
  world.add_member("m-src", "Reader", "", Json{{"sourceId", "src-1"}});
  world.add_member("m-prefixed", "Prefixed", "", Json{{"sourceId", "advisor:adv-1"}});
  // The prefix with nothing after it still means an advisor, one with an empty id, so its row
  // expects an error that ends in a blank id.
  world.add_member("m-empty-advisor", "Nobody", "", Json{{"sourceId", "advisor:"}});
  // Without metadata the third argument can bind the member: here it equals an advisor's id. The
  // next member has "other" there, which matches no advisor, and is bound because its name equals
  // that of adv-2.
  world.add_member("m-role", "Someone", "adv-1", std::nullopt);
  world.add_member("m-name", "Bo", "other", std::nullopt);
  // The extra "//./" must be normalised away before this path can equal the root of src-1.
  world.add_member("m-root", "Rooted", "", Json{{"knowledgeRootPath", docs.string() + "//./"}});
  // No session is added for conv-unbound. Its row passes that id as the session and still reaches
  // this member, through the last argument.
  world.add_member("m-unbound", "Lost", "", Json::object(), "conv-unbound");
  world.add_session("s-advisor", Json{{"advisorId", "adv-1"}});
  world.add_session("s-member", Json{{"collabMemberId", "m-src"}});
  world.add_session("s-gone-member", Json{{"memberId", "m-gone"}});
  world.add_session("s-gone-advisor", Json{{"advisorId", "adv-gone"}});
  // One advisor in advisorIds does not bind a session whose contextType is advisor-discussion; the
  // next session shows that contextId does. Without that contextType a single entry binds, as
  // s-spaced shows, while two entries are ambiguous and bind nothing.
  world.add_session("s-discussion", Json{{"contextType", "advisor-discussion"}, {"advisorIds", {"adv-1"}}});
  world.add_session("s-context", Json{{"contextType", "advisor-discussion"}, {"contextId", "adv-2"}});
  world.add_session("s-two", Json{{"advisorIds", {"adv-1", "adv-2"}}});
  // The leading space is kept in the lookup, so the expected error has two spaces before adv-1.
  world.add_session("s-spaced", Json{{"advisorIds", {" adv-1"}}});

  struct Case {
    std::optional<std::string> session;
    Json payload;
    std::string expected;
  };
  const std::string required = "error: " + std::string(kScopeRequired);
  // Rows with competing hints fix the precedence. Payload advisorId beats memberId, and session
  // s-advisor beats payload sourceId. A binding that names a missing record is an error and does
  // not fall through: s-gone-member fails even though its payload offers the valid src-1. An
  // unknown session is ignored, so s-unknown with a pattern ends at the workspace.
  const Case cases[] = {
      {std::nullopt, {{"advisorId", "adv-1"}, {"memberId", "m-src"}}, "advisor source=advisor:adv-1 member=-/-"},
      {"s-advisor", {{"sourceId", "src-1"}}, "advisor source=advisor:adv-1 member=-/-"},
      {std::nullopt, {{"sourceId", "src-1"}}, "document-source source=src-1 member=-/-"},
      {std::nullopt, {{"path", "notes"}}, "workspace source=- member=-/-"},
      {std::nullopt, Json::object(), required},
      {std::nullopt, {{"sourceId", "  "}}, required},
      {std::nullopt, {{"memberId", "m-adv"}}, "advisor source=advisor:adv-2 member=m-adv/Helper"},
      {std::nullopt, {{"collabMemberId", "m-src"}}, "document-source source=src-1 member=m-src/Reader"},
      {std::nullopt, {{"memberId", "m-prefixed"}}, "advisor source=advisor:adv-1 member=m-prefixed/Prefixed"},
      {std::nullopt, {{"memberId", "m-empty-advisor"}}, "error: advisor not found: "},
      {std::nullopt, {{"memberId", "m-role"}}, "advisor source=advisor:adv-1 member=m-role/Someone"},
      {std::nullopt, {{"memberId", "m-name"}}, "advisor source=advisor:adv-2 member=m-name/Bo"},
      {std::nullopt, {{"memberId", "m-root"}}, "document-source source=src-1 member=m-root/Rooted"},
      {std::nullopt, {{"memberId", "m-gone"}}, "error: collaboration member not found: m-gone"},
      {"s-member", Json::object(), "document-source source=src-1 member=m-src/Reader"},
      {"s-gone-member", {{"sourceId", "src-1"}}, "error: collaboration member not found: m-gone"},
      {"conv-unbound", {{"path", "x"}},
       "error: collaboration member m-unbound is not bound to a knowledge source; set metadata.advisorId or "
       "metadata.sourceId"},
      {"s-gone-advisor", {{"path", "x"}}, "error: advisor not found: adv-gone"},
      {"s-discussion", Json::object(), required},
      {"s-context", Json::object(), "advisor source=advisor:adv-2 member=-/-"},
      {"s-two", Json::object(), required},
      {"s-spaced", Json::object(), "error: advisor not found:  adv-1"},
      {"s-unknown", {{"pattern", "*.md"}}, "workspace source=- member=-/-"},
      {std::nullopt, {{"sourceId", "src-missing"}}, "error: registered document source not found"},
      {std::nullopt, {{"rootPath", docs.string() + "/./"}}, "document-source source=src-1 member=-/-"},
  };
  for (const auto& c : cases) {
    auto scope = resolve_scope(world.state, c.session, read_knowledge_search_request(c.payload));
    // The session and payload are printed on failure because all rows share this one assertion.
    EXPECT_EQ(scope_summary(scope), c.expected) << c.session.value_or("-") << " " << c.payload.dump();
  }
}

TEST(KnowledgeScopeResolution, AdvisorScopeFillsLanguageAndCreatesTheFolder) {
  KnowledgeWorld world;
  world.add_advisor("adv-1", "Ada", "en");
  auto scope = advisor_scope(world.state, "adv-1", "m1", "Helper");
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_TRUE(std::filesystem::is_directory(scope->root));
  EXPECT_EQ(scope->advisor_name, "Ada");
  EXPECT_EQ(scope->language, "en");
  EXPECT_EQ(scope->language_detection_status, "detected");
  // An advisor scope takes its source name from the advisor.
  EXPECT_EQ(scope->source_name, "Ada");

  Json fields = Json::object();
  write_scope_fields(fields, *scope);
  // The count pins the set of written keys, so adding or dropping a field fails here.
  EXPECT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields["rootPath"], scope->root.string());
  EXPECT_EQ(fields["memberName"], "Helper");

  auto workspace = resolve_scope(world.state, std::nullopt, read_knowledge_search_request(Json{{"path", "a"}}));
  ASSERT_TRUE(workspace) << workspace.error();
  // The path "a" only selects the workspace scope; it does not become part of the root.
  EXPECT_EQ(workspace->root, world.workspace() / "knowledge");
}

TEST(KnowledgeScopeResolution, SourceWhoseRootVanishedFails) {
  KnowledgeWorld world;
  // The source is registered with a root that the test never creates.
  world.add_source("src-1", "Docs", world.home.root() / "gone");
  auto scope = resolve_scope(world.state, std::nullopt, read_knowledge_search_request(Json{{"sourceId", "src-1"}}));
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error().message(), "document source root does not exist: " + (world.home.root() / "gone").string());
}

TEST(KnowledgeScopePaths, NormaliseAndJoinBelowTheRoot) {
  using enum KnowledgeScopeKind;
  struct Case {
    KnowledgeScopeKind kind;
    const char* input;
    const char* expected;
  };
  // Only the workspace kind drops a leading slash or "knowledge/" prefix, and the prefix is
  // case-sensitive. For example " knowledge " is trimmed and then becomes empty, which stands for
  // the root. An advisor path keeps its slash, so the join below would refuse it as absolute.
  const Case normalised[] = {
      {workspace, "knowledge/notes/a.md", "notes/a.md"}, {workspace, "/notes/a.md", "notes/a.md"},
      {workspace, "notes\\a.md", "notes/a.md"},          {workspace, " knowledge ", ""},
      {workspace, "knowledge/", ""},                     {workspace, "Knowledge/a", "Knowledge/a"},
      {advisor, "/notes/a.md", "/notes/a.md"},           {document_source, " a\\b ", "a/b"},
  };
  for (const auto& c : normalised) EXPECT_EQ(normalize_scope_relative_path(c.kind, c.input), c.expected) << c.input;

  const std::filesystem::path root = "/k/root";
  struct Join {
    const char* relative;
    std::string expected;
  };
  // Any ".." is refused, even in "notes/../x", which would still end below the root.
  const Join joins[] = {
      {"./notes/a.md", "/k/root/notes/a.md"},
      {"", "/k/root"},
      {"/notes/a.md", "error: absolute paths are not allowed"},
      {"notes/../x", "error: parent directory traversal is not allowed"},
  };
  for (const auto& j : joins) {
    auto joined = resolve_relative_path(root, j.relative);
    EXPECT_EQ(joined ? joined->string() : "error: " + joined.error().message(), j.expected) << j.relative;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::query
