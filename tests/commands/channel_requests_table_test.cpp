// Every channel reads its request as the callers outside this repository send it, driven
// through the real program: each documented payload form is served with the answer its
// channel gives, a key the channel does not take beside a valid payload changes nothing,
// and a value of the wrong kind gets the channel's own answer (its refusal, or the
// default a missing value takes).
//
// The table holds a row per channel the program serves: the program is asked about every
// name its sources spell, so a new channel fails this test until it has a row.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "platform/desktop_test_support.h"
#include "support/channel_names.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The root is fixed when the test is compiled: the build must define VANTOR_SOURCE_DIR as a text a
// path can be made from. `testing::candidate_channel_names` is given it when the test runs, so the
// source tree must still stand at that place on the machine that runs the test, not just on the
// one that built it.
const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

// The refusal `kestrix:orchestration-create-run` gives in the five forms that do not confirm: the
// text "true", the number 1, the text "true" inside "metadata", a "metadata" that is itself a
// text, and no key at all. The answer is compared with it whole, so one changed character fails
// all five. The rows wrap it in std::string because a string_view does not convert to one by
// itself. `team-runtime:guide-create` has a longer text of its own, so the two are changed
// separately.
constexpr std::string_view kTeamPlanNotConfirmed =
    "创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再传入 userConfirmedTeamPlan=true。";

// What a channel answers to one payload: served (with, when given, members the answer
// holds, or the whole answer when it is no object), or refused with a text.
struct Expect {
  // Chooses which member of the answer `mismatch` looks at: "ok" when true, "error" when false. A
  // refusal worded for the user, as `user_refusal` builds it, still counts as served, because its
  // {"success": false, "error": ...} lies inside "ok". A row that used `refused` for such a
  // channel would fail even with the right text.
  bool served = true;
  // Null here means that no value is asked for, so it cannot stand for "the answer is null":
  // `served(nullptr)` and `served()` are the same expectation. A null inside an object is checked,
  // though. {"session": null} needs an answer that has a "session" member whose value is null, and
  // an answer without that member fails.
  Json holds = nullptr;
  // Read only when `served` is false, and then compared whole unless `error_is_prefix` is set. The
  // form that `opened` builds leaves it empty, since the opener's failure text it also accepts is
  // written in `mismatch` and not carried here.
  std::string error;
  // A channel that hands a folder or address to the desktop's opener: served, or refused
  // with the opener's failure on a machine without a desktop to open it with.
  bool or_cannot_open = false;
  // The refusal's text only begins with `error` (a transport's text that names a port
  // and a time).
  bool error_is_prefix = false;
};
// This helper and the three after it fill `Expect` by position, so a field added or moved in the
// struct changes what their braces mean. The fields left out at the end keep their defaults, here
// both flags false. Called with nothing, it accepts any value under "ok", which suits channels
// whose answer depends on the machine or on what earlier rows stored.
Expect served(Json holds = nullptr) { return {true, std::move(holds), {}}; }
// For a refusal whose text is the same on each run. The text is matched to the last character, so
// "cli escalation not found: " with nothing after the colon is a different expectation from the
// one that ends in "escalation-none". It tells that a missing id was read as an empty one.
Expect refused(std::string error) { return {false, nullptr, std::move(error)}; }
// Takes either outcome of a call to the desktop's opener. For `cover:open-root` that is
// {"success": true} where a desktop exists, or an error beginning with 无法打开默认应用 where none does.
// `app:open-path` uses `refused_beginning` with that same text instead, since its path does not
// exist and must not open anywhere.
Expect opened(Json holds = nullptr) { return {true, std::move(holds), {}, true}; }
Expect refused_beginning(std::string error) { return {false, nullptr, std::move(error), false, true}; }

// One payload and the answer it must get. Several forms in a row show where a channel's reading
// changes. In `advisors:download-youtube-subtitles`, a "videoCount" of 25 gives a "failCount" of
// 25, while -5 and 0 both give 1. The text "3", the fraction 1.5 and the largest 64-bit number
// each give 10, the same as a payload without the key.
struct Form {
  // Sent as it stands as the request's "payload", so any JSON kind may be written here: a bare
  // text, a number, true, null, an array or an object. The kind also decides how often the form is
  // sent: null and objects go out twice, the rest once.
  Json payload;
  // Judges both sendings of the form when there are two. It must therefore hold for the plain
  // payload and for the one with the extra key, and also for a second call after the first has
  // already changed the program's state.
  Expect expect;
};

// One channel with its payloads. A row's braces may leave out the last field, which then takes
// "ipc_invoke"; the seven rows of the chat path at the table's end name "ipc_send" there. The
// command belongs to the row and not to a form, so the forms of one channel all go the same way.
struct Row {
  // The exact name as the program's sources spell it. It must be found among those spellings and
  // stand in one row only; the first test checks both. More payloads for a channel therefore go
  // into its row's `forms`, not into a second row.
  std::string channel;
  // Driven from first to last against the same running program, so a form may count on what an
  // earlier one left. `cover:templates:save` stores switches under "tpl-switches" and the next
  // form clears them with null. `app:check-update` forces a check first, and the forms after it
  // are answered as throttled for that reason. Reordering such forms breaks them.
  std::vector<Form> forms;
  // The chat path's channels are sent ("ipc_send"); the others are invoked.
  std::string command = "ipc_invoke";
};

// A package channel asked about no package: its answer to a missing "filePath", which a
// "filePath" that is no text is too.
Row without_package(std::string channel, Expect expect) {
  // Both payloads are objects, so each goes out a second time with the extra key and a row made
  // here costs four requests. `expect` is copied into both forms, which states the rule: a
  // "filePath" of 5 must be answered just as an absent one. The command is left to its default, so
  // this helper fits invoked channels only.
  return {std::move(channel), {{Json::object(), expect}, {Json{{"filePath", 5}}, expect}}};
}
// A refusal meant for the user, answered as {"error": text, "success": false}.
Expect user_refusal(std::string text) { return served({{"success", false}, {"error", std::move(text)}}); }

