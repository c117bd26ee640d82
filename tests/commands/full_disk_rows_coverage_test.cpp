// The full-disk tables of tests/persistence/ drive every channel that writes: each is
// refused on a full disk and changes nothing, or is kept. This test holds the channel
// tables against the tables' lists, so a channel added to an area fails here until it
// has a row, is named as reading only, or is parked with why.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/advisor_ops/channel.h"
#include "commands/cli_runtime/channel.h"
#include "commands/kestrix/channel.h"
#include "commands/library/library_channel.h"
#include "commands/library/library_channel_names.h"
#include "commands/media_jobs/media_jobs_channel.h"
#include "commands/runtime/runtime_channel.h"
#include "commands/sessions/sessions.h"
#include "commands/video_editor_v2/channel.h"
#include "persistence/full_disk_rows.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The channel names the areas without a table of their own choose by: each compared
// with the called channel in their chains of comparisons, or the name of a row of a
// small table of theirs, in the sources of the command areas and the manuscripts.
std::set<std::string> compared_channel_names() {
  const std::string name = R"name("([a-zA-Z][a-zA-Z0-9-]*:[a-zA-Z0-9:-]*[a-zA-Z0-9])")name";
  const std::regex patterns[] = {std::regex(R"((?:channel|name)\s*[!=]=\s*)" + name),
                                 std::regex(name + R"(\s*[!=]=\s*[a-z_.]*channel)"),
                                 std::regex(R"(\{\s*)" + name + R"(\s*,\s*(?:&|"[a-zA-Z-]+:))"),
                                 std::regex(R"([A-Za-z]+\{\s*)" + name + R"(\s*,)"),
                                 std::regex(R"(k[A-Za-z]*Channel\s*=\s*)" + name)};
  std::set<std::string> names;
  auto read_names = [&](const fs::path& file) {
    if (file.extension() != ".cpp") return;
    const std::string text = read_all(file);
    for (const std::regex& pattern : patterns) {
      for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at) names.insert((*at)[1]);
    }
  };
  for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / "src" / "commands")) read_names(entry.path());
  for (const auto& entry : fs::directory_iterator(kSourceRoot / "src" / "manuscripts")) read_names(entry.path());
  return names;
}