// The rows. A form's payload that is an object (or null, an object without keys) is sent
// once more with a key beside it that no channel takes, and must be answered the same.
std::vector<Row> table_rows() {
  // Used in two ways below: as the whole payload for channels that take a bare id, and as the
  // value of "sessionId" for those that take keys. It is a Json value so that it fits both places.
  // The rows that use it rely on no earlier row having made a session with this id, since several
  // of them expect an empty list or a refusal.
  const Json no_such_session = "session-that-does-not-exist";
  // Rows run in this order on one program and one home, so their places matter.
  // `assistant:daemon-ipc-secret` is refused because it stands before `assistant:daemon-start`.
  // `official:auth:clear-session` follows the row that sets a session, and `auth:refresh-now`
  // later expects a signed-out account. `wander:brainstorm` needs the notes saved above it. A new
  // row goes where the state it leaves disturbs no later one. The table is built anew by each
  // call, and the free port in the `assistant:daemon-set-config` row is picked at that moment.
  return {
      // ---- Chat sessions: bare texts are the payload itself; anything else is missing.
      {"chat:create-session",
       {{"  旅行计划  ", served({{"title", "旅行计划"}})},
        {Json::object(), served({{"title", "New Chat"}})},
        {Json{{"title", "x"}}, served({{"title", "New Chat"}})},
        {"   ", served({{"title", "New Chat"}})},
        {nullptr, served({{"title", "New Chat"}})},
        {7, served({{"title", "New Chat"}})}}},
      {"chat:get-messages", {{no_such_session, served(Json::array())}, {Json::object(), served()}, {true, served()}}},
      {"chat:get-context-usage", {{no_such_session, served()}, {Json::object(), served()}, {3, served()}}},
      {"chat:delete-session",
       {{no_such_session, served({{"success", true}})}, {Json{{"sessionId", "x"}}, served({{"success", true}})}}},
      {"chat:get-sessions", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"chat:clear-messages", {{no_such_session, served({{"success", true}})}, {Json::object(), served()}}},
      {"chat:archive-session", {{no_such_session, served()}, {Json::object(), served()}}},
      {"chat:unarchive-session",
       {{no_such_session, served({{"success", false}})}, {Json::object(), served({{"success", false}})}}},
      {"chat:list-archived-sessions", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"chat:compact-context", {{no_such_session, served()}, {Json::object(), served()}}},
      // Keyed texts are read as `payload_string` reads them: another kind is missing.
      {"sessions:list",
       {{nullptr, served()},
        {Json{{"offset", 0}, {"limit", 1}}, served({{"offset", 0}})},
        {Json{{"limit", "1"}}, served()}}},
      {"sessions:get", {{Json{{"sessionId", no_such_session}}, served()}, {Json{{"sessionId", 3}}, served()}, {nullptr, served()}}},
      {"sessions:resume", {{Json{{"sessionId", no_such_session}}, served()}, {Json{{"sessionId", true}}, served()}}},
      {"sessions:get-transcript",
       {{Json{{"sessionId", no_such_session}, {"limit", 5}}, served(Json::array())},
        {Json{{"sessionId", no_such_session}, {"limit", "500"}}, served(Json::array())},
        {Json{{"sessionId", no_such_session}, {"limit", -1}}, served(Json::array())}}},
      {"sessions:get-tool-results",
       {{Json{{"sessionId", no_such_session}, {"limit", 500}}, served(Json::array())},
        {Json{{"sessionId", no_such_session}, {"limit", 1.5}}, served(Json::array())}}},
      {"sessions:fork",
       {{Json{{"sessionId", no_such_session}}, served({{"success", false}, {"error", "会话不存在"}})},
        {Json{{"sessionId", 5}}, served({{"success", false}})}}},
      {"chat:list-context-sessions",
       {{Json{{"contextType", "manuscript"}, {"contextId", "drafts/none.md"}}, served(Json::array())},
        {Json{{"contextType", "manuscript"}, {"contextId", 5}}, served()}}},
      {"chat:rename-session",
       {{Json{{"sessionId", no_such_session}, {"title", "t"}}, refused("session not found")},
        {Json{{"sessionId", no_such_session}, {"title", 5}}, refused("missing title")},
        {Json{{"sessionId", 5}, {"title", "t"}}, refused("missing sessionId")}}},
      {"chat:update-session-metadata",
       {{Json{{"sessionId", no_such_session}, {"metadata", {{"tag", "kept"}}}}, served({{"success", true}})},
        {Json{{"sessionId", Json::array({no_such_session})}, {"metadata", Json::object()}}, served({{"success", true}})}}},
      {"chat:create-context-session",
       {{Json{{"contextId", "c-1"}, {"contextType", "manuscript"}, {"title", "T"}}, served({{"title", "T"}})},
        {Json{{"contextId", "c-2"}, {"metadata", "x"}}, served({{"title", "New Chat"}})},
        {Json{{"contextId", "c-3"}, {"title", 5}}, served({{"title", "New Chat"}})}}},
      {"chat:getOrCreateContextSession",
       {{Json{{"contextId", "c-1"}, {"contextType", "manuscript"}, {"title", "Other"}},
         served({{"id", "context-session:manuscript:c-1"}, {"title", "Other"}})},
        {Json{{"contextId", "c-4"}, {"workingDirectory", 1}}, served({{"title", "New Chat"}})}}},
      {"chat:getOrCreateFileSession", {{Json{{"filePath", "notes/plan.md"}}, served({{"title", "plan"}})}}},
      {"chat:create-diagnostics-session",
       {{Json{{"contextType", "job"}, {"contextId", nullptr}, {"title", nullptr}}, served({{"id", "context-session:job:developer-diagnostics"}})},
        {Json{{"contextType", "job"}, {"contextId", 1}}, served({{"id", "context-session:job:developer-diagnostics"}})}}},
      {"wander:list-history", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"wander:delete-history", {{"nothing-here", served({{"success", true}})}, {Json{{"id", "x"}}, served({{"success", true}})}}},
      // ---- Memory.
      {"memory:list", {{nullptr, served()}, {Json::object(), served()}, {Json{{"limit", 10}}, served()}}},
      {"memory:archived", {{nullptr, served(Json::array())}}},
      {"memory:history", {{nullptr, served(Json::array())}}},
      {"memory:maintenance-status", {{nullptr, served()}}},
      {"memory:add",
       {{Json{{"content", "用户喜欢短句"}, {"type", "preference"}}, served({{"content", "用户喜欢短句"}, {"type", "preference"}})},
        {Json{{"content", "用户喜欢长句"}, {"type", 5}}, served({{"content", "用户喜欢长句"}, {"type", "general"}})}}},
      {"memory:search", {{Json{{"query", "短句"}}, served()}, {Json{{"query", 5}}, served()}}},
      {"memory:recall", {{Json{{"query", "短句"}}, served({{"query", "短句"}})}, {Json{{"query", 5}}, served()}}},
      {"memory:update",
       {{Json{{"id", "memory-none"}, {"content", "c"}}, refused("memory not found: memory-none")},
        {Json{{"id", 5}, {"memoryId", "memory-none"}}, refused("memory not found: memory-none")}}},
      {"memory:archive", {{Json{{"id", "memory-none"}}, served()}, {Json{{"id", 5}}, served()}}},
      {"memory:rebuild-index", {{nullptr, served({{"success", true}})}}},
      {"memory:diagnostics", {{nullptr, served()}}},
      {"memory:delete",
       {{"memory-none", served({{"success", true}})}, {Json{{"id", "memory-none"}}, served({{"success", true}})}}},
      // ---- Team plan confirmation: only the JSON true confirms.
      {"kestrix:orchestration-create-run",
       {{Json{{"goal", "写一篇游记"}, {"userConfirmedTeamPlan", "true"}}, refused(std::string(kTeamPlanNotConfirmed))},
        {Json{{"goal", "写一篇游记"}, {"userConfirmedTeamPlan", 1}}, refused(std::string(kTeamPlanNotConfirmed))},
        {Json{{"goal", "写一篇游记"}, {"metadata", {{"userConfirmedTeamPlan", "true"}}}},
         refused(std::string(kTeamPlanNotConfirmed))},
        {Json{{"goal", "写一篇游记"}, {"metadata", "confirmed"}}, refused(std::string(kTeamPlanNotConfirmed))},
        {Json{{"goal", "写一篇游记"}}, refused(std::string(kTeamPlanNotConfirmed))},
        {Json{{"goal", "写一篇游记"}, {"metadata", {{"userConfirmedTeamPlan", true}}}}, served({{"success", true}})},
        {Json{{"goal", "写一篇游记"}, {"userConfirmedTeamPlan", true}}, served({{"success", true}})}}},
      // ---- Channels that take nothing: the payload is not read.
      {"llm-readiness:get-state", {{nullptr, served()}, {Json::object(), served()}, {"now", served()}}},
      {"llm-readiness:refresh", {{nullptr, served()}, {Json("now"), served()}}},
      {"indexing:get-stats",
       {{nullptr, served({{"isIndexing", false}, {"totalQueueLength", 0}})}, {Json::array(), served({{"isIndexing", false}})}}},
      {"similarity:get-knowledge-version", {{nullptr, served()}, {7, served()}}},
      {"mcp:list", {{nullptr, served()}, {Json::array(), served()}}},
      // ---- Lists and states that take no keys: the payload is not read.
      {"accounts:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"advisors:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"advisors:list-templates", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"ai-model-manager:snapshot", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"animation-elements:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"app:get-version", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"app:take-opened-files", {{nullptr, served()}, {Json::object(), served()}, {Json{{"bogus", 1}}, served()}}},
      {"app:startup-migration-status", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"archives:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"background-tasks:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"brand-workspace:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"cli-runtime:list-environments", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"cover:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"cover:templates:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"db:get-settings", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"debug:get-runtime-summary", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"generation:get-runtime-status", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"generation:list-job-summaries",
       {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()},
        {Json{{"status", Json::array()}, {"limit", "9"}}, served({{"success", true}})}}},
      {"generation:list-jobs",
       {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()},
        {Json{{"kind", 5}, {"limit", 2.5}, {"includeArchived", "true"}}, served({{"success", true}, {"items", Json::array()}})}}},
      {"kestrix:list-projects", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:orchestration-registry", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:profile:get-bundle", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:profile:onboarding-status", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:runner-list-job-definitions", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:runner-list-job-executions", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:runner-list-long-cycle", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:runner-list-scheduled", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:runner-status", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"kestrix:task-stats", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"knowledge:docs:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"knowledge:health", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"knowledge:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"knowledge:list-youtube", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"logs:list-pending-reports", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"media:list",
       {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()},
        {Json{{"limit", "5"}}, served({{"success", true}})}}},
      {"official:auth:get-session", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"plugins:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"session-bridge:list-sessions", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"session-bridge:status", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"session-bridge:list-permissions", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"spaces:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"subjects:categories:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"subjects:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"wechat-official:get-status", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"work:list", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      {"wander:get-random", {{nullptr, served()}, {Json::object(), served()}, {Json::array({"x"}), served()}}},
      // ---- Spaces: refusals are answers; the id as the payload itself or under its key.
      {"spaces:create", {{Json{{"name", "新空间"}}, served({{"success", false}, {"error", "创建新空间功能已关闭"}})}, {"x", served({{"success", false}})}}},
      {"spaces:rename",
       {{Json{{"id", "space-none"}, {"name", "n"}}, served({{"success", false}, {"error", "空间不存在"}})},
        {Json{{"name", "n"}}, served({{"success", false}, {"error", "缺少空间 id"}})},
        {Json{{"id", 5}, {"name", "n"}}, served({{"success", false}, {"error", "缺少空间 id"}})},
        {Json{{"id", "default"}, {"name", 5}}, served({{"success", false}, {"error", "空间名称不能为空"}})}}},
      {"spaces:delete",
       {{"default", served({{"success", false}, {"error", "默认空间不能删除"}})},
        {Json{{"id", "default"}}, served({{"success", false}, {"error", "默认空间不能删除"}})},
        {Json{{"id", 5}}, served({{"success", false}, {"error", "缺少空间 id"}})},
        {Json::object(), served({{"success", false}, {"error", "缺少空间 id"}})}}},
      {"spaces:switch",
       {{"space-none", served({{"success", false}, {"error", "空间不存在"}})},
        {Json{{"spaceId", "space-none"}}, served({{"success", false}, {"error", "空间不存在"}})},
        {Json{{"spaceId", true}}, served({{"success", false}, {"error", "缺少空间 id"}})}}},
      // ---- Ids given as the payload itself.
      {"advisors:delete",
       {{"advisor-none", served({{"success", true}})},
        {Json{{"id", "advisor-none"}}, served({{"success", true}})},
        {12, served({{"success", true}})}}},
      {"archives:delete", {{"profile-none", served({{"success", true}})}, {Json{{"id", "x"}}, served({{"success", true}})}}},
      {"archives:samples:list", {{"profile-none", served(Json::array())}, {Json{{"profileId", "p"}}, served(Json::array())}}},
      // ---- A request without its keys: the channel's answer to what is missing (or its
      // defaults), and the same answer with a key beside it that the channel does not take.
      {"accounts:get", {{Json::object(), refused("accountId 不能为空")}}},
      {"accounts:health", {{Json::object(), served()}}},
      {"advisors:create", {{Json::object(), served()}}},
      {"advisors:delete-knowledge", {{Json::object(), served()}}},
      {"advisors:get-videos", {{Json::object(), served()}}},
      {"advisors:inspect-member-skill", {{Json::object(), served()}}},
      {"ai-model-manager:resolve", {{Json::object(), served()}}},
      {"animation-elements:delete", {{Json::object(), served()}}},
      {"animation-elements:save", {{Json::object(), served()}}},
      {"archives:create", {{Json::object(), served()}}},
      {"archives:samples:delete", {{Json::object(), served()}}},
      {"archives:samples:update", {{Json::object(), served()}}},
      {"archives:update", {{Json::object(), served()}}},
      {"assets:bind-voice", {{Json::object(), refused("voice.bindAsset requires ownerAssetId")}}},
      {"audio:get-capture-capability", {{Json::object(), served()}}},
      {"background-tasks:archive", {{Json::object(), refused("任务执行实例不存在")}}},
      {"background-tasks:get", {{Json::object(), served()}}},
      {"background-workers:get-pool-state", {{Json::object(), served()}}},
      {"brand-workspace:brand:upsert", {{Json::object(), refused("missing field `name`")}}},
      {"brand-workspace:get", {{Json::object(), refused("缺少品牌 id")}, {Json{{"id", 3}}, refused("缺少品牌 id")}}},
      {"brand-workspace:product-detail-page:upsert", {{Json::object(), refused("missing field `productId`")}}},
      {"brand-workspace:product:upsert", {{Json::object(), refused("missing field `brandId`")}}},
      {"brand-workspace:rebuild-ai-index", {{Json::object(), served()}}},
      {"brand-workspace:sku:upsert", {{Json::object(), refused("missing field `name`")}}},
      {"chat:bind-editor-session", {{Json::object(), refused("invalid editor chat binding payload: missing field `session`")}}},
      {"chat:create-inline-attachment", {{Json::object(), refused("缺少 dataUrl")}}},
      {"chat:create-path-attachment", {{Json::object(), refused("缺少文件路径")}}},
      {"chat:create-video-thumbnail", {{Json::object(), refused("缺少视频路径")}}},
      {"chat:discard-attachments", {{Json::object(), served()}}},
      {"collab:mailbox:post", {{Json::object(), refused("缺少 sessionId")}}},
      {"collab:members:add", {{Json::object(), refused("缺少 sessionId")}}},
      {"collab:sessions:get", {{Json::object(), refused("缺少 sessionId")}}},
      {"collab:sessions:list", {{Json::object(), served()}}},
      {"collab:tasks:create",
       {{Json::object(), refused("缺少 sessionId")}, {Json::array({"x"}), refused("缺少 sessionId")}}},
      {"collab:tasks:update", {{Json::object(), refused("缺少 taskId")}, {Json{{"taskId", 5}}, refused("缺少 taskId")}}},
      {"cover:save-template-image", {{Json::object(), served()}}},
      {"cover:templates:delete", {{Json::object(), served()}}},
      {"cover:templates:save",
       {{Json::object(), refused("模板名称不能为空")},
        // The template's own values read as its keys are read: a kind they do not take
        // is missing, an inner key no template has is passed over.
        {Json{{"template", {{"name", "春季"}, {"count", "3"}, {"referenceImages", "x"}, {"styleHint", 5}, {"palette", "warm"}}}},
         served({{"success", true}})},
        {Json{{"name", "夏季"}, {"count", 2.5}, {"model", true}, {"promptSwitches", "all"}}, served({{"success", true}})},
        // Switches sent replace the stored ones, null included, which clears them.
        {Json{{"id", "tpl-switches"}, {"name", "开关"}, {"promptSwitches", {{"beautifyFace", true}}}},
         served({{"template", {{"promptSwitches", {{"beautifyFace", true}}}}}})},
        {Json{{"id", "tpl-switches"}, {"name", "开关"}, {"promptSwitches", nullptr}}, served({{"template", {{"promptSwitches", nullptr}}}})},
        {Json{{"template", "x"}}, refused("模板名称不能为空")},
        {Json{{"template", {{"name", 5}}}}, refused("模板名称不能为空")}}},
      {"debug:get-recent", {{Json::object(), served()}}},
      {"debug:get-status", {{Json::object(), served()}}},
      {"embedding:compute", {{Json::object(), served()}}},
      {"embedding:get-manuscript-cache", {{Json::object(), served()}}},
      {"embedding:get-sorted-sources", {{Json::object(), served()}}},
      {"embedding:save-manuscript-cache", {{Json::object(), served()}}},
      {"file:preview-resolve", {{Json::object(), served()}}},
      {"generation:delete-job", {{Json::object(), refused("generation:delete-job requires jobId")}}},
      {"generation:get-job", {{Json::object(), refused("generation:get-job requires jobId")}}},
      {"generation:get-job-artifacts", {{Json::object(), refused("generation:get-job-artifacts requires jobId")}}},
      {"generation:prepare-video-retalk-source", {{Json::object(), refused("generation:prepare-video-retalk-source requires path")}}},
      {"indexing:clear-queue", {{Json::object(), served()}}},
      {"indexing:rebuild-advisor", {{Json::object(), served()}}},
      {"indexing:rebuild-all", {{Json::object(), served()}}},
      {"indexing:remove-item", {{Json::object(), served()}}},
      {"kestrix:learning-candidate-update", {{Json::object(), refused("projectId is required")}}},
      {"kestrix:orchestration-plan", {{Json::object(), refused("goal is required")}}},
      {"kestrix:profile:complete-initialization", {{Json::object(), served()}}},
      {"kestrix:profile:complete-style-definition", {{Json::object(), refused("soulMarkdown is required")}}},
      {"kestrix:profile:onboarding-turn", {{Json::object(), served()}}},
      {"kestrix:profile:save-initialization-progress", {{Json::object(), served()}}},
      {"kestrix:profile:update-doc", {{Json::object(), refused("docType is required")}}},
      {"kestrix:project-section-update", {{Json::object(), refused("projectId is required")},
                                          {Json{{"projectId", 5}, {"sectionId", "brief"}, {"content", "c"}}, refused("projectId is required")},
                                          {Json{{"projectId", "p"}, {"sectionId", true}, {"content", "c"}}, refused("sectionId is required")}}},
      {"kestrix:task-create", {{Json::object(), refused("scheduled 任务至少需要 prompt 或 goal")}}},
      {"kestrix:task-list", {{Json::object(), served()}}},
      {"kestrix:task-preview", {{Json::object(), refused("scheduled 任务至少需要 prompt 或 goal")}}},
      {"kestrix:task-update", {{Json::object(), refused("jobDefinitionId is required")}}},
      {"knowledge:delete", {{Json::object(), served()}}},
      {"knowledge:delete-batch", {{Json::object(), refused("knowledge delete batch requires `items`")}}},
      {"knowledge:docs:delete-source", {{Json::object(), served()}}},
      {"knowledge:get-item-detail", {{Json::object(), refused("knowledge detail payload 无效: missing field `itemId`")}}},
      {"knowledge:list-page", {{Json::object(), served()}}},
      {"knowledge:rebuild-catalog", {{Json::object(), refused("full rebuild may call the visual index model; pass includeVisualIndex=true after user confirmation")}}},
      {"llm-readiness:configure-custom-source", {{Json::object(), served()}}},
      {"logs:get-recent", {{Json::object(), served()}}},
      {"logs:get-status", {{Json::object(), served()}}},
      {"manuscripts:attach-external-files", {{Json::object(), served()}}},
      {"manuscripts:attach-package-file", {{Json::object(), served()}}},
      {"manuscripts:make-short-video", {{Json::object(), served()}}},
      {"mcp:add", {{Json::object(), refused("mcp add requires name")}}},
      {"mcp:delete", {{Json::object(), refused("缺少 serverId 或 name")}}},
      {"mcp:disable", {{Json::object(), refused("缺少 serverId 或 name")}}},
      {"mcp:elicitation-pending", {{Json::object(), served()}}},
      {"mcp:enable", {{Json::object(), refused("缺少 serverId 或 name")}}},
      {"mcp:get", {{Json::object(), refused("缺少 serverId 或 name")}}},
      {"mcp:list-resource-templates", {{Json::object(), refused("缺少 server 或 serverId")}}},
      {"mcp:list-resources", {{Json::object(), refused("缺少 server 或 serverId")}}},
      {"mcp:list-tools", {{Json::object(), refused("缺少 server 或 serverId")}}},
      {"mcp:remove", {{Json::object(), refused("缺少 serverId 或 name")}}},
      {"mcp:roots", {{Json::object(), refused("缺少 serverId")}}},
      {"mcp:save", {{Json::object(), served()}}},
      {"mcp:sessions", {{Json::object(), served()}}},
      {"mcp:set-roots", {{Json::object(), refused("缺少 serverId")}}},
      {"media:bind", {{Json::object(), served()}}},
      {"media:delete", {{Json::object(), served()}}},
      {"media:previews", {{Json::object(), served({{"success", true}, {"previews", Json::array()}})},
                          {Json{{"assetIds", Json::array({"media-none"})}}, served({{"success", true}})}}},
      {"media:update", {{Json::object(), served()}}},
      {"members:publish-skill-version", {{Json::object(), served()}}},
      {"plugins:home", {{Json::object(), served()}}},
      {"plugins:set-enabled", {{Json::object(), refused("plugins:set-enabled requires `pluginId`")}}},
      {"plugins:sync-capabilities", {{Json::object(), served()}}},
      {"review:dockets:archive", {{Json::object(), refused("缺少 docketId")}}},
      {"review:dockets:decide", {{Json::object(), refused("缺少 docketId")}}},
      {"review:dockets:get", {{Json::object(), refused("缺少 docketId")}, {Json{{"docketId", 7}}, refused("缺少 docketId")}}},
      {"review:dockets:list", {{Json::object(), served()}}},
      {"review:dockets:skip", {{Json::object(), refused("缺少 docketId")}}},
      {"review:dockets:stats", {{Json::object(), served()}}},
      {"session-bridge:create-session", {{Json::object(), served()}}},
      {"session-bridge:get-session", {{Json::object(), served()}}},
      {"session-bridge:resolve-permission", {{Json::object(), served()}}},
      {"similarity:get-cache", {{Json::object(), served()}}},
      {"similarity:save-cache", {{Json::object(), served()}}},
      {"skills:disable", {{Json::object(), served()}}},
      {"skills:enable", {{Json::object(), served()}}},
      {"skills:list", {{Json::object(), served()}}},
      {"subjects:categories:create", {{Json::object(), refused("分类参数无效: missing field `name`")}, {Json{{"name", 5}}, refused("分类参数无效: invalid type: integer `5`, expected a string")}}},
      {"subjects:categories:delete", {{Json::object(), served()}}},
      {"subjects:categories:update", {{Json::object(), refused("分类参数无效: missing field `name`")}, {Json{{"name", 5}}, refused("分类参数无效: invalid type: integer `5`, expected a string")}}},
      {"subjects:create", {{Json::object(), refused("资产参数无效: missing field `name`")}, {Json{{"name", 5}}, refused("资产参数无效: invalid type: integer `5`, expected a string")}}},
      {"subjects:delete", {{Json::object(), served()}}},
      {"subjects:get", {{Json::object(), served()}}},
      {"subjects:search", {{Json::object(), served()}}},
      {"subjects:update", {{Json::object(), refused("资产参数无效: missing field `name`")}, {Json{{"name", 5}}, refused("资产参数无效: invalid type: integer `5`, expected a string")}}},
      {"task-panel:list", {{Json::object(), served()}, {Json{{"limit", "10"}}, served()}, {Json::array(), served()}}},
      {"tasks:create", {{Json::object(), served()}}},
      {"tasks:get", {{Json::object(), served()}}},
      {"tasks:list", {{Json::object(), served()}}},
      {"tasks:resume", {{Json::object(), served()}}},
      {"tasks:trace", {{Json::object(), served()}}},
      {"tools:diagnostics:list", {{Json::object(), served()}}},
      {"tools:hooks:list", {{Json::object(), served()}}},
      {"tools:hooks:register", {{Json::object(), served()}}},
      {"tools:hooks:remove", {{Json::object(), served()}}},
      {"videoEditorV2:create-project", {{Json::object(), served()}}},
      {"videoEditorV2:get-or-create-for-manuscript", {{Json::object(), served()}}},
      {"videoEditorV2:get-project", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:merge-srt-segments", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:reorder-timeline-clip", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:set-timeline-clip-disabled", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:split-srt-segment", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:split-timeline-clip", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:trim-timeline-clip", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:undo-timeline", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:update-srt-segment", {{Json::object(), refused("projectId is required")}}},
      {"voice:bind-asset", {{Json::object(), refused("voice.bindAsset requires ownerAssetId")}}},
      {"voice:delete", {{Json::object(), refused("voice.delete requires voiceId")}}},
      {"voice:get", {{Json::object(), refused("voice.get requires voiceId")}}},
      {"voice:list", {{Json::object(), served()}}},
      {"wander:get-guided-items", {{Json::object(), served()}}},
      {"work:get", {{Json::object(), served()}}},
      {"work:ready", {{Json::object(), served()}}},
      {"work:update", {{Json::object(), served()}}},
      {"advisors:discard-member-skill-candidate", {{Json::object(), served()}}},
      {"advisors:promote-member-skill-candidate", {{Json::object(), served()}}},
      {"advisors:refresh-videos", {{Json::object(), served()}}},
      {"ai:roles:list", {{Json::object(), served()}}},
      {"audio:cancel-recording", {{Json::object(), served()}}},
      {"audio:stop-recording", {{Json::object(), served()}}},
      {"auth:get-state", {{Json::object(), served()}}},
      {"background-tasks:retry", {{Json::object(), refused("任务执行实例不存在")}}},
      {"chat:get-runtime-state", {{Json::object(), served()}}},
      {"cli-runtime:list-tools", {{Json::object(), served()}}},
      {"generation:cancel-job", {{Json::object(), refused("generation:cancel-job requires jobId")}}},
      {"generation:retry-job", {{Json::object(), refused("generation:retry-job requires jobId")}}},
      {"kestrix:runner-add-long-cycle", {{Json::object(), refused("long_cycle 需要 objective")}}},
      {"kestrix:runner-add-scheduled", {{Json::object(), refused("scheduled 任务至少需要 prompt 或 goal")}}},
      {"kestrix:runner-set-project", {{Json::object(), served()}}},
      {"kestrix:runner-stop", {{Json::object(), served()}}},
      {"kestrix:task-cancel", {{Json::object(), refused("jobDefinitionId is required")}}},
      {"kestrix:task-confirm", {{Json::object(), refused("draftId is required")}}},
      {"knowledge:glob", {{Json::object(), refused("knowledge tool requires advisorId, memberId/sourceId, or a session bound to one advisor/member")}}},
      {"knowledge:grep", {{Json::object(), refused("knowledge tool requires advisorId, memberId/sourceId, or a session bound to one advisor/member")}}},
      {"knowledge:read", {{Json::object(), refused("knowledge tool requires advisorId, memberId/sourceId, or a session bound to one advisor/member")}}},
      {"logs:dismiss-report", {{Json::object(), refused("reportId is required")}}},
      {"mcp:call", {{Json::object(), refused("缺少 server 或 serverId")}}},
      {"mcp:disconnect", {{Json::object(), refused("缺少 server 或 serverId")}}},
      {"mcp:disconnect-all", {{Json::object(), served()}}},
      {"mcp:test", {{Json::object(), refused("缺少 server 或 serverId")}}},
      {"plugins:read-data", {{Json::object(), refused("plugins:read-data payload invalid: 请求参数缺少 `pluginId`")}}},
      {"review:dockets:create", {{Json::object(), served()}}},
      {"runtime:fork-session", {{Json::object(), served()}}},
      {"runtime:get-checkpoints", {{Json::object(), served()}}},
      {"runtime:get-tool-results", {{Json::object(), served()}}},
      {"runtime:get-trace", {{Json::object(), served()}}},
      {"runtime:list-approvals", {{Json::object(), served()}}},
      {"runtime:resume", {{Json::object(), served()}}},
      {"skills:save", {{Json::object(), served()}}},
      {"tasks:cancel", {{Json::object(), served()}}},
      {"team-runtime:add-member", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:archive-review-docket", {{Json::object(), refused("缺少 docketId")}}},
      {"team-runtime:archive-session", {{Json::object(), refused("缺少 sessionId")}, {Json{{"sessionId", 5}}, refused("缺少 sessionId")}}},
      {"team-runtime:cancel-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:claim-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:complete-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:create-review-docket", {{Json::object(), served()}}},
      {"team-runtime:create-task", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:decide-review-docket", {{Json::object(), refused("缺少 docketId")}}},
      {"team-runtime:fail-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:get-review-docket", {{Json::object(), refused("缺少 docketId")}}},
      {"team-runtime:get-session",
       {{Json::object(), refused("缺少 sessionId")}, {Json{{"sessionId", 7}}, refused("缺少 sessionId")}, {"x", refused("缺少 sessionId")}}},
      {"team-runtime:guide-create",
       {{Json::object(), refused("TEAM_PLAN_CONFIRMATION_REQUIRED: 创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再调用本动作，并传入 userConfirmedTeamPlan=true。")},
        {Json{{"summary", "s"}, {"userConfirmedTeamPlan", "true"}}, refused("TEAM_PLAN_CONFIRMATION_REQUIRED: 创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再调用本动作，并传入 userConfirmedTeamPlan=true。")}}},
      {"team-runtime:list-agent-backends", {{Json::object(), served()}}},
      {"team-runtime:list-members", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:list-messages",
       {{Json::object(), refused("缺少 sessionId")}, {Json{{"sessionId", no_such_session}, {"unreadOnly", "yes"}}, served(Json::array())}}},
      {"team-runtime:list-reports", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:list-review-dockets", {{Json::object(), served()}}},
      {"team-runtime:list-sessions", {{Json::object(), served()}}},
      {"team-runtime:list-tasks", {{Json::object(), refused("缺少 sessionId")}, {Json{{"sessionId", 7}}, refused("缺少 sessionId")}}},
      {"team-runtime:list-tools", {{Json::object(), served()}}},
      {"team-runtime:mcp-contract", {{Json::object(), served()}}},
      {"team-runtime:pause-session", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:pin-task-session", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:read-mailbox", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:rename-member", {{Json::object(), refused("缺少 sessionId")}, {Json{{"sessionId", 5}}, refused("缺少 sessionId")}}},
      {"team-runtime:request-report", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:resume-session", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:retry-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:review-docket-stats", {{Json::object(), served()}}},
      {"team-runtime:set-session-coordinator", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:shutdown-member", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:skip-review-docket", {{Json::object(), refused("缺少 docketId")}}},
      {"team-runtime:update-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:wait-review-task", {{Json::object(), refused("缺少 taskId")}}},
      {"tools:diagnostics:run-ai", {{Json::object(), served()}}},
      {"tools:diagnostics:run-direct", {{Json::object(), served()}}},
      {"advisors:retry-failed", {{Json::object(), served()}}},
      {"advisors:update", {{Json::object(), served()}}},
      {"archives:samples:create", {{Json::object(), served()}}},
      {"background-tasks:cancel", {{Json::object(), served()}}},
      {"collab:sessions:create", {{Json::object(), served()}}},
      {"kestrix:runner-remove-long-cycle", {{Json::object(), served()}}},
      {"kestrix:runner-set-config", {{Json::object(), served()}}},
      {"kestrix:runner-set-long-cycle-enabled", {{Json::object(), served()}, {Json{{"enabled", "false"}}, served()}}},
      {"kestrix:runner-set-scheduled-enabled", {{Json::object(), served()}, {Json{{"taskId", 5}, {"enabled", "no"}}, served()}}},
      {"members:rollback-skill-version", {{Json::object(), served()}}},
      {"team-runtime:create-session",
       {{Json::object(), served()}, {Json{{"goal", 1}}, served({{"objective", "协作任务"}})}, {Json::array(), served({{"objective", "协作任务"}})}}},
      {"advisors:rollback-member-skill-version", {{Json::object(), served()}}},
      {"kestrix:runner-remove-scheduled", {{Json::object(), served()}}},
      // ---- Advisors' videos, knowledge and prompts: texts as the payload accessors read
      // them, so a value that is no text is missing (the empty id, which matches nothing).
      {"advisors:download-video",
       {{Json{{"advisorId", "advisor-none"}, {"videoId", "video-none"}}, served({{"success", false}, {"error", "视频不存在"}})},
        {Json{{"advisorId", 5}, {"videoId", "v"}}, served({{"success", false}, {"error", "视频不存在"}})},
        {"advisor-none", served({{"success", false}, {"error", "视频不存在"}})}}},
      {"advisors:download-youtube-subtitles",
       {{Json{{"advisorId", "a"}, {"channelUrl", "u"}, {"videoCount", 25}}, served({{"failCount", 25}, {"success", false}, {"error", "内置 yt-dlp 服务已移除。"}})},
        {Json{{"videoCount", -5}}, served({{"failCount", 1}})},
        {Json{{"videoCount", 0}}, served({{"failCount", 1}})},
        {Json::object(), served({{"failCount", 10}})},
        {Json{{"videoCount", "3"}}, served({{"failCount", 10}})},
        {Json{{"videoCount", 1.5}}, served({{"failCount", 10}})},
        {Json{{"videoCount", std::numeric_limits<std::uint64_t>::max()}}, served({{"failCount", 10}})},
        {"x", served({{"failCount", 10}})}}},
      {"advisors:fetch-youtube-info",
       {{Json{{"channelUrl", "https://www.youtube.com/@someone"}}, served({{"success", false}, {"error", "内置 yt-dlp 服务已移除。"}})},
        {Json{{"channelUrl", 5}}, served({{"success", false}, {"error", "内置 yt-dlp 服务已移除。"}})}}},
      {"advisors:update-youtube-settings",
       {{Json{{"advisorId", "advisor-none"}, {"settings", {{"backgroundEnabled", false}}}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", "advisor-none"}, {"settings", "x"}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", 7}}, served({{"success", false}, {"error", "成员不存在"}})}}},
      {"advisors:youtube-runner-run-now",
       {{Json{{"advisorId", "advisor-none"}}, served({{"success", true}, {"processed", 0}})},
        {Json::object(), served({{"success", true}, {"processed", 0}})},
        {Json{{"advisorId", 5}}, served({{"success", true}, {"processed", 0}})}}},
      {"advisors:youtube-runner-status",
       {{nullptr, served({{"success", true}, {"status", {{"enabled", false}, {"isTicking", false}, {"lastError", nullptr}, {"lastTickAt", nullptr}, {"nextTickAt", nullptr}, {"tickIntervalMinutes", 180}}}})},
        {"x", served({{"success", true}})}}},
      // Without a list of paths the user chooses the files, which needs a desktop.
      {"advisors:upload-knowledge",
       {{Json{{"advisorId", "advisor-none"}, {"filePaths", Json::array()}}, served({{"success", false}, {"error", "未选择文件"}})},
        {Json{{"advisorId", "advisor-none"}, {"filePaths", {"/no/such/file"}}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", "advisor-none"}, {"filePaths", {5, true}}}, served({{"success", false}, {"error", "未选择文件"}})},
        {Json{{"advisorId", 5}, {"filePaths", {"/no/such/file"}}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", "advisor-none"}, {"filePaths", "x"}}, refused("native file dialogs need a desktop session")},
        {"advisor-none", refused("native file dialogs need a desktop session")},
        {7, refused("native file dialogs need a desktop session")}}},
      {"advisors:pick-knowledge-files", {{nullptr, refused("native file dialogs need a desktop session")}, {"x", refused("native file dialogs need a desktop session")}}},
      {"advisors:pick-knowledge-folder", {{nullptr, refused("native file dialogs need a desktop session")}, {"x", refused("native file dialogs need a desktop session")}}},
      {"advisors:select-avatar", {{nullptr, refused("native file dialogs need a desktop session")}, {"x", refused("native file dialogs need a desktop session")}}},
      // No model is set up: the model's prompts end there, whatever their texts.
      {"advisors:generate-persona",
       {{Json{{"advisorId", "advisor-none"}, {"channelName", "c"}, {"videoTitles", {"a", 5}}}, refused("当前未配置可用模型")},
        {Json{{"advisorId", 3}, {"videoTitles", "x"}}, refused("当前未配置可用模型")},
        {nullptr, refused("当前未配置可用模型")}}},
      {"advisors:optimize-prompt", {{Json{{"info", "写作风格"}}, refused("当前未配置可用模型")}, {Json{{"info", 5}}, refused("当前未配置可用模型")}}},
      {"advisors:optimize-prompt-deep",
       {{Json{{"name", "n"}, {"personality", "p"}, {"currentPrompt", "c"}}, refused("当前未配置可用模型")},
        {Json{{"name", 5}}, refused("当前未配置可用模型")}}},
      // ---- Member skills: the advisor from "advisorId", else "id".
      {"members:distill-skill",
       {{Json{{"advisorId", "advisor-none"}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"id", "advisor-none"}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", 5}}, served({{"success", false}, {"error", "成员不存在"}})}}},
      {"members:enqueue-distillation", {{Json{{"advisorId", "advisor-none"}}, served({{"success", false}, {"error", "成员不存在"}})}, {Json::object(), served({{"success", false}})}}},
      {"members:evaluate-skill", {{Json{{"advisorId", "advisor-none"}}, served({{"success", false}, {"error", "成员不存在"}})}, {Json{{"id", true}}, served({{"success", false}})}}},
      {"members:compile-skill-package",
       {{Json{{"advisorId", "advisor-none"}, {"version", "v1"}, {"candidate", true}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", "advisor-none"}, {"version", 5}, {"candidate", "yes"}, {"target", 1}}, served({{"success", false}, {"error", "成员不存在"}})}}},
      {"members:preview-distillation", {{Json{{"advisorId", "advisor-none"}}, served({{"success", false}, {"error", "成员不存在"}})}, {"x", served({{"success", false}})}}},
      {"members:list-distillation-candidates", {{Json{{"id", "advisor-none"}}, served({{"success", false}, {"error", "成员不存在"}})}, {nullptr, served({{"success", false}})}}},
      {"members:approve-distillation",
       {{Json{{"advisorId", "advisor-none"}, {"candidateVersion", "v2"}}, served({{"success", false}, {"error", "成员不存在"}})},
        {Json{{"advisorId", "advisor-none"}, {"candidateVersion", 5}, {"version", "v1"}}, served({{"success", false}, {"error", "成员不存在"}})}}},
      {"subjects:generate-character-card",
       {{Json{{"id", "subject-none"}}, served({{"success", false}, {"error", "角色不存在"}})},
        {Json{{"id", 5}}, served({{"success", false}, {"error", "缺少角色 id"}})},
        {"subject-none", served({{"success", false}, {"error", "缺少角色 id"}})}}},
      // A saved video note: its keys, or the array of its five values in key order.
      {"youtube:save-note",
       {{Json{{"videoId", "vid-1"}, {"videoUrl", "https://www.youtube.com/watch?v=vid-1"}, {"title", "T"}}, served({{"success", true}, {"noteId", "youtube-vid-1"}})},
        {Json::array({"vid-2", "https://www.youtube.com/watch?v=vid-2", "T", nullptr, nullptr}), served({{"success", true}, {"noteId", "youtube-vid-2"}})},
        {Json::array({"v", "u", "t", "d"}), refused("YouTube note payload 无效: invalid length 4, expected 5 elements")},
        {Json{{"videoId", 5}}, refused("YouTube note payload 无效: 请求参数 `videoId` 应为文本")},
        {"x", refused("YouTube note payload 无效: 请求参数应为 JSON 对象")}}},
      // ---- Library folders handed to the desktop's opener: the payload is not read.
      {"animation-elements:open-root", {{nullptr, opened({{"success", true}})}, {"x", opened({{"success", true}})}}},
      {"cover:open-root", {{nullptr, opened({{"success", true}})}, {Json::array(), opened({{"success", true}})}}},
      {"media:open-root", {{nullptr, opened({{"success", true}})}, {7, opened({{"success", true}})}}},
      {"knowledge:open-index-root", {{nullptr, opened({{"success", true}})}, {"x", opened({{"success", true}})}}},
      // ---- Media and cover assets: "assetId" as the payload accessors read it; a missing
      // one is the empty id, which no asset has.
      {"cover:open",
       {{Json{{"assetId", "cover-none"}}, served({{"success", false}, {"error", "封面资产不存在"}})},
        {Json{{"assetId", 5}}, served({{"success", false}, {"error", "封面资产不存在"}})},
        {"cover-none", served({{"success", false}, {"error", "封面资产不存在"}})}}},
      {"media:open",
       {{Json{{"assetId", "media-none"}}, served({{"success", false}, {"error", "媒体资产不存在"}})},
        {Json{{"assetId", 5}}, served({{"success", false}, {"error", "媒体资产不存在"}})}}},
      {"cover:templates:import-legacy",
       {{Json{{"templates", Json::array()}}, served({{"success", true}, {"imported", 0}, {"templates", Json::array()}})},
        {Json::object(), served({{"success", true}, {"imported", 0}})},
        {Json{{"templates", "x"}}, served({{"success", true}, {"imported", 0}})},
        {Json::array(), served({{"success", true}, {"imported", 0}})},
        {Json{{"templates", {{{"name", "旧模板"}}}}}, served({{"success", true}, {"imported", 1}})},
        // Each template is read as the save reads one at its top level.
        {Json{{"templates", {{{"name", "旧模板"}, {"count", "2"}, {"styleHint", 3}, {"palette", "warm"}}}}},
         served({{"success", true}, {"imported", 1}})},
        {Json{{"templates", Json::array({5})}}, refused("模板名称不能为空")}}},
      // No image model is set up: the request reads, a count that is no whole number included.
      {"cover:generate",
       {{Json{{"templateName", "T"}, {"count", 2}, {"titles", {{{"text", "标题"}, {"type", "main"}}}}},
         refused("封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。")},
        {Json{{"templateName", 5}, {"count", "2"}, {"allowPlaceholderFallback", "yes"}, {"referenceImages", {1, "a.png"}}},
         refused("封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。")},
        {nullptr, refused("封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。")}}},
      // ---- Knowledge items named by the payload itself, a bare id.
      {"knowledge:delete-youtube",
       {{"video-none", served({{"success", true}})}, {Json{{"id", "video-none"}}, served({{"success", true}})}, {5, served({{"success", true}})}}},
      {"knowledge:read-youtube-subtitle", {{"video-none", served("")}, {Json::object(), served("")}}},
      {"knowledge:retry-youtube-subtitle",
       {{"video-none", served({{"success", false}, {"error", "视频记录不存在"}})}, {Json::object(), served({{"success", false}, {"error", "视频记录不存在"}})}}},
      {"knowledge:transcribe",
       {{"note-none", served({{"success", false}, {"error", "笔记不存在"}})}, {7, served({{"success", false}, {"error", "笔记不存在"}})}}},
      {"knowledge:youtube-regenerate-summaries", {{nullptr, served({{"success", true}, {"updated", 0}})}, {"x", served({{"success", true}})}}},
      // ---- Imports that ask the user to choose, which needs a desktop.
      {"knowledge:docs:add-files", {{nullptr, refused("native file dialogs need a desktop session")}, {"x", refused("native file dialogs need a desktop session")}}},
      {"knowledge:docs:add-folder", {{nullptr, refused("native file dialogs need a desktop session")}, {Json{{"includeVisualIndex", "yes"}}, refused("native file dialogs need a desktop session")}}},
      {"knowledge:docs:add-obsidian-vault", {{nullptr, refused("native file dialogs need a desktop session")}}},
      {"media:import-files", {{nullptr, refused("native file dialogs need a desktop session")}, {Json::array(), refused("native file dialogs need a desktop session")}}},
      // ---- Typed ingest requests: the reader's text after the channel's label.
      {"knowledge:batch-ingest",
       {{Json::object(), refused("batch-ingest 不能为空")},
        {"x", refused("knowledge batch ingest payload 无效: invalid type: string \"x\", expected struct KnowledgeBatchIngestRequest")},
        {Json{{"entries", "x"}}, refused("knowledge batch ingest payload 无效: invalid type: string \"x\", expected a sequence")}}},
      {"knowledge:ingest-entry",
       {{Json{{"kind", "text"}, {"content", {{"text", "表格里的一条笔记"}}}}, served({{"success", true}, {"kind", "text-note"}})},
        {Json::object(), refused("knowledge entry kind 不能为空")},
        {"x", refused("knowledge ingest entry payload 无效: invalid type: string \"x\", expected struct KnowledgeEntryIngestRequest")}}},
      {"knowledge:ingest-document-source",
       {{Json::object(), refused("document source kind 不能为空")},
        {"x", refused("knowledge ingest document source payload 无效: invalid type: string \"x\", expected struct KnowledgeDocumentSourceIngestRequest")}}},
      {"knowledge:ingest-media-assets",
       {{Json::object(), refused("media-assets 至少需要一个 item")}, {Json{{"items", Json::array()}}, refused("media-assets 至少需要一个 item")}}},
      {"knowledge:ingest-zhihu-answer", {{Json::object(), refused("zhihu answer 缺少 answer.id")}}},
      {"knowledge:ingest-zhihu-article",
       {{Json::object(), refused("zhihu article 缺少 article.id")},
        {7, refused("zhihu article payload 无效: invalid type: integer `7`, expected struct ZhihuArticleIngestRequest")}}},
      // ---- The account: signed out, and its service unreachable. Texts are read as the
      // payload accessors read them; amounts and counts as numbers or their decimal texts.
      {"vantor-auth:me", {{nullptr, served({{"success", true}})}, {"x", served({{"success", true}})}}},
      {"vantor-auth:get-session-cached", {{nullptr, served({{"success", true}, {"session", nullptr}})}, {Json::array(), served({{"session", nullptr}})}}},
      {"vantor-auth:get-session", {{nullptr, served({{"success", true}, {"loggedIn", false}, {"reason", "get-session"}})}}},
      {"vantor-auth:bootstrap",
       {{Json{{"reason", "startup"}}, served({{"success", true}, {"reason", "startup"}})},
        {Json::object(), served({{"reason", "manual"}})},
        {Json{{"reason", 5}}, served({{"reason", "manual"}})},
        {"x", served({{"reason", "manual"}})}}},
      {"vantor-auth:get-config", {{nullptr, served({{"success", true}, {"activeRealm", "cn"}})}, {7, served({{"success", true}})}}},
      {"vantor-auth:refresh", {{nullptr, served({{"success", false}, {"error", "官方账号未登录"}})}}},
      // A realm that reads would point the account at the real service; only refusals here.
      {"vantor-auth:set-realm", {{Json{{"realm", "nowhere"}}, refused("未知账号区")}, {Json::object(), refused("未知账号区")}, {Json{{"realm", 5}}, refused("未知账号区")}}},
      {"vantor-auth:logout", {{nullptr, served({{"success", true}, {"routing", {{"cleared", true}}}})}}},
      {"vantor-auth:points", {{nullptr, served()}, {"x", served()}}},
      {"vantor-auth:pricing", {{nullptr, served({{"pricing", nullptr}, {"stale", true}, {"success", false}})}}},
      {"vantor-auth:pricing-refresh", {{nullptr, refused_beginning("curl: (7) Failed to connect to 127.0.0.1")}}},
      {"vantor-auth:products", {{nullptr, served({{"success", true}})}, {"x", served({{"success", true}})}}},
      {"official:billing:products", {{nullptr, served({{"success", true}})}}},
      {"vantor-auth:create-page-pay-order",
       {{Json{{"amount", 12.5}, {"subject", "充值"}, {"productId", "topup-1000"}, {"pointsToDeduct", 10}}, served({{"success", true}})},
        {Json{{"amount", " 12.5 "}}, served({{"success", true}, {"order", {{"amount", 12.5}, {"status", "PENDING"}}}})},
        {Json{{"amount", "x"}, {"pointsToDeduct", "abc"}, {"subject", 5}}, served({{"success", true}, {"order", {{"amount", 9.9}, {"status", "PENDING"}}}})}}},
      {"vantor-auth:create-wechat-native-order",
       {{Json::object(), served({{"success", true}})}, {Json{{"amount", "x"}, {"productId", 5}}, served({{"success", true}})}}},
      {"official:billing:create-order",
       {{Json{{"productId", "topup-1000"}, {"amount", 9.9}, {"currency", "CNY"}}, served({{"success", true}})},
        {Json{{"amount", "x"}, {"productId", 5}}, served({{"success", true}, {"order", {{"product_id", ""}, {"status", "PENDING"}}}})}}},
      {"vantor-auth:order-status",
       {{Json{{"outTradeNo", "order-none"}}, served({{"success", true}})},
        {Json{{"outTradeNo", 5}}, served({{"success", true}, {"order", {{"outTradeNo", ""}, {"status", "PENDING"}}}})}}},
      {"vantor-auth:open-payment-form",
       {{Json::object(), served({{"success", false}, {"error", "payment_form 不能为空"}})},
        {Json{{"paymentForm", 5}}, served({{"success", false}, {"error", "payment_form 不能为空"}})}}},
      {"official:models:list", {{nullptr, served({{"success", true}, {"models", Json::array()}})}}},
      {"official:account:summary", {{nullptr, served({{"success", true}})}}},
      {"vantor-auth:call-records", {{nullptr, served({{"success", false}, {"records", Json::array()}})}}},
      {"official:billing:list-calls", {{nullptr, served({{"success", false}, {"records", Json::array()}})}}},
      {"official:billing:list-orders", {{nullptr, served({{"success", true}, {"orders", Json::array()}})}}},
      {"vantor-auth:api-keys:list", {{nullptr, refused_beginning("curl: (7) Failed to connect to 127.0.0.1")}}},
      {"vantor-auth:api-keys:create",
       {{Json{{"name", "桌面"}}, refused_beginning("curl: (7) Failed to connect to 127.0.0.1")},
        {Json{{"name", 5}}, refused_beginning("curl: (7) Failed to connect to 127.0.0.1")}}},
      {"vantor-auth:api-keys:set-current",
       {{Json::object(), served({{"success", false}, {"error", "缺少 API Key"}})},
        {Json{{"apiKey", 5}}, served({{"success", false}, {"error", "缺少 API Key"}})}}},
      {"vantor-auth:send-sms-code",
       {{Json::object(), served({{"success", false}, {"error", "请输入手机号"}})},
        {Json{{"phone", 5}}, served({{"success", false}, {"error", "请输入手机号"}})}}},
      {"vantor-auth:login-sms",
       {{Json::object(), served({{"success", false}, {"error", "请输入手机号和验证码"}})},
        {Json{{"phone", "13800000000"}, {"code", 5}}, served({{"success", false}, {"error", "请输入手机号和验证码"}})}}},
      {"vantor-auth:register-sms", {{Json{{"phone", 1}, {"code", "1234"}}, served({{"success", false}, {"error", "请输入手机号和验证码"}})}}},
      {"vantor-auth:wechat-url",
       {{Json::object(), refused_beginning("curl: (7) Failed to connect to 127.0.0.1")},
        {Json{{"state", 5}}, refused_beginning("curl: (7) Failed to connect to 127.0.0.1")}}},
      {"vantor-auth:wechat-status",
       {{Json::object(), served({{"success", false}, {"error", "sessionId 不能为空"}})},
        {Json{{"sessionId", 5}}, served({{"success", false}, {"error", "sessionId 不能为空"}})}}},
      {"vantor-auth:login-wechat-code",
       {{Json::object(), served({{"success", false}, {"error", "缺少微信授权 code"}})},
        {Json{{"code", 5}}, served({{"success", false}, {"error", "缺少微信授权 code"}})}}},
      // The session is the service's own document: the payload's "session", or the payload.
      {"official:auth:set-session",
       {{Json{{"session", {{"accessToken", "t"}}}}, served({{"success", true}, {"session", {{"accessToken", "t"}}}})},
        {"x", served({{"success", true}, {"session", "x"}})}}},
      {"official:auth:clear-session", {{nullptr, served({{"success", true}})}, {"x", served({{"success", true}})}}},
      // ---- The app, its files, logs and clipboard: texts as the payload accessors read
      // them, flags only as JSON booleans.
      {"app:open-knowledge-api-guide", {{nullptr, refused("知识导入 API 文档页不存在")}}},
      {"app:open-path",
       {{Json{{"path", "/no/such/vantor-path"}}, refused_beginning("无法打开默认应用")},
        {"/no/such/vantor-path", refused_beginning("无法打开默认应用")},
        {Json{{"path", 5}}, refused("path is required")},
        {Json::object(), refused("path is required")}}},
      {"app:open-release-page",
       {{Json{{"url", "https://example.invalid/release"}}, opened({{"success", true}})},
        {Json{{"url", 5}}, opened({{"success", true}})}}},
      {"app:startup-migration-start", {{nullptr, served({{"needsDbImport", false}})}, {"x", served()}}},
      // The update service is a local port where nothing listens; after the forced
      // check, only the JSON true forces another.
      {"app:check-update",
       {{Json{{"force", true}}, served({{"success", false}, {"hasUpdate", false}})},
        {Json{{"force", "yes"}}, served({{"hasUpdate", false}, {"throttled", true}})},
        {nullptr, served({{"hasUpdate", false}, {"throttled", true}})}}},
      {"clipboard:read-text", {{nullptr, served("")}}},
      {"clipboard:write-html",
       {{Json{{"text", "hi"}}, refused("the system clipboard needs a desktop session")},
        {Json{{"html", "<b>x</b>"}}, refused("the system clipboard needs a desktop session")},
        {Json{{"text", 5}}, refused("the system clipboard needs a desktop session")}}},
      {"db:save-settings", {{Json::object(), served({{"success", true}})}, {"x", refused("设置内容必须是 JSON 对象")}}},
      {"file:copy-image",
       {{Json::object(), served({{"success", false}, {"error", "无效路径"}})}, {Json{{"source", 5}}, served({{"success", false}, {"error", "无效路径"}})}}},
      {"file:save-as",
       {{Json{{"source", "none.txt"}, {"defaultName", "x.txt"}}, served({{"success", false}, {"error", "文件不存在"}})},
        {Json{{"source", 5}}, served({{"success", false}, {"error", "无效路径"}})}}},
      {"file:save-zip",
       {{Json{{"files", Json::array()}}, served({{"success", false}, {"error", "没有可下载的文件"}})},
        {Json::object(), refused("file:save-zip requires files")},
        {Json{{"files", "x"}}, refused("file:save-zip requires files")},
        // An item that is no object, or whose source is no text, is an item without a
        // source: it reaches the save, not a refusal of the request.
        {Json{{"files", Json::array({5})}}, refused("native file dialogs need a desktop session")},
        {Json{{"files", Json::array({Json{{"source", 5}, {"name", 3}, {"mime", "image/png"}}})}},
         refused("native file dialogs need a desktop session")}}},
      {"file:show-in-folder",
       {{Json{{"source", "none.txt"}}, served({{"success", false}, {"error", "文件不存在"}})}, {Json{{"source", 5}}, served({{"success", false}, {"error", "无效路径"}})}}},
      {"logs:append-renderer",
       {{Json{{"level", "info"}, {"category", "ui"}, {"event", "e"}, {"message", "m"}, {"fields", {{"a", 1}}}}, served({{"success", true}})},
        {Json{{"level", 5}, {"fields", {1}}}, served({{"success", true}})},
        {"x", served({{"success", true}})}}},
      {"settings:pick-workspace-dir", {{nullptr, refused("native file dialogs need a desktop session")}}},
      {"debug:open-log-dir", {{nullptr, opened({{"success", true}})}}},
      {"logs:open-dir", {{nullptr, opened({{"success", true}})}, {"x", opened({{"success", true}})}}},
      {"logs:create-feedback-report",
       {{Json{{"uploadNow", false}, {"content", "应用打开后一直白屏，重启也没用"}}, served({{"report", {{"includeAdvancedContext", false}}}})},
        {Json{{"uploadNow", "no"}, {"content", 5}}, refused("请填写问题描述")},
        {Json::object(), refused("请填写问题描述")}}},
      {"logs:export-bundle", {{Json{{"reportId", "report-none"}}, refused("No such file or directory")}}},
      {"logs:set-upload-consent",
       {{Json{{"consent", "none"}, {"autoSendSameCrash", false}}, served({{"success", true}})},
        {Json{{"consent", 5}, {"autoSendSameCrash", "yes"}}, served({{"success", true}})}}},
      {"logs:upload-report",
       {{Json{{"reportId", "report-none"}}, refused("No diagnostics report endpoint configured")},
        {Json{{"reportId", 5}}, refused("reportId is required")},
        {Json::object(), refused("reportId is required")}}},
      // No model is set up: a message is not sent, whatever names its session.
      {"session-bridge:send-message",
       {{Json{{"sessionId", "s-none"}, {"message", "hi"}}, refused("当前未配置可用模型")},
        {Json{{"sessionId", 5}, {"message", 5}}, refused("当前未配置可用模型")}}},
      // ---- Skills, plugins and the provider checks. String keys are read as the payload
      // accessors read them; the marketplace requests are typed records, an object or an
      // array of their values, refused as "<channel> payload invalid: ..." when they do
      // not read. The marketplaces and the provider are local ports where nothing listens.
      {"ai:detect-protocol",
       {{Json{{"baseURL", "http://127.0.0.1:9/v1"}}, served({{"success", true}, {"protocol", "openai"}})},
        {Json{{"baseURL", 5}}, served({{"success", true}})}}},
      {"ai:test-connection",
       {{Json::object(), served({{"success", false}, {"kind", "missing_base_url"}})},
        {Json{{"baseURL", 5}, {"apiKey", 5}}, served({{"success", false}, {"kind", "missing_base_url"}})}}},
      {"plugins:install",
       {{Json{{"path", "/no/such/plugin"}}, refused("plugin source does not exist: /no/such/plugin")},
        {Json{{"path", 5}}, refused("plugins:install requires `path`")},
        {Json::object(), refused("plugins:install requires `path`")}}},
      {"plugins:uninstall",
       {{Json{{"pluginId", "p-none"}}, refused("plugin id must use `<name>@<marketplace>`")},
        {Json{{"pluginId", 5}}, refused("plugins:uninstall requires `pluginId`")}}},
      {"plugins:open-data-dir", {{Json::object(), refused("无法打开文件夹：当前没有图形桌面会话")}, {Json{{"pluginId", 5}}, refused("无法打开文件夹：当前没有图形桌面会话")}}},
      {"plugins:marketplace",
       {{Json::object(), refused_beginning("failed to request `https://127.0.0.1:")},
        {Json::array(), refused_beginning("failed to request `https://127.0.0.1:")},
        {Json::array({"x", "y", "z", "w", "v", "u"}), refused("plugins:marketplace payload invalid: invalid length 6, expected fewer elements in array")}}},
      {"plugins:install-marketplace",
       {{Json{{"repo", "someone/plugin"}}, refused_beginning("failed to request `https://127.0.0.1:")},
        {Json::object(), refused("plugins:install-marketplace payload invalid: 请求参数缺少 `repo`")}}},
      {"skills:create", {{Json::object(), served({{"success", false}, {"error", "技能名称不能为空"}})}, {Json{{"name", 5}}, served({{"success", false}, {"error", "技能名称不能为空"}})}}},
      {"skills:uninstall",
       {{Json{{"name", "skill-none"}}, served({{"success", false}, {"error", "技能不存在"}})},
        {Json{{"skill", "skill-none"}}, served({{"success", false}, {"error", "技能不存在"}})},
        {Json{{"name", 5}}, served({{"success", false}, {"error", "技能名称不能为空"}})}}},
      {"skills:invoke",
       {{Json{{"name", "skill-none"}}, refused("技能不存在: skill-none")},
        {Json{{"name", 5}}, refused("技能名称不能为空")}}},
      {"skills:install-from-repo",
       {{Json::object(), served({{"success", false}, {"error", "缺少技能仓库 URL"}})},
        {Json{{"source", 5}, {"paths", {1}}}, served({{"success", false}, {"error", "缺少技能仓库 URL"}})}}},
      {"skills:marketplace",
       {{Json::object(), refused_beginning("failed to request `http://127.0.0.1:")},
        {Json::array(), refused_beginning("failed to request `http://127.0.0.1:")},
        {Json::array({"a", "b"}), refused("skills:marketplace payload invalid: invalid length 2, expected fewer elements in array")},
        {"x", refused("skills:marketplace payload invalid: 请求参数应为 JSON 对象")}}},
      {"skills:market-install",
       {{Json::array(), served({{"success", false}, {"error", "缺少技能 slug"}})},
        {Json{{"slug", 5}}, refused("skills:market-install payload invalid: 请求参数 `slug` 应为文本")}}},
      // ---- Kestrix exports, runs and the style interview: "projectId" and "taskId" as the
      // payload accessors read them.
      {"kestrix:media-plan-export", {{Json::object(), refused("projectId is required")}, {Json{{"projectId", 5}}, refused("projectId is required")}}},
      {"kestrix:media-plan-render", {{Json::object(), refused("projectId is required")}, {Json{{"projectId", 5}}, refused("projectId is required")}}},
      {"kestrix:publish-package-export", {{Json::object(), refused("projectId is required")}, {"x", refused("projectId is required")}}},
      {"kestrix:review-report-export", {{Json::object(), refused("projectId is required")}, {Json{{"projectId", 5}}, refused("projectId is required")}}},
      {"kestrix:xhs-package-export", {{Json::object(), refused("projectId is required")}, {Json{{"projectId", true}}, refused("projectId is required")}}},
      {"kestrix:runner-run-long-cycle-now", {{Json{{"taskId", "task-none"}}, refused("任务未找到")}, {Json{{"taskId", 5}}, refused("任务未找到")}}},
      {"kestrix:runner-run-scheduled-now", {{Json{{"taskId", "task-none"}}, refused("任务未找到")}, {Json{{"taskId", 5}}, refused("任务未找到")}}},
      {"kestrix:runner-run-now", {{Json::object(), refused("当前未配置可用模型")}}},
      {"kestrix:profile:start-style-definition", {{Json::object(), served({{"state", {{"flowMode", "style-definition-chat"}}}})}}},
      // ---- The video editor: a value of the wrong kind takes its key's default.
      {"videoEditorV2:apply-auto-edit", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:generate-auto-edit", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:import-assets", {{Json::object(), refused("projectId is required")}}},
      {"videoEditorV2:import-srt",
       {{Json::object(), refused("projectId is required")}, {Json{{"projectId", 5}, {"srtContent", 12}}, refused("projectId is required")}}},
      {"videoEditorV2:render", {{Json::object(), served({{"success", false}})}}},
      {"videoEditorV2:run-asr", {{Json::object(), served({{"success", false}})}}},
      // ---- The official account on WeChat: keys as the payload accessors read them, but an
      // unbind's id of another kind is refused, since an unbind without one removes all.
      {"wechat-official:bind",
       {{Json::object(), served({{"success", false}, {"error", "缺少 AppID 或 Secret"}})},
        {Json{{"appId", 5}, {"secret", "s"}}, served({{"success", false}, {"error", "缺少 AppID 或 Secret"}})}}},
      {"wechat-official:create-draft",
       {{Json::object(), served({{"success", false}, {"error", "稿件内容为空"}})},
        {Json{{"content", Json::array({"body"})}}, served({{"success", false}, {"error", "稿件内容为空"}})}}},
      {"wechat-official:unbind",
       {{Json{{"bindingId", "binding-none"}}, served({{"success", true}})},
        {Json{{"bindingId", 1}}, refused("请求参数 `bindingId` 应为文本")},
        {Json::object(), served({{"success", true}})}}},
      // ---- Generation and voice: jobs are queued; their providers are local ports where
      // nothing listens.
      {"generation:await-job", {{Json::object(), refused("generation:await-job requires jobId")}}},
      {"generation:upload-temp-file",
       {{Json::object(), refused("generation:upload-temp-file requires path")},
        {Json{{"path", 5}}, refused("generation:upload-temp-file requires path")}}},
      {"generation:submit-image", {{Json::object(), refused("生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型")}}},
      {"generation:submit-video", {{Json::object(), served({{"success", true}, {"kind", "video"}, {"status", "queued"}})}}},
      {"generation:submit-audio", {{Json::object(), served({{"success", true}, {"kind", "audio"}, {"status", "queued"}})},
                                   {Json{{"text", 5}, {"allowScriptMismatch", "yes"}}, served({{"success", true}, {"kind", "audio"}, {"status", "queued"}})}}},
      {"generation:submit-voice-clone", {{Json::object(), served({{"success", true}, {"kind", "voice_clone"}})},
                                         {Json{{"samplePath", 5}, {"name", true}}, served({{"success", true}, {"kind", "voice_clone"}})}}},
      {"voice:clone", {{Json::object(), served({{"success", true}, {"kind", "voice_clone"}})},
                       {Json{{"runtimeBypass", "true"}, {"writeBack", 1}}, served({{"success", true}, {"kind", "voice_clone"}})}}},
      {"voice:speech", {{Json::object(), served({{"success", true}, {"kind", "audio"}})},
                        {Json{{"input", 5}, {"runtimeBypass", "true"}}, served({{"success", true}, {"kind", "audio"}})},
                        // Only a JSON number is a speed: a number given as text is none.
                        {Json{{"input", "你好"}, {"speed", "1.2"}, {"pitch", "2"}}, served({{"success", true}, {"kind", "audio"}})},
                        // So do a segment's: a pitch or a pause of another kind is none.
                        {Json{{"segments", {{{"input", "一"}}, {{"input", "二"}, {"pitch", "2"}, {"pauseBeforeSeconds", "soon"}}}}},
                         served({{"success", true}, {"kind", "audio_sequence"}})}}},
      {"audio:start-recording", {{Json::object(), served({{"success", false}, {"reason", "host_error"}})}}},
      {"audio:open-microphone-settings", {{nullptr, refused_beginning("无法打开系统声音设置")}}},
      {"chat:transcribe-audio", {{Json::object(), served({{"success", false}, {"error", "缺少音频内容"}})},
                                 {Json{{"audioBase64", 5}, {"mimeType", "audio/ogg"}}, served({{"success", false}, {"error", "缺少音频内容"}})},
                                 {Json{{"audioBase64", "AAAA"}, {"mimeType", 3}, {"fileName", true}},
                                  served({{"success", false}, {"error", "未配置音频转写服务，请先在设置中填写 transcription endpoint/model。"}})}}},
      {"chat:pick-attachment", {{nullptr, refused("native file dialogs need a desktop session")}}},
      // The notes saved by the rows above are enough to wander over; no model is set up.
      {"wander:brainstorm", {{Json::object(), refused("当前未配置可用模型")}, {Json{{"count", "x"}}, refused("当前未配置可用模型")}}},
      // ---- MCP on this machine and its sign-in.
      {"mcp:discover-local", {{Json::object(), served({{"success", true}, {"items", Json::array()}})}, {"x", served({{"success", true}})}}},
      {"mcp:import-local", {{Json::object(), served({{"success", true}, {"imported", 0}})}}},
      {"mcp:oauth-status", {{Json{{"serverId", "server-none"}}, served({{"success", true}, {"connected", false}})},
                            {Json{{"serverId", 1}}, served({{"success", true}, {"connected", false}})}}},
      {"mcp:sign-out", {{Json::object(), refused("name the MCP server by serverId")}, {Json{{"serverId", "server-none"}}, refused("MCP server `server-none` not found")},
                        {Json{{"serverId", true}}, refused("name the MCP server by serverId")}}},
      // ---- Model work with no model set up.
      {"memory:maintenance-run", {{Json::object(), refused("当前未配置可用模型")}, {"x", refused("当前未配置可用模型")}}},
      {"runtime:query", {{Json{{"sessionId", "session-none"}, {"query", "hi"}}, refused("当前未配置可用模型")}}},
      // ---- Team runtime: what each call is missing.
      {"collab:reports:submit", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:execute-mcp-tool", {{Json::object(), refused("缺少 toolName")}, {Json{{"toolName", true}}, refused("缺少 toolName")}}},
      {"team-runtime:execute-tool",
       {{Json::object(), refused("缺少 action")},
        {Json{{"action", 5}}, refused("缺少 action")},
        {Json::array(), refused("缺少 action")},
        {Json{{"action", "team.session.create"}, {"payload", {{"goal", 1}}}}, served({{"objective", "协作任务"}})},
        {Json{{"action", "team.task.list"}, {"sessionId", 7}}, refused("缺少 sessionId")}}},
      {"team-runtime:send-message", {{Json::object(), refused("缺少 sessionId")}, {Json{{"sessionId", 1}}, refused("缺少 sessionId")}}},
      {"team-runtime:start-task", {{Json::object(), refused("缺少 taskId")}}},
      {"team-runtime:submit-report", {{Json::object(), refused("缺少 sessionId")}}},
      {"team-runtime:tick-reports", {{Json::object(), refused("缺少 sessionId")}}},
      // ---- Command-line tools: only the user installs, and nothing here runs a program.
      // The channels that read a typed record, as their table says: a value of the wrong
      // kind is refused with the record reader's own text, an unknown key is passed over,
      // and the record may come as the array of its values.
      {"cli-runtime:install",
       {{Json::object(), refused("manual install must be performed by the user")},
        {Json::array(), refused("manual install must be performed by the user")},
        {Json{{"spec", 5}}, refused("invalid type: integer `5`, expected a string")},
        {Json{{"installMethod", "npm"}, {"toolName", 7}}, refused("invalid type: integer `7`, expected a string")},
        {Json{{"installMethod", nullptr}}, refused("invalid type: null, expected string or map")}}},
      {"cli-runtime:execute",
       {{Json::object(), refused("cli execute requires at least one argv token")},
        {Json::array(), refused("cli execute requires at least one argv token")},
        {Json{{"argv", Json::array()}, {"maxChars", "all"}}, refused("cli execute requires at least one argv token")},
        {Json{{"argv", "touch x"}}, refused("invalid type: string \"touch x\", expected a sequence")},
        {Json{{"argv", {"touch", "x"}}, {"usePty", "yes"}}, refused("invalid type: string \"yes\", expected a boolean")},
        {Json{{"argv", {"touch", "x"}}, {"env", {{"LANG", 5}}}}, refused("invalid type: integer `5`, expected a string")},
        {"ls", refused("invalid type: string \"ls\", expected struct CliExecuteRequest")}}},
      {"cli-runtime:create-environment",
       {{Json::object(), served({{"id", "cli-env-app-global"}, {"scope", "app-global"}})},
        // Only a scope under its key is read in the hyphen form too.
        {Json::array({"app_global"}), served({{"id", "cli-env-app-global"}})},
        {Json::array({"app-global"}), refused("unknown variant `app-global`, expected one of `app_global`, `workspace_local`, `task_ephemeral`")},
        {Json{{"scope", "task-ephemeral"}}, refused("taskId is required for task-ephemeral environment")},
        {Json{{"scope", "task-ephemeral"}, {"taskId", 1}}, refused("invalid type: integer `1`, expected a string")},
        {Json{{"scope", nullptr}}, refused("invalid type: null, expected string or map")}}},
      {"cli-runtime:approve-escalation",
       {{Json::object(), refused("scope must be one of once, session, always")},
        {Json::array({"escalation-none", "once"}), refused("cli escalation not found: escalation-none")},
        {Json{{"escalationId", 1}, {"scope", "once"}}, refused("invalid type: integer `1`, expected a string")},
        {Json{{"escalationId", "escalation-none"}, {"scope", nullptr}}, refused("invalid type: null, expected a string")}}},
      {"cli-runtime:deny-escalation",
       {{Json::object(), refused("cli escalation not found: ")},
        {Json::array({"escalation-none"}), refused("cli escalation not found: escalation-none")},
        {Json{{"escalationId", "escalation-none"}, {"reason", nullptr}}, refused("cli escalation not found: escalation-none")},
        {Json{{"escalationId", "escalation-none"}, {"reason", false}}, refused("invalid type: boolean `false`, expected a string")}}},
      // A detect payload that does not read asks for every tool, as none does; a blank
      // command asks for nothing.
      {"cli-runtime:detect",
       {{Json{{"commands", {" "}}}, served({{"success", true}, {"tools", Json::array()}})},
        {Json::array({Json::array({" "})}), served({{"success", true}, {"tools", Json::array()}})},
        {Json{{"commands", "sh"}}, served({{"success", true}})},
        {7, served({{"success", true}})}}},
      // Keys read as the payload accessors read them: a value that is no text names
      // nothing, and a tail length that is no whole number is the default.
      {"cli-runtime:get-execution",
       {{Json::object(), refused("executionId is required")},
        {Json{{"executionId", 3}}, refused("executionId is required")},
        {Json{{"executionId", "execution-none"}, {"maxChars", "5"}}, served()}}},
      {"cli-runtime:poll-execution",
       {{Json::object(), refused("executionId is required")},
        {Json{{"executionId", 3}, {"id", "execution-none"}, {"maxChars", -1}}, served()}}},
      {"cli-runtime:cancel-execution",
       {{Json::object(), refused("executionId is required")}, {Json{{"executionId", true}}, refused("executionId is required")}}},
      {"cli-runtime:inspect", {{Json::object(), served()}, {Json{{"command", 5}}, served()}, {"sh", served()}}},
      {"cli-runtime:discover",
       {{Json{{"query", "vantor-no-such-tool"}, {"limit", 1}}, served({{"success", true}, {"tools", Json::array()}, {"limit", 1}})},
        {Json::array({"vantor-no-such-tool", 1}), served({{"success", true}, {"limit", 1}})},
        {Json{{"limit", "5"}}, refused("invalid type: string \"5\", expected u64")},
        {Json{{"limit", 2.5}}, refused("invalid type: floating point `2.5`, expected u64")},
        {Json{{"limit", -1}}, refused("invalid value: integer `-1`, expected u64")},
        {Json{{"limit", nullptr}, {"query", "vantor-no-such-tool"}}, served({{"success", true}})},
        {true, refused("invalid type: boolean `true`, expected struct CliDiscoverRequest")}}},
      {"cli-runtime:verify",
       {{Json{{"executionId", "execution-none"}}, refused("cli execution not found: execution-none")},
        {Json::array({"execution-none"}), refused("cli execution not found: execution-none")},
        {Json::array({"execution-none", Json::array(), 3}), refused("invalid length 3, expected fewer elements in array")},
        {Json{{"executionId", 2}, {"rules", 1}}, refused("invalid type: integer `2`, expected a string")},
        {Json{{"executionId", "execution-none"}, {"rules", nullptr}}, refused("invalid type: null, expected a sequence")},
        {"x", refused("invalid type: string \"x\", expected struct CliVerifyExecutionRequest")}}},
      {"cli-runtime:diagnose",
       {{Json{{"command", "vantor-no-such-tool"}}, served({{"canResolve", false}, {"command", "vantor-no-such-tool"}})},
        {Json::object(), refused("cli diagnose requires command")},
        {Json{{"command", true}}, refused("invalid type: boolean `true`, expected a string")}}},
      // ---- The local listener: on a free port, started, asked its secret, stopped.
      {"assistant:daemon-set-config", {{Json{{"port", testing::daemon_fixture::free_loopback_port()}}, served({{"enabled", false}})}}},
      {"assistant:daemon-status", {{nullptr, served({{"enabled", false}})}, {"x", served()}}},
      {"assistant:daemon-ipc-secret", {{nullptr, refused("the local listener is not running")}}},
      {"assistant:daemon-start", {{Json::object(), served({{"enabled", true}})}}},
      {"assistant:daemon-stop", {{nullptr, served({{"enabled", false}})}}},
      {"assistant:daemon-hook-tokens", {{nullptr, served({{"success", true}})}}},
      {"assistant:daemon-hook-token-renew", {{Json{{"hook", "relay"}}, served({{"success", true}})}, {Json::object(), refused("no auth token belongs to the hook ")},
                                             {Json{{"hook", 7}}, refused("no auth token belongs to the hook ")}}},
      {"assistant:daemon-weixin-login-start", {{nullptr, served({{"success", true}})}}},
      {"assistant:daemon-weixin-login-wait", {{Json::object(), served({{"success", true}, {"connected", false}})}}},
      {"kestrix:runner-start", {{Json::object(), served({{"enabled", true}})}}},
      // ---- Backups, with no target set: the views answer, the rest say what to set first.
      {"backup:get-settings", {{nullptr, served({{"target", nullptr}, {"hasPassword", false}})}, {"x", served()}}},
      {"backup:save-settings",
       {{Json{{"retention", {{"keepDaily", 3}}}}, served({{"retention", {{"keepDaily", 3}, {"keepWeekly", 4}}}})},
        {Json{{"target", {{"kind", "nas"}}}}, refused("备份位置的类型无效：请选择文件夹、SFTP、REST、S3 或 rclone。")},
        {Json{{"schedule", {{"hour", 24}}}}, refused("备份时间无效：请选择 0 到 23 点之间的整点。")}}},
      {"backup:test-target",
       {{Json::object(), served({{"ok", false}, {"error", "还没有设置备份位置：请先在备份设置中选择备份位置。"}})}}},
      {"backup:run-now", {{nullptr, served()}}},
      {"backup:status", {{nullptr, served()}, {7, served()}}},
      {"backup:list-snapshots", {{nullptr, refused("还没有设置备份位置：请先在备份设置中选择备份位置。")}}},
      {"backup:check", {{Json{{"snapshotId", 5}}, refused("还没有设置备份位置：请先在备份设置中选择备份位置。")}}},
      // Restores name a snapshot as restic shows it and what to restore; a whole restore
      // waits for the user's confirmation; the move names its file.
      {"backup:list-items",
       {{Json{{"snapshotId", "0123abcd"}, {"kind", "manuscript"}}, refused("还没有设置备份位置：请先在备份设置中选择备份位置。")},
        {Json{{"kind", "chat"}}, refused("请先选择要恢复的快照。")},
        {Json{{"snapshotId", "0123abcd"}, {"kind", "poem"}}, refused("不认识的种类“poem”。请选择稿件、对话、笔记文件夹或 Kestrix 任务。")}}},
      {"backup:plan-restore",
       {{Json{{"snapshotId", "0123abcd"}, {"scope", {{"kind", "all"}}}}, refused("还没有设置备份位置：请先在备份设置中选择备份位置。")},
        {Json{{"snapshotId", "--target=/"}, {"scope", {{"kind", "all"}}}}, refused("“--target=/”不是一个快照编号。请从快照列表里选择。")},
        {Json{{"snapshotId", "0123abcd"}, {"scope", {{"kind", "manuscript"}}}}, refused("请先选择要恢复的那一项。")}}},
      {"backup:restore",
       {{Json{{"snapshotId", "0123abcd"}, {"scope", {{"kind", "all"}}}}, refused("恢复会改动你的数据，需要先确认。请在确认框里确认后再恢复。")},
        {Json{{"snapshotId", "0123abcd"}, {"scope", {{"kind", "all"}}}, {"confirmed", "yes"}},
         refused("恢复会改动你的数据，需要先确认。请在确认框里确认后再恢复。")},
        {Json{{"snapshotId", "0123abcd"}, {"scope", {{"kind", "all"}}}, {"confirmed", true}},
         refused("还没有设置备份位置：请先在备份设置中选择备份位置。")}}},
      {"backup:export-all",
       {{Json::object(), refused("请先选择导出文件的位置。")},
        {Json{{"path", "world.tar.zst"}}, refused("“world.tar.zst”不是一个文件的完整路径。请重新选择导出位置。")},
        {Json{{"path", "/tmp/world.tar.zst"}, {"includeSecrets", true}},
         refused("导出密钥需要一个密码来加密它们。请设置密码后再导出。")}}},
      {"backup:import",
       {{nullptr, refused("请先选择要导入的文件。")},
        {Json{{"path", "world.tar.zst"}}, refused("“world.tar.zst”不是一个文件的完整路径。请重新选择要导入的文件。")},
        {Json{{"path", "/tmp/world.tar.zst"}, {"workspaceFolder", "/"}}, refused("“/”不能用作工作区。请选择一个完整路径的文件夹。")}}},
      // With no restored home waiting there is nothing to restart into.
      {"backup:restart",
       {{nullptr, refused("现在没有等待启用的恢复或导入，不需要重新启动。请先恢复整个快照或导入一个文件。")},
        {"x", refused("现在没有等待启用的恢复或导入，不需要重新启动。请先恢复整个快照或导入一个文件。")}}},
      // ---- Manuscripts: texts are read as the payload accessors read them, so a value that
      // is no text is missing; the package channels answer a missing package.
      without_package("manuscripts:accept-write-proposal", refused("未找到待审改稿提案")),
      without_package("manuscripts:add-editor-project-marker", user_refusal("filePath is required")),
      without_package("manuscripts:add-package-clip", user_refusal("filePath and assetId are required")),
      without_package("manuscripts:add-package-track", served()),
      without_package("manuscripts:apply-editor-commands", user_refusal("filePath is required")),
      without_package("manuscripts:apply-richpost-page-plan", user_refusal("filePath is required")),
      without_package("manuscripts:confirm-package-script", user_refusal("filePath is required")),
      without_package("manuscripts:delete-editor-project-marker", user_refusal("filePath and markerId are required")),
      without_package("manuscripts:delete-package-clip", user_refusal("Clip not found in timeline")),
      without_package("manuscripts:delete-package-track", user_refusal("filePath and trackId are required")),
      without_package("manuscripts:duplicate-editor-project-clip", user_refusal("filePath and clipId are required")),
      without_package("manuscripts:ffmpeg-edit", user_refusal("filePath is required")),
      without_package("manuscripts:generate-editor-commands", user_refusal("filePath is required")),
      without_package("manuscripts:generate-motion-items", user_refusal("filePath is required")),
      without_package("manuscripts:generate-remotion-scene", refused("该生成功能已关闭")),
      without_package("manuscripts:generate-richpost-page-plan", user_refusal("filePath is required")),
      without_package("manuscripts:get-package-script-state", user_refusal("filePath is required")),
      without_package("manuscripts:get-video-project-state", user_refusal("filePath is required")),
      without_package("manuscripts:get-write-proposal", served({{"success", true}})),
      without_package("manuscripts:import-legacy-editor-project", user_refusal("filePath is required")),
      without_package("manuscripts:insert-package-clip-at-playhead", user_refusal("filePath and assetId are required")),
      without_package("manuscripts:insert-package-subtitle-at-playhead", user_refusal("filePath is required")),
      without_package("manuscripts:insert-package-text-at-playhead", user_refusal("filePath is required")),
      without_package("manuscripts:move-package-track", user_refusal("filePath and trackId are required")),
      without_package("manuscripts:pick-export-path", refused("native file dialogs need a desktop session")),
      without_package("manuscripts:pick-richpost-export-path", user_refusal("Only richpost packages support image export")),
      without_package("manuscripts:redo-editor-project", user_refusal("filePath is required")),
      without_package("manuscripts:reject-write-proposal", served({{"success", true}})),
      without_package("manuscripts:render-richpost-pages", user_refusal("filePath is required")),
      without_package("manuscripts:replace-editor-project-clip-asset", user_refusal("filePath, clipId, and assetId are required")),
      without_package("manuscripts:save-editor-project", user_refusal("filePath is required")),
      without_package("manuscripts:save-remotion-scene", served()),
      without_package("manuscripts:save-richpost-card-preview", user_refusal("filePath is required")),
      without_package("manuscripts:split-package-clip", user_refusal("Clip not found in timeline")),
      without_package("manuscripts:transcribe-package-subtitles", user_refusal("filePath and clipId are required")),
      without_package("manuscripts:undo-editor-project", user_refusal("filePath is required")),
      without_package("manuscripts:update-editor-project-marker", user_refusal("filePath and markerId are required")),
      without_package("manuscripts:update-editor-runtime-state", user_refusal("filePath is required")),
      without_package("manuscripts:update-package-clip", user_refusal("filePath and clipId are required")),
      without_package("manuscripts:update-package-scene-ui", user_refusal("filePath is required")),
      without_package("manuscripts:update-package-script", user_refusal("filePath is required")),
      without_package("manuscripts:update-package-track-ui", user_refusal("filePath is required")),
      without_package("manuscripts:update-post-bindings", user_refusal("filePath is required")),
      // The tree: a path given as the payload itself, or under its key.
      {"manuscripts:list", {{nullptr, served()}, {Json::object(), served()}, {Json{{"filePath", 5}}, served()}}},
      {"manuscripts:read",
       {{"drafts/none.md", served({{"content", ""}, {"metadata", {{"id", "drafts-none-md"}, {"title", "none"}}}})},
        {Json::object(), served({{"content", ""}, {"metadata", {{"title", "Untitled"}}}})},
        {5, served({{"content", ""}, {"metadata", {{"title", "Untitled"}}}})}}},
      {"manuscripts:delete",
       {{"drafts/none.md", served({{"success", true}})},
        {Json::object(), user_refusal("不能删除稿件根目录")},
        {5, user_refusal("不能删除稿件根目录")}}},
      {"manuscripts:get-package-state",
       {{"drafts/none.md", user_refusal("Not a manuscript package")},
        {Json::object(), user_refusal("filePath is required")},
        {Json{{"filePath", 5}}, user_refusal("filePath is required")}}},
      // A new file or folder takes its default name; the second of the same name is refused
      // as the user is told, a served answer all the same.
      {"manuscripts:create-file", {{Json{{"parentPath", 5}, {"name", 7}, {"content", 1}}, served()}}},
      {"manuscripts:create-folder",
       {{Json::object(), served({{"success", true}, {"path", "New Folder"}})},
        {Json{{"name", 5}}, served({{"success", true}, {"path", "New Folder"}})}}},
      {"manuscripts:move", {{Json::object(), user_refusal("缺少移动源路径")}, {Json{{"sourcePath", 5}}, user_refusal("缺少移动源路径")}}},
      {"manuscripts:rename",
       {{Json::object(), user_refusal("缺少新名称")}, {Json{{"oldPath", "drafts/none.md"}, {"newName", 5}}, user_refusal("缺少新名称")}}},
      // No path is the manuscripts folder itself, which is no file to write.
      {"manuscripts:save", {{Json::object(), refused("Is a directory (os error 21)")}, {Json{{"path", 5}, {"content", "正文"}}, refused("Is a directory (os error 21)")}}},
      {"manuscripts:get-layout", {{nullptr, served()}, {"x", served()}}},
      {"manuscripts:save-layout", {{Json::object(), served({{"success", true}})}}},
      {"manuscripts:upgrade-to-package",
       {{Json::object(), refused("sourcePath is required")}, {Json{{"sourcePath", 5}}, refused("sourcePath is required")}}},
      {"manuscripts:read-post-variant",
       {{Json::object(), refused("platform is required")}, {Json{{"filePath", "drafts/none.md"}, {"platform", 5}}, refused("platform is required")}}},
      {"manuscripts:save-post-variant",
       {{Json::object(), refused("platform is required")}, {Json{{"filePath", "drafts/none.md"}, {"platform", 5}}, refused("platform is required")}}},
      {"manuscripts:save-richpost-export-archive",
       {{Json::object(), user_refusal("outputPath is required")}, {Json{{"outputPath", 5}}, user_refusal("outputPath is required")}}},
      {"manuscripts:save-richpost-export-image",
       {{Json::object(), user_refusal("outputPath is required")}, {Json{{"outputPath", 5}}, user_refusal("outputPath is required")}}},
      // The package as the payload itself, or under "filePath".
      {"manuscripts:get-editor-project",
       {{"drafts/none.md", user_refusal("Not a manuscript package")},
        {Json::object(), user_refusal("filePath is required")},
        {Json{{"filePath", 5}}, user_refusal("filePath is required")}}},
      {"manuscripts:get-editor-runtime-state",
       {{"drafts/none.md", served({{"state", {{"filePath", "drafts/none.md"}}}})},
        {Json::object(), user_refusal("filePath is required")},
        {Json{{"filePath", 5}}, user_refusal("filePath is required")}}},
      {"manuscripts:save-video-project-brief",
       {{"drafts/none.md", user_refusal("Not a manuscript package")},
        {Json::object(), user_refusal("filePath is required")},
        {Json{{"filePath", 5}}, user_refusal("filePath is required")}}},
      {"manuscripts:get-post-bindings",
       {{"drafts/none.md", refused("Not a manuscript package")},
        {Json::object(), user_refusal("filePath is required")},
        {Json{{"filePath", 5}}, user_refusal("filePath is required")}}},
      {"manuscripts:get-remotion-context",
       {{"drafts/none.md", user_refusal("Not a manuscript package")},
        {Json::object(), user_refusal("filePath is required")},
        {Json{{"filePath", 5}}, user_refusal("filePath is required")}}},
      // A render without a package renders the empty scene of the manuscripts folder.
      {"manuscripts:render-remotion-video", {{Json::object(), served({{"success", true}})}}},
      // ---- The account's older channel names, image and video generation with no model
      // set up, the index's status, and MCP's questions and sign-in.
      {"auth:login-sms",
       {{Json::object(), user_refusal("请输入手机号和验证码")},
        {Json{{"phone", 5}, {"code", "1234"}}, user_refusal("请输入手机号和验证码")}}},
      {"auth:login-wechat-poll",
       {{Json::object(), user_refusal("sessionId 不能为空")}, {Json{{"sessionId", 5}}, user_refusal("sessionId 不能为空")}}},
      {"auth:login-wechat-start",
       {{Json::object(), refused_beginning("curl: (7) Failed to connect to 127.0.0.1")},
        {Json{{"state", 5}}, refused_beginning("curl: (7) Failed to connect to 127.0.0.1")}}},
      {"auth:logout", {{nullptr, served({{"success", true}, {"routing", {{"cleared", true}}}})}}},
      {"auth:refresh-now", {{nullptr, user_refusal("官方账号未登录")}, {"x", user_refusal("官方账号未登录")}}},
      {"image-gen:generate",
       {{Json::object(), refused("生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型")},
        {Json{{"prompt", 5}}, refused("生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型")}}},
      {"video-gen:generate",
       {{Json::object(), refused("video generation requires a configured video provider")},
        {Json{{"prompt", 5}}, refused("video generation requires a configured video provider")}}},
      {"knowledge:get-index-status", {{nullptr, served()}, {"x", served()}}},
      {"mcp:elicitation-answer",
       {{Json::object(), refused("the answer must be accept, decline or cancel")},
        {Json{{"requestId", "request-none"}, {"action", "accept"}}, refused("this request is no longer waiting for an answer")},
        {Json{{"requestId", 5}, {"action", "accept"}}, refused("this request is no longer waiting for an answer")},
        {Json{{"action", 5}}, refused("请求参数 `action` 应为文本")}}},
      {"mcp:sign-in",
       {{Json::object(), refused("name the MCP server by serverId")},
        {Json{{"serverId", "server-none"}}, refused("MCP server `server-none` not found")},
        {Json{{"serverId", 5}}, refused("请求参数 `serverId` 应为文本")}}},
      // ---- The chat path, sent rather than invoked: a send, a start and a brainstorm are
      // answered at once and run after; a cancel names its session by "sessionId", as the
      // payload itself, or else the latest; a log line takes any payload.
      {"chat:send-message", {{Json{{"message", "hi"}}, served(nullptr)}}, "ipc_send"},
      {"ai:start-chat", {{Json{{"message", "hi"}}, served(nullptr)}}, "ipc_send"},
      {"chat:confirm-tool", {{Json{{"callId", "call-none"}, {"confirmed", false}}, served(nullptr)}, {Json{{"callId", 5}, {"confirmed", "yes"}}, served(nullptr)}}, "ipc_send"},
      {"ai:confirm-tool", {{Json::object(), served(nullptr)}}, "ipc_send"},
      {"chat:cancel", {{"session-none", served(nullptr)}, {Json{{"sessionId", "session-none"}}, served(nullptr)}, {Json{{"sessionId", 5}}, served(nullptr)}}, "ipc_send"},
      {"ai:cancel", {{Json::object(), served(nullptr)}, {Json{{"sessionId", 5}}, served(nullptr)}}, "ipc_send"},
      {"debug:ui-log",
       {{Json{{"scope", "page"}, {"event", "click"}, {"payload", {{"x", 1}}}}, served(nullptr)}, {"x", served(nullptr)}, {Json{{"scope", 5}}, served(nullptr)}},
       "ipc_send"},
  };
}

// Reads a whole file into one string. A file that cannot be opened gives an empty string and no
// error, so a caller that needs the file must check for content it expects. The log test does so
// by counting records: without a log each of its counts is 0 where 1 is asked for.
std::string file_text(const fs::path& file) {
  // Binary mode keeps the bytes as they are on disk. In text mode some platforms would turn line
  // ends into others on the way in.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // Hands the file's buffer over in one step, with no loop and no splitting at spaces or line
  // ends. When the file is empty or did not open, nothing is inserted and `text` stays empty.
  text << in.rdbuf();
  return text.str();
}

// ---- Driving the rows ----------------------------------------------------------------

std::string describe(const Json& answer) { return answer.dump().substr(0, 400); }

// Whether `value` holds every member of `members`, an object's members in turn by
// theirs.
bool holds(const Json& value, const Json& members) {
  // Anything but an object is compared whole, arrays included: an expected empty "previews" array
  // fails as soon as the answer lists one preview. The library compares numbers by value and not
  // by how they are stored, so a 25 written as a signed int here equals an unsigned 25 in an
  // answer. This is also where the recursion ends.
  if (!members.is_object()) return value == members;
  // An object was expected and something else came. The check is needed for an empty `members` as
  // well: the loop below would then run no step, and a text or a list would pass as holding it.
  if (!value.is_object()) return false;
  // Walks the expected members, not those of the answer, so what the answer has beyond them is not
  // looked at. The loop uses iterators because the member's name is needed beside its value, and
  // `key()` gives it.
  for (auto member = members.begin(); member != members.end(); ++member) {
    // The order of the two tests matters: indexing a const Json by a key it does not have is
    // undefined behaviour in this library, so `contains` must come first. The second test goes one
    // level down by the same rule. With {"order": {"amount": 9.9, "status": "PENDING"}} expected,
    // an order that also has an id passes, one with another amount fails, and an answer without
    // "order" fails before it is indexed.
    if (!value.contains(member.key()) || !holds(value[member.key()], member.value())) return false;
  }
  // Reached when each expected member was found and matched, and also for an empty object against
  // any other object. Further members in the answer are allowed, so a channel may add to its
  // answers without touching the table.
  return true;
}

// Why an answer is not the expected one; empty when it is.
std::string mismatch(const Json& answer, const Expect& expect) {
  // Comes before the branches because a form built by `opened` is marked as served, and the check
  // for "ok" below would report the opener's refusal as a mismatch. Only this one kind of refusal
  // is let through. Any other error from such a channel goes on to that check and is reported.
  if (expect.or_cannot_open && answer.value("error", "").starts_with("无法打开默认应用")) return {};
  // From here on a refusal is judged only by the answer's "error" member. An answer that was
  // served where a refusal was due has no matching text and falls through to the message at the
  // end of this branch.
  if (!expect.served) {
    // The default is a null Json and not a text, so the member is compared whatever kind it has: a
    // missing "error" reads as null and null equals no text. A served answer can therefore not
    // pass for a refusal here, and an "error" that is an object simply does not match.
    if (answer.value("error", Json()) == expect.error) return {};
    if (expect.error_is_prefix && answer.value("error", "").starts_with(expect.error)) return {};
    // Shows the whole answer and not just its error, so that a channel which served the request
    // instead is recognised from the message. The expected text is printed in full, while
    // `describe` cuts the answer to 400 bytes.
    return "expected the refusal \"" + expect.error + "\", got " + describe(answer);
  }
  // "ok" must be present, but its value may be null, which is how a form with `served(nullptr)`
  // passes without any value to compare. The check also protects the indexing on the next line,
  // which must not meet a missing key.
  if (!answer.contains("ok")) return "expected an answer, got " + describe(answer);
  // Refers into `answer` without copying it, which is fine because the caller's answer outlives
  // this call. From here on the comparison is about the channel's own value; the envelope around
  // it is done with.
  const Json& value = answer["ok"];
  // Stands after the check for "ok" on purpose: even an expectation without a value still needs
  // the request to be served, so `served()` is not the same as accepting anything. A refusal has
  // already been reported by now.
  if (expect.holds.is_null()) return {};
  // Objects are compared by the members the row names, so ids, times and other members a row
  // cannot foresee are left out of it. Lists and texts take the path below, where the whole value
  // must agree.
  if (expect.holds.is_object()) {
    // Prints all expected members rather than the one that differed, as `holds` only says yes or
    // no. To find the difference, compare the two texts in the message; the answer's side may be
    // cut short.
    if (!holds(value, expect.holds)) return "expected members " + expect.holds.dump() + ", got " + describe(value);
    return {};
  }
  // For `served(Json::array())`, as with `sessions:get-transcript` of an unknown session: the
  // answer must be exactly an empty list. A null, an object or a list with one entry is a
  // mismatch.
  if (value != expect.holds) return "expected " + expect.holds.dump() + ", got " + describe(value);
  // The empty string is the sign of a match. The caller compares the result with it, so that a
  // failed expectation prints the reason as the value it got.
  return {};
}

// Needs a payload that is null or an object. Indexing a text, a number or an array by a key makes
// the library throw, so the caller skips those payloads before it gets here.
Json with_unknown_key(const Json& payload) {
  // Works on a copy, so the form in the table keeps its payload. Null becomes an empty object
  // first: the form that sent null is then sent again as an object whose one key no channel takes.
  // Its row so also says that the channel answers null and an object without known keys alike.
  Json extended = payload.is_null() ? Json::object() : payload;
  // The name must stay one that no channel reads, or the second sending would test something else.
  // The value is an object and not a plain number, so a channel also has to pass over a key with
  // structure under it. {"limit": 10} goes out as {"limit": 10, "vantorKeyNoChannelTakes":
  // {"nested": 1}}.
  extended["vantorKeyNoChannelTakes"] = {{"nested", 1}};
  return extended;
}

// The account service's address is a port on this machine where nothing listens, so the
// account channels that ask it fail at once, without reaching out.
void seed_home(const testing::TempHome& home, const fs::path& workspace) {
  // Makes the folder that "workspace_dir" names in the state written below, including its parents,
  // so the setting points at something that exists when the program starts. A folder that is
  // already there is no error.
  fs::create_directories(workspace);
  // The same folder under which the listener test later looks for the program's log, at
  // logs/current/host.ndjson. Both places have to change together if the program keeps its data
  // elsewhere.
  const fs::path store_folder = home.config() / "Vantor";
  fs::create_directories(store_folder);
  // The stream is a temporary, so it is closed and its content written out when this statement
  // ends, before any caller starts the program on this home. The listener is seeded as disabled
  // and not started by itself, which the rows depend on: `assistant:daemon-status` expects
  // "enabled" false before `assistant:daemon-start` has run.
  std::ofstream(store_folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings",
               {{"workspace_dir", workspace.string()},
                {"ai_model_defaults_initialized_at", "1"},
                {"vantor_official_base_url", "http://127.0.0.1:" + std::to_string(testing::daemon_fixture::free_loopback_port())}}},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
}

// ---- The channels the program serves ----------------------------------------------

// Every name the sources spell that has no row is put to the program, invoked and sent:
// it must answer each as an unknown channel. So a channel served in any form, under any
// folder, fails this test until it has its row.
TEST(ChannelRequestsTable, EveryChannelTheProgramServesHasItsRow) {
  // The set holds more than channels: any spelling in the sources that could be a channel's name
  // is in it, and the program itself decides below which of them are. Being a set, it lists a name
  // once however often it is spelt and goes through the names in sorted order, so two runs over
  // the same sources ask in the same order.
  const std::set<std::string> spelt = testing::candidate_channel_names(kSourceRoot);
  // Filled in full before the program is asked anything, because the loop over the spelt names
  // uses it to tell which of them have a row already.
  std::set<std::string> tabled;
  // Only the names matter in this test; no form is sent from here. The vector that `table_rows`
  // returns is a temporary, but a range-based for keeps it alive until the loop has ended, so the
  // reference to each row stays valid.
  for (const Row& row : table_rows()) {
    // `insert` says in `second` whether the name was new, so a channel with two rows is reported
    // at its second one. The insertion happens inside the expectation and must stay when the check
    // is edited, since the rest of the test reads the set it fills. The loop goes on after a
    // failure and names each doubled row in one run.
    EXPECT_TRUE(tabled.insert(row.channel).second) << "two rows for " << row.channel;
    // Checks the opposite direction from the loop below: a channel renamed or removed in the
    // sources leaves a row behind, and that row is named here. Without this, it would only show up
    // in the next test, as a refusal that does not match.
    EXPECT_TRUE(spelt.contains(row.channel)) << "a row for a name no source spells: " << row.channel;
  }
  // Declared before the child, and local objects are destroyed in reverse order, so the child goes
  // before the home it was given. Each test makes a home of its own, and what the rows store in
  // one does not reach another.
  testing::TempHome home;
  // Comes before the child is made, so the program finds its state from the start. The account
  // service's address is part of that state: seeded later, the program could begin with its
  // default address.
  seed_home(home, home.home() / "ws");
  // One program answers all the names that follow. The two other tests make their child without
  // this argument; here only the answers to requests are looked at.
  testing::HeadlessChild child(home, {"--events=none"});
  // Raised before each request, so ids begin at 1 and none is used twice in this test, not even
  // for the two commands asked about one name. The request takes the id, and a repeated one could
  // not tell two answers apart.
  int id = 0;
  // Counts names, not requests: each is asked under two commands but adds one. It is used only in
  // the printed summary, where a sudden drop would show that the scan of the sources finds less
  // than before.
  std::size_t asked = 0;
  // Goes on past a failed expectation, so one run lists all channels that still lack a row,
  // instead of the first one only.
  for (const std::string& name : spelt) {
    // Names with a row are left to the next test, which knows what each should answer. Asking them
    // here with an empty payload would also run them for nothing, and some of them change the
    // stored state.
    if (tabled.contains(name)) continue;
    ++asked;
    // A channel served only when sent would look unknown to an invoke, and the other way round, so
    // a name passes only if both ways refuse it. The two words are the same ones a row's `command`
    // can have.
    for (const char* command : {"ipc_invoke", "ipc_send"}) {
      // The payload is an empty object because only the name is being tested here. Should the name
      // turn out to be served, the channel runs with no keys, and what it answers is shown in the
      // failure. Each request may take up to 60 seconds.
      const Json answer = child.request(++id, command, Json{{"channel", name}, {"payload", Json::object()}}, 60s);
      // The shared constant is only the beginning of the refusal, so the text after it is free to
      // vary. A channel that refuses for a reason of its own, for example "缺少 sessionId", fails
      // here just as one that serves the request: both prove that the program knows the name.
      EXPECT_TRUE(answer.value("error", "").starts_with(testing::kUnknownChannel))
          << "no row for the channel " << name << " (" << command << " answered " << describe(answer) << ")";
    }
  }
  // Goes to the test's output on success too and is not checked. The second number includes
  // spellings that were never channels, so it is expected to be above zero even when the table is
  // complete.
  std::cout << "[ table ] " << tabled.size() << " channels tabled, " << asked << " other names the sources spell\n";
  // The program must also end properly within 30 seconds after all those refusals. An expectation
  // on the answers alone would miss a program that answers everything and then fails or hangs
  // while it closes.
  EXPECT_EQ(child.finish(30s), 0);
}

// Drives the whole table through one program. Each form is sent, its answer is put through
// `mismatch`, and null and object payloads are then sent once more by way of `with_unknown_key`.
// The checks are expectations and not assertions, so a wrong answer does not stop the rows behind
// it; but since state carries over, the first failure reported is the one to look at first.
TEST(ChannelRequestsTable, EachFormIsAnsweredAsItsChannelReadsItAndAnUnknownKeyChangesNothing) {
  // The first local here, so it is destroyed last: the child, declared further down, is gone by
  // the time this object is, and so is the environment set for it.
  testing::TempHome home;
  // The update service and the marketplaces are a port on this machine where nothing
  // listens.
  const std::string nowhere = "127.0.0.1:" + std::to_string(testing::daemon_fixture::free_loopback_port());
  // Must stay above the child: a process receives its environment when it is started, and a
  // variable set afterwards in the test would not reach it.
  testing::ScopedEnvironment environment;
  // Read against the `app:check-update` row: the forced check must fail quickly and answer with
  // "success" false and "hasUpdate" false. With a reachable service here, the row's result would
  // depend on what that service offers that day.
  environment.set("VANTOR_UPDATE_BASE_URL", "http://" + nowhere);
  environment.set("VANTOR_SKILL_MARKET_RAW_BASE", "http://" + nowhere + "/");
  environment.set("VANTOR_PLUGIN_MARKET_BASE", "https://" + nowhere + "/");
  const fs::path workspace = home.home() / "ws";
  // Before the child, as in the other tests. The state names a service address with a port picked
  // separately from `nowhere`, so the account's failures and those of the marketplaces come from
  // two addresses.
  seed_home(home, workspace);
  // Started once for the entire table and not per row. That keeps the run short and lets later
  // rows see what earlier ones stored, which some of them need.
  testing::HeadlessChild child(home);
  // Placed ahead of the first request because many rows depend on the account being signed out,
  // such as the one that expects "loggedIn" false. The two other tests do without this step; they
  // do not look at the account's answers.
  testing::await_signed_out_start(child);
  // Lives outside the loop over the rows, so the numbers run on from one row to the next instead
  // of starting again at 1.
  int id = 0;
  // Counts the forms as written in the table. The second sending with the extra key is not added,
  // so the number of requests made is higher than the one printed.
  std::size_t forms = 0;
  // The temporary vector lives until the loop ends, so both `row` and the references taken to its
  // forms stay good for the whole body.
  for (const Row& row : table_rows()) {
    // Made anew for each row because it takes the command from `row`, by reference, as it takes
    // `id`. Rows marked "ipc_send" go through here too, whatever the name of the lambda says.
    auto invoke = [&](const std::string& channel, const Json& payload) {
      // The channel and the payload travel together as the arguments of one command, in the same
      // shape as in the first test. The limit of 60 seconds holds for each request by itself, and
      // a row with three object forms makes six of them.
      return child.request(++id, row.command, Json{{"channel", channel}, {"payload", payload}}, 60s);
    };
    // The order in the table is the order of sending, and each form is finished, with its repeat,
    // before the next begins. A form therefore finds the state as the earlier form's second
    // sending left it.
    for (const Form& form : row.forms) {
      // Stands before the `continue` further down, so forms that are sent only once are counted
      // like the others.
      ++forms;
      // The payload goes out unchanged first. A mismatch here means the channel's reading or its
      // answer has changed; a mismatch only in the second sending below points at the extra key or
      // at the repetition.
      const std::string plain = mismatch(invoke(row.channel, form.payload), form.expect);
      // A failure prints the reason as the value that should have been empty, followed by the
      // channel and the payload. Rows have no number or name of their own, so this pair is what
      // finds the form in the table.
      EXPECT_EQ(plain, "") << row.channel << " " << form.payload.dump();
      // A text, a number, a boolean or an array has no place for a key, and `with_unknown_key`
      // would throw on it. In the `chat:create-session` row, the two texts and the 7 are sent
      // once, while {}, {"title": "x"} and null are sent twice: six forms, nine requests.
      if (!form.payload.is_null() && !form.payload.is_object()) continue;
      // Kept in a variable because it is used twice, once for the request and once in the message.
      // The printed payload contains the extra key, which tells this failure apart from the plain
      // one above.
      const Json extended = with_unknown_key(form.payload);
      // Held to the same expectation as the first sending, so the form must also stand being done
      // twice. Saving the note "vid-1" again still has to give "youtube-vid-1", and deleting an
      // item that is not there must succeed a second time.
      EXPECT_EQ(mismatch(invoke(row.channel, extended), form.expect), "") << row.channel << " " << extended.dump();
    }
  }
  // Only information for the reader of the output; no number is asserted, so adding forms needs no
  // change here.
  std::cout << "[ table ] " << forms << " forms driven\n";
  // Checked after the last row, so an orderly end is asked of a program that still has queued jobs
  // and the chat requests of the last rows behind it. It has 30 seconds for that.
  EXPECT_EQ(child.finish(30s), 0);
}

// A program on this machine that sends a key beside a channel's payload through the
// local listener is served as the page is, and the debug log counts the key.
TEST(ChannelRequestsTable, AListenerCallWithAnUnknownKeyIsServed) {
  using namespace testing::daemon_fixture;
  // A separate home with its own log. The counts at the end ask for exactly one record per key,
  // and the requests of the other tests would spoil them if they shared the file.
  testing::TempHome home;
  // Named the same as in the other tests but lying inside this test's own home, so there is no
  // overlap between them.
  const fs::path workspace = home.home() / "ws";
  // The seeded state keeps the listener off at the start. The test turns it on itself below, after
  // it has chosen the port, and so knows where to send its requests.
  seed_home(home, workspace);
  // Only the calls that set up the listener go to this child directly. The requests under test
  // reach the same program over the network.
  testing::HeadlessChild child(home);
  // Numbers the direct calls only. The calls made through the listener are plain HTTP requests and
  // carry no id from here.
  int id = 0;
  // Calls the program as its own page would, to configure and start the listener and to fetch its
  // secret, none of which the outside caller does. These calls send no key the channels do not
  // take, so they should add nothing to the counts made at the end.
  auto user = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  // Held in a variable because three places need the same number: the setting, the connection and
  // the request that is built for it.
  const int port = free_loopback_port();
  // The port is set while the listener is still off, so that it starts on that port. This is an
  // assertion and not an expectation: if the setting is refused, the requests below would go to a
  // port that nobody serves, and the test stops here instead.
  ASSERT_TRUE(user("assistant:daemon-set-config", Json{{"port", port}}).contains("ok"));
  // Must come before the secret is asked for. The table shows that `assistant:daemon-ipc-secret`
  // refuses with "the local listener is not running" as long as this has not happened.
  ASSERT_TRUE(user("assistant:daemon-start", Json::object()).contains("ok"));
  // Takes the answer of the running listener and makes of it the header that the outside requests
  // carry. It is fetched once and used for all three of them.
  const std::string secret = ipc_secret_header(user("assistant:daemon-ipc-secret", Json::object()));
  // The counterpart of `user`: the same channel and payload, but sent as a program outside would
  // send them, through the listener's port and with the secret.
  auto outside = [&](const std::string& channel, const Json& payload) {
    // Channel and payload form the body of the POST, under the same two keys as in a direct call.
    // `RawAnswer` gives back the status and the raw body, so the test sees just what a caller on
    // the network sees.
    return send_raw(port, http_request("POST", "/api/ipc/invoke", port, secret,
                                       Json{{"channel", channel}, {"payload", payload}}.dump()));
  };
  // Each payload has exactly one key its channel does not take: "bogus", "fromExtension" and
  // "clientVersion". The log check counts on that, as it looks for "passed over 1 unknown key(s)"
  // with that name. "limit" and "content" are known to their channels and must not be reported. A
  // second unknown key in one payload would change the number in the record.
  for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
           {"memory:list", Json{{"bogus", 1}}},
           {"sessions:list", Json{{"limit", 5}, {"fromExtension", "1.2.0"}}},
           {"memory:add", Json{{"content", "用户喜欢短句"}, {"clientVersion", "9"}}}}) {
    // Sent once per channel, with no second try. A repeated request would write a second record
    // and make the count for its key 2.
    const RawAnswer answer = outside(channel, payload);
    // Adds the channel, the status and the raw body to any failure until this round of the loop
    // ends, so the checks below need no message of their own. It also shows a body that could not
    // be parsed.
    SCOPED_TRACE(channel + " answered " + std::to_string(answer.status) + " " + answer.body);
    // An expectation only, so that with another status the checks of the body still run and can
    // tell more about the refusal.
    EXPECT_EQ(answer.status, 200);
    // Over the listener the body is the channel's own answer, without the "ok" around it that a
    // direct call has. That is why "content" is read at the top level a few lines below.
    const Json body = answer.json();
    // A body that is not JSON gives a discarded value, which has no members to look at. Being an
    // assertion, this ends the whole test, the log checks included, since a broken answer makes
    // them pointless.
    ASSERT_FALSE(body.is_discarded());
    // The kind is tested first because the answer may also be a list, which has no keys and counts
    // as served. A refusal would be an object with "error".
    EXPECT_FALSE(body.is_object() && body.contains("error"));
    // Shows that the unknown key beside it did not keep the known one from being read: the note
    // comes back with the text that was sent, although "clientVersion" came along with it.
    if (channel == "memory:add") EXPECT_EQ(body.value("content", ""), "用户喜欢短句");
  }
  // Has to stay ahead of reading the log. Once the program has ended, it writes no more, so the
  // file is complete and the counts below cannot miss a record that was still on its way.
  EXPECT_EQ(child.finish(30s), 0);
  // The keys passed over are counted in the debug log by name; their values stay out of it.
  const std::string log = file_text(home.config() / "Vantor" / "logs" / "current" / "host.ndjson");
  // Holds the records about passed-over keys only. Keeping them as whole lines lets the level and
  // the message be looked for in the same record later.
  std::vector<std::string> told;
  // The log has one JSON record per line, so splitting at line ends is enough and no parsing is
  // needed. The text stays whole in `log` as well, for the last check and for the failure
  // messages.
  std::istringstream lines(log);
  // Stops at the end of the log; an empty log gives no round at all and leaves `told` empty.
  for (std::string line; std::getline(lines, line);) {
    // A plain search for the event's name. The line is copied into the list, since `line` is
    // overwritten by the next read. If the program renames the event, nothing is collected and the
    // three counts fail with 0.
    if (line.find("request.unknown_keys") != std::string::npos) told.push_back(line);
  }
  // Gives the number of collected records that name one key, so that the caller can ask for
  // exactly one: 0 means the key was not reported, 2 that it was reported twice.
  auto told_of = [&](const std::string& key) {
    // Goes through the collected lines anew for each key. There are only a few of them, so nothing
    // is prepared ahead.
    return std::count_if(told.begin(), told.end(), [&](const std::string& line) {
      // Both texts must stand in the same line. The first fixes the number of keys at 1 and then
      // the key's name; what follows the name is not looked at. The second is searched with its
      // quotes, so it matches the JSON text "debug" and not the word inside a longer one. A record
      // at another level does not count.
      return line.find("request passed over 1 unknown key(s): " + key) != std::string::npos &&
             line.find("\"debug\"") != std::string::npos;
    });
  };
  // The key sent to `memory:list`. On failure the whole log is printed and not just the collected
  // records, because the reason may be a record with another name or level that never got into
  // `told`.
  EXPECT_EQ(told_of("bogus"), 1) << log;
  // The key sent to `sessions:list` beside "limit". If "limit" were reported as well, the record
  // would speak of 2 keys and this count would be 0.
  EXPECT_EQ(told_of("fromExtension"), 1) << log;
  // The key sent to `memory:add`, a call that stores something. It shows that the report does not
  // depend on the channel only listing things.
  EXPECT_EQ(told_of("clientVersion"), 1) << log;
  // Searches the whole log and not only the collected records, so the value of "fromExtension" may
  // not turn up in any line. The text has to be one that nothing else writes: if the program
  // logged a version 1.2.0 of its own, this would fail without a value having leaked. The values
  // sent under the two other unknown keys are not searched for.
  EXPECT_EQ(log.find("1.2.0"), std::string::npos);
}

}  // namespace
}  // namespace vantor::commands