// Every channel of the program's channel tables (the runtime's session and task tables,
// the library's, the session and wander table, Kestrix's, the advisors', the command
// line runtime's, the video workbench's and the media jobs') and of the areas that
// choose theirs in comparisons (read from their sources) that changes a file or the
// store has a row in one of the full-disk tables; the others are named below as reading
// only, as another name of a channel with a row, or as known, with why they have no row
// yet. A channel added to an area fails this test until it is put in one of
// these places.
TEST(DurableSaves, EveryWritingChannelOfTheChannelTablesHasAFullDiskRow) {
  // Channels that change neither a file nor the store: lists, reads, views, and those
  // that only hand a path to the desktop's opener.
  const std::set<std::string> reads_only = {
      // The backup's views and checks; the connection test writes only to the target, and
      // the snapshot list keeps only copies of manifests it reads again when they are gone.
      "backup:get-settings", "backup:status", "backup:list-snapshots", "backup:check", "backup:test-target",
      // What a snapshot holds, read from its manifest and kept as the snapshot list keeps it.
      "backup:list-items",
      // Writes only the media previews' cache, which is made again from the files.
      "media:previews",
      "runtime:resume", "runtime:get-trace", "chat:get-runtime-state", "runtime:list-approvals",
      "runtime:get-checkpoints", "runtime:get-tool-results", "review:dockets:stats",
      "team-runtime:review-docket-stats", "team-runtime:list-agent-backends", "collab:sessions:list",
      "team-runtime:list-sessions", "review:dockets:list", "team-runtime:list-review-dockets", "task-panel:list",
      "collab:sessions:get", "team-runtime:get-session", "team-runtime:list-members", "team-runtime:list-tasks",
      "team-runtime:list-messages", "team-runtime:list-reports", "team-runtime:list-tools",
      "team-runtime:mcp-contract", "review:dockets:get", "team-runtime:get-review-docket", "tasks:get",
      "tasks:list", "tasks:trace", "knowledge:list", "knowledge:list-page", "knowledge:list-youtube",
      "knowledge:docs:list", "knowledge:get-item-detail", "knowledge:get-index-status", "knowledge:glob",
      "knowledge:grep", "knowledge:read", "knowledge:health", "knowledge:read-youtube-subtitle",
      "knowledge:open-index-root", "media:list", "media:open", "media:open-root", "cover:list", "cover:open",
      "cover:open-root", "cover:templates:list", "animation-elements:list", "animation-elements:open-root",
      "sessions:list", "sessions:get", "sessions:resume", "sessions:get-transcript", "sessions:get-tool-results",
      "chat:get-sessions", "chat:get-messages", "chat:get-context-usage", "chat:list-context-sessions",
      "chat:list-archived-sessions", "wander:get-random", "wander:get-guided-items", "wander:list-history",
      "kestrix:runner-status", "kestrix:runner-list-scheduled", "kestrix:runner-list-long-cycle",
      "kestrix:runner-list-job-definitions", "kestrix:runner-list-job-executions", "kestrix:task-list",
      "kestrix:task-stats", "kestrix:list-projects", "kestrix:orchestration-registry", "kestrix:profile:get-bundle",
      "kestrix:profile:onboarding-status", "kestrix:runner-set-project", "advisors:list", "advisors:list-templates",
      "advisors:get-videos", "advisors:youtube-runner-status", "members:list-distillation-candidates",
      "advisors:inspect-member-skill", "cli-runtime:list-tools", "cli-runtime:get-execution",
      "cli-runtime:poll-execution", "cli-runtime:list-environments", "wechat-official:get-status",
      // Judge or plan from the payload and the store and answer it: the draft, the run
      // and the skill check they precede are written by their own channels.
      "kestrix:task-preview", "kestrix:orchestration-plan", "members:evaluate-skill", "members:compile-skill-package",
      "members:preview-distillation",
      // Answer what a model wrote for the page to show or take over; nothing is kept.
      "advisors:generate-persona", "advisors:optimize-prompt", "advisors:optimize-prompt-deep",
      // Answer the files a dialog chose; the upload that follows writes them.
      "advisors:pick-knowledge-files", "advisors:pick-knowledge-folder",
      // The video downloader is no longer shipped: they answer so and write nothing.
      "advisors:fetch-youtube-info", "advisors:refresh-videos", "advisors:download-youtube-subtitles",
      "advisors:youtube-runner-run-now", "advisors:download-video",
      // Probe the PATH and answer what they find; a tool's record is kept by inspect and
      // install.
      "cli-runtime:detect", "cli-runtime:discover",
      // A project and the jobs as they are; the workbench's two features not built yet
      // refuse and write nothing.
      "videoEditorV2:get-project", "videoEditorV2:run-asr", "videoEditorV2:render", "generation:list-jobs",
      "generation:list-job-summaries", "generation:get-runtime-status", "generation:get-job",
      "generation:get-job-artifacts", "generation:await-job",
      // Sends a file to the cloud service and answers its address; keeps nothing here.
      "generation:upload-temp-file",
      // The manuscripts' tree, texts, packages and proposals as they are; the editor's
      // playhead, selection and view, which live in memory for the session only.
      "manuscripts:list", "manuscripts:read", "manuscripts:read-post-variant", "manuscripts:get-layout",
      "manuscripts:get-package-state", "manuscripts:get-post-bindings", "manuscripts:get-video-project-state",
      "manuscripts:get-remotion-context", "manuscripts:get-write-proposal", "manuscripts:get-editor-runtime-state",
      "manuscripts:update-editor-runtime-state",
      // The scene director and the page planner are switched off: they answer so and write
      // nothing.
      "manuscripts:generate-remotion-scene", "manuscripts:generate-richpost-page-plan",
      // Answer the path the save dialog chose; the export that follows writes there.
      "manuscripts:pick-export-path", "manuscripts:pick-richpost-export-path",
      // The version, the settings as shown, the model routes, the logs' state and recent lines,
      // and the desktop's opener, clipboard and folder dialog: nothing of the home is written.
      // A renderer's log line is the program's own log, not a change of the user's.
      "app:get-version", "app:open-path", "app:open-release-page", "app:open-knowledge-api-guide",
      // Hands the page what the program was given to open; the files are only read.
      "app:take-opened-files",
      "app:startup-migration-status", "db:get-settings", "settings:pick-workspace-dir", "ai-model-manager:resolve",
      "ai-model-manager:snapshot", "clipboard:read-text", "clipboard:write-html", "logs:get-status",
      "debug:get-status", "logs:get-recent", "debug:get-recent", "logs:open-dir", "debug:open-log-dir",
      "logs:list-pending-reports", "debug:get-runtime-summary", "logs:append-renderer",
      // The update check asks the release service and keeps nothing.
      "app:check-update",
      // Memories, their history and the index's state as they are, and searches over them.
      "memory:list", "memory:archived", "memory:history", "memory:search", "memory:recall",
      "memory:maintenance-status", "memory:diagnostics",
      // Embeddings and similarity as computed or cached; the indexing queue these four named
      // is gone and they are acknowledged with nothing changed.
      "embedding:compute", "embedding:get-manuscript-cache", "embedding:get-sorted-sources", "similarity:get-cache",
      "similarity:get-knowledge-version", "indexing:get-stats", "indexing:clear-queue", "indexing:remove-item",
      "indexing:rebuild-all", "indexing:rebuild-advisor",
      // The MCP servers, their sessions, tools, resources and sign-in state as they are, a
      // probe or a tool call handed to a server, a session closed: the server list is changed
      // only by add, save, enable, disable, remove and import.
      "mcp:list", "mcp:get", "mcp:discover-local", "mcp:sessions", "mcp:disconnect", "mcp:disconnect-all",
      "mcp:list-tools", "mcp:list-resources", "mcp:list-resource-templates", "mcp:oauth-status", "mcp:roots",
      "mcp:test", "mcp:call", "tools:hooks:list", "tools:diagnostics:list", "tools:diagnostics:run-ai",
      "tools:diagnostics:run-direct",
      // A server's questions waiting for the user, and the user's answer to one: handed to
      // the waiting call in memory, never written (a question outlives no restart).
      "mcp:elicitation-pending", "mcp:elicitation-answer",
      // Lists and records of the other areas as the store holds them: accounts, archives,
      // subjects, skills, spaces, voices, work items, plugins, brands, background tasks and the
      // session bridge (whose permission list is always empty, so there is nothing to resolve);
      // a space cannot be created from here, which it answers; the readiness of the model.
      "accounts:list", "accounts:get", "accounts:health", "archives:list", "archives:samples:list", "subjects:list",
      "subjects:get", "subjects:search", "subjects:categories:list", "skills:list", "skills:marketplace",
      "spaces:list", "spaces:create", "voice:get", "voice:list", "work:list", "work:get", "work:ready",
      "plugins:list", "plugins:home", "plugins:read-data", "plugins:marketplace", "brand-workspace:list",
      "brand-workspace:get", "background-tasks:list", "background-tasks:get", "background-workers:get-pool-state",
      "session-bridge:status", "session-bridge:list-sessions", "session-bridge:get-session",
      "session-bridge:list-permissions", "session-bridge:resolve-permission", "llm-readiness:get-state",
      "llm-readiness:refresh", "auth:get-state", "assistant:daemon-status", "ai:roles:list", "ai:detect-protocol",
      "ai:test-connection",
      // The desktop's opener, clipboard, microphone settings and previews; a page's log line,
      // as the renderer's.
      "plugins:open-data-dir", "file:show-in-folder", "file:preview-resolve", "file:copy-image",
      "audio:get-capture-capability", "audio:open-microphone-settings", "debug:ui-log",
      // The official account as last stored, its configuration and prices, and the payment
      // form handed to the browser.
      "official:auth:get-session", "vantor-auth:get-session-cached", "vantor-auth:get-config", "vantor-auth:pricing",
      "vantor-auth:open-payment-form",
      // Asks the service to text a sign-in code and keeps nothing; answers the user kept
      // beside the stored session.
      "vantor-auth:send-sms-code", "vantor-auth:me",
      // The running listener's secret and where the browser extension finds it.
      "assistant:daemon-ipc-secret",
      // The recorder keeps what it captures in memory and answers the clip; whoever sends
      // the clip on writes it.
      "audio:start-recording", "audio:stop-recording", "audio:cancel-recording",
      // Asks the voice service to delete a voice it keeps; nothing of the home is written.
      "voice:delete"};
  // Other names the tables give the same operation as a channel with a row.
  const std::map<std::string, std::string> same_as = {
      // The official account's older channel names, and the session read that restores
      // the stored sign-in as the start-up does.
      {"auth:login-sms", "vantor-auth:login-sms"},
      {"auth:logout", "vantor-auth:logout"},
      {"auth:refresh-now", "vantor-auth:refresh"},
      {"auth:login-wechat-poll", "vantor-auth:wechat-status"},
      {"auth:login-wechat-start", "vantor-auth:wechat-url"},
      {"vantor-auth:get-session", "vantor-auth:bootstrap"},
      {"collab:sessions:create", "team-runtime:create-session"},
      {"collab:members:add", "team-runtime:add-member"},
      {"collab:tasks:create", "team-runtime:create-task"},
      {"team-runtime:submit-report", "collab:reports:submit"},
      {"collab:tasks:update", "team-runtime:update-task"},
      {"collab:mailbox:post", "team-runtime:send-message"},
      {"team-runtime:create-review-docket", "review:dockets:create"},
      {"team-runtime:decide-review-docket", "review:dockets:decide"},
      {"team-runtime:skip-review-docket", "review:dockets:skip"},
      {"team-runtime:archive-review-docket", "review:dockets:archive"},
      {"members:distill-skill", "members:enqueue-distillation"},
      {"advisors:rollback-member-skill-version", "members:rollback-skill-version"},
      {"members:approve-distillation", "advisors:promote-member-skill-candidate"},
      {"members:publish-skill-version", "advisors:promote-member-skill-candidate"},
      // Each queues its job in the job store as the image submit does; they differ only in
      // the service the job is sent to later.
      {"generation:submit-video", "generation:submit-image"},
      {"generation:submit-audio", "generation:submit-image"},
      {"generation:submit-voice-clone", "generation:submit-image"},
      // Their only write is the package's default editor project, made when missing as the
      // project's read makes it.
      {"manuscripts:get-package-script-state", "manuscripts:get-editor-project"},
      {"manuscripts:generate-editor-commands", "manuscripts:get-editor-project"}};
  // Writing channels without a row yet, each with why: a channel parked here is a row
  // still owed.
  const std::map<std::string, std::string> known = [] {
    std::map<std::string, std::string> owed;
    [[maybe_unused]] auto owe = [&](std::initializer_list<const char*> names, const char* why) {
      for (const char* name : names) owed.emplace(name, why);
    };
    // Channels that write and have no row yet are parked here with why, by what their row
    // needs.
    return owed;
  }();

  const std::set<std::string> rows = persistence::durable_saves::full_disk_rows();
  std::set<std::string> tables;
  for (std::string_view name : runtime_channel::runtime_session::runtime_session_channel_names()) {
    tables.emplace(name);
  }
  for (std::string_view name : runtime_channel::runtime_tasks::runtime_task_channel_names()) {
    tables.emplace(name);
  }
  for (std::string_view name : sessions::chat_sessions_wander_channel_names()) {
    ASSERT_TRUE(sessions::is_chat_sessions_wander_channel(name)) << name;
    tables.emplace(name);
  }
  for (std::string_view name : kestrix::kestrix_channel_names()) tables.emplace(name);
  for (std::string_view name : advisor_ops::advisor_channel_names()) tables.emplace(name);
  for (std::string_view name : cli_runtime::cli_runtime_channel_names()) tables.emplace(name);
  for (std::string_view name : video_editor_v2::video_editor_v2_channel_names()) tables.emplace(name);
  for (std::string_view name : media_jobs::media_jobs_channel_names()) tables.emplace(name);
  for (std::string_view name : library::channel_testing::kLibraryChannelNames) {
    ASSERT_TRUE(library::is_library_channel(name)) << name;
    tables.emplace(name);
  }
  const std::set<std::string> compared = compared_channel_names();
  ASSERT_TRUE(compared.contains("db:save-settings") && compared.contains("manuscripts:save"))
      << "the areas' comparisons were not found in the sources";
  tables.insert(compared.begin(), compared.end());
  std::vector<std::string> unplaced;
  std::size_t with_row = 0;
  for (const std::string& name : tables) {
    const int places = int(rows.contains(name)) + int(reads_only.contains(name)) + int(same_as.contains(name)) +
                       int(known.contains(name));
    EXPECT_LE(places, 1) << name << " is placed more than once";
    if (places == 0) unplaced.push_back(name);
    if (rows.contains(name)) ++with_row;
    if (auto twin = same_as.find(name); twin != same_as.end()) {
      EXPECT_TRUE(rows.contains(twin->second)) << name << " is the same as " << twin->second << ", which has no row";
    }
  }
  EXPECT_TRUE(unplaced.empty()) << "channels of the tables with no full-disk row: " << ::testing::PrintToString(unplaced);
  // The lists name only channels the tables have.
  for (const std::string& name : reads_only) EXPECT_TRUE(tables.contains(name)) << name << " is in no channel table";
  for (const auto& [name, why] : known) EXPECT_TRUE(tables.contains(name)) << name << " is in no channel table";
  for (const auto& [name, twin] : same_as) EXPECT_TRUE(tables.contains(name)) << name << " is in no channel table";
  RecordProperty("tableChannels", int(tables.size()));
  RecordProperty("readsOnly", int(reads_only.size()));
  RecordProperty("sameAs", int(same_as.size()));
  RecordProperty("rows", int(rows.size()));
  RecordProperty("tableChannelsWithARow", int(with_row));
  RecordProperty("known", int(known.size()));
}

}  // namespace
}  // namespace vantor::commands
