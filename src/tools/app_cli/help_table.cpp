/*
 * Answers help requests with a JSON object holding the usage lines of one namespace. The lines are
 * compile-time text arrays, tied to namespace names by a lookup table that help_response scans
 * from the top. A missing name selects the root list, and a name outside the table gets a one-line
 * pointer back to help. Nothing here parses or runs a command, so the lines are plain text and a
 * new action shows up only once its line is added by hand. There is no mutable state, so calls may
 * come in any order.
 */
#include "tools/app_cli/cli_args.h"

#include <span>

#include <nlohmann/json.hpp>

namespace vantor::tools::app_cli {

namespace {

// Both members are views and own nothing. That works because they point at string literals and
// namespace-level constexpr arrays, which live as long as the program; a span over a local array
// would dangle. The span takes its length from the array, so adding a usage line needs no count to
// be changed.
struct HelpEntry {
  std::string_view name;
  std::span<const std::string_view> lines;
};

// The usage lines of each namespace, in the order they are shown. "subjects" shares the
// "assets" lines: both words reach one handler.
constexpr std::string_view kRootHelp[] = {
    "help [namespace]",
    "advisors list|get|list-templates|create|update|delete",
    "chat sessions list|get",
    "spaces list|get|create|rename|delete|switch",
    "assets list|get|search|categories list|create|update|delete",
    "subjects list|get|search|categories list|create|update|delete",
    "manuscripts list|read|write|create|delete|theme apply|preview|create|save|delete|background-upload|previews|layout get|save",
    "media list|get|edit|transcribe|update|bind|delete",
    "voice list|get|clone|bind-asset|speech|delete",
    "image generate|history list|get|providers|models",
    "video generate",
    "knowledge list|search",
    "work list|ready|get|update",
    "memory list|search|recall|add|update|archive|delete|rebuild-index|diagnostics",
    "kestrix runner-status|runner-run-now|runner-start|runner-stop|runner-set-config|task-preview|task-create|task-confirm|task-update|task-cancel|task-list|task-stats|profile-bundle|profile-read|profile-update|profile-onboarding",
    "runtime query|resume|fork-session|get-trace|get-checkpoints|get-tool-results|tasks create|list|get|resume|cancel|background list|get|cancel|team list-sessions|create-session|get-session|add-member|create-task|update-task|request-report|submit-report|mcp-contract|session-enter-diagnostics|session-bridge status|list-sessions|get-session",
    "settings summary|get|set",
    "skills list|invoke|create|save|enable|disable|market-install",
    "mcp list|sessions|oauth-status|save|test|call|list-tools|list-resources|list-resource-templates|disconnect|disconnect-all|discover-local|import-local",
    "ai roles-list|detect-protocol|test-connection",
};

// In these lines angle brackets stand for a value to fill in and square brackets for a part that
// may be left out, so test-connection needs a base URL but can be called without a key.
constexpr std::string_view kAiHelp[] = {
    "ai roles-list",
    "ai detect-protocol --base-url <url>",
    "ai test-connection --base-url <url> [--api-key <key>]",
};

// A bracketed payload stands for fields passed in the JSON payload beside the words, not typed as
// options. Update combines both ways: the id picks the advisor and the payload carries the rest.
constexpr std::string_view kAdvisorsHelp[] = {
    "advisors list",
    "advisors get --id <advisorId>",
    "advisors list-templates",
    "advisors create [payload]",
    "advisors update --id <advisorId> [payload]",
    "advisors delete --id <advisorId>",
};

constexpr std::string_view kChatHelp[] = {
    "chat sessions list",
    "chat sessions get --id <sessionId>",
};

constexpr std::string_view kSpacesHelp[] = {
    "spaces list",
    "spaces get --id <spaceId>",
    "spaces rename --id <spaceId> --name <newName>",
    "spaces delete --id <spaceId>",
    "spaces switch --id <spaceId>",
};

// The categories lines form a group of their own, whose --id is a categoryId and not the assetId
// that assets get takes. A wording change here also shows up in the help for subjects.
constexpr std::string_view kAssetsHelp[] = {
    "assets list",
    "assets get --id <assetId>",
    "assets search --query \"keyword\"",
    "assets categories list",
    "assets categories create --name <name>",
    "assets categories update --id <categoryId> --name <name>",
    "assets categories delete --id <categoryId>",
};

constexpr std::string_view kKnowledgeHelp[] = {
    "knowledge list",
    "knowledge search --query \"keyword\"",
};

constexpr std::string_view kWorkHelp[] = {
    "work list",
    "work ready",
    "work get --id <workId>",
    "work update --id <workId> [--status done]",
};

constexpr std::string_view kMemoryHelp[] = {
    "memory list",
    "memory search --query \"keyword\"",
    "memory add [payload.content / payload.tags]",
    "memory delete --id <memoryId>",
};

constexpr std::string_view kSettingsHelp[] = {
    "settings summary",
    "settings get",
    "settings set [payload]",
};

// The text after # in the last line is part of the string and reaches the reader unchanged, since
// help_response copies lines without looking into them.
constexpr std::string_view kSkillsHelp[] = {
    "skills list",
    "skills invoke --name <skill>",
    "skills create --name <skill>",
    "skills save --location <path> --content \"...\"",
    "skills enable --name <skill>",
    "skills disable --name <skill>",
    "skills uninstall --name <skill> [--scope user|workspace]",
    "skills install-from-repo --source <github-url-or-owner/repo> [--ref <ref>] [--path <path>] [--scope user|workspace]",
    "skills market-install --slug <slug>  # placeholder registration only; use cli_runtime.* to provision external tools",
};

constexpr std::string_view kMcpHelp[] = {
    "mcp list",
    "mcp sessions",
    "mcp oauth-status --id <serverId>",
    "mcp save [payload]",
    "mcp test [payload.server]",
    "mcp call --method <method> [payload.server] [payload.params]",
    "mcp list-tools [payload.server]",
    "mcp list-resources [payload.server]",
    "mcp list-resource-templates [payload.server]",
    "mcp disconnect [payload.server]",
    "mcp disconnect-all",
    "mcp discover-local",
    "mcp import-local",
};

// Two kinds of id appear and are not interchangeable: task-confirm takes a draftId, while
// task-update and task-cancel take a jobDefinitionId. A reason is required for an update but
// optional for a cancel.
constexpr std::string_view kKestrixHelp[] = {
    "kestrix runner-status",
    "kestrix runner-run-now",
    "kestrix runner-start [--interval-minutes 15]",
    "kestrix runner-stop",
    "kestrix runner-set-config [payload]",
    "kestrix task-preview [payload.intent/name/cron/actionType/ownerScope]",
    "kestrix task-create [payload.previewToken + payload.intent]",
    "kestrix task-confirm --draft-id <draftId> [--confirm true]",
    "kestrix task-update --job-definition-id <jobDefinitionId> --reason <reason> [payload.patch]",
    "kestrix task-cancel --job-definition-id <jobDefinitionId> [--reason <reason>]",
    "kestrix task-list [--owner-scope <ownerScope>]",
    "kestrix task-stats",
    "kestrix profile-bundle",
    "kestrix profile-read --doc-type user",
    "kestrix profile-update --doc-type user [payload.markdown]",
    "kestrix profile-complete-style-definition [payload]",
    "kestrix profile-onboarding",
};

// The tasks, background, team and session-bridge lines have a group word before the action. The
// value of --session-id changes with the group: team get-session and team tick-reports expect a
// collabSessionId, the other lines a sessionId.
constexpr std::string_view kRuntimeHelp[] = {
    "runtime query [--session-id <sessionId>] --message \"...\"",
    "runtime resume --session-id <sessionId>",
    "runtime fork-session --session-id <sessionId>",
    "runtime get-trace --session-id <sessionId> [--limit 50]",
    "runtime get-checkpoints --session-id <sessionId> [--limit 50]",
    "runtime get-tool-results --session-id <sessionId> [--limit 50]",
    "runtime tasks create [payload or payload.payload]",
    "runtime tasks list",
    "runtime tasks get --task-id <taskId>",
    "runtime tasks resume --task-id <taskId>",
    "runtime tasks cancel --task-id <taskId>",
    "runtime background list",
    "runtime background get --task-id <taskId>",
    "runtime background cancel --task-id <taskId>",
    "runtime team list-sessions",
    "runtime team create-session [payload.objective/title/runtimeMode]",
    "runtime team get-session --session-id <collabSessionId>",
    "runtime team add-member [payload.sessionId/displayName/roleId/sourceKind]",
    "runtime team create-task [payload.sessionId/title/objective/memberId]",
    "runtime team update-task [payload.taskId/status/memberId]",
    "runtime team send-message [payload.sessionId/toMemberId/body]",
    "runtime team request-report [payload.sessionId/toMemberId/taskId]",
    "runtime team submit-report [payload.sessionId/memberId/taskId/summary/status]",
    "runtime team tick-reports --session-id <collabSessionId>",
    "runtime team list-agent-backends",
    "runtime team mcp-contract",
    "runtime team execute-mcp-tool [payload.toolName/arguments]",
    "runtime session-enter-diagnostics [--title <title>]",
    "runtime session-bridge status",
    "runtime session-bridge list-sessions",
    "runtime session-bridge get-session --session-id <sessionId>",
};

constexpr std::string_view kManuscriptsHelp[] = {
    "manuscripts list",
    "manuscripts read --path <relativePath>",
    "manuscripts create-project --title <title> [--kind post|article] [--parent <folder>]",
    "manuscripts write-current [payload.content]",
    "manuscripts write --path <relativePath> [payload.content]",
    "manuscripts create --path <relativePath>",
    "manuscripts delete --path <relativePath>",
    "manuscripts layout get",
    "manuscripts layout save [payload]",
};

// The get line names the asset with --id, but update, bind and delete use --asset-id for it. The
// edit and transcribe lines start from a video path instead.
constexpr std::string_view kMediaHelp[] = {
    "media list",
    "media get --id <assetId>",
    "media edit --source-path <videoPath> [payload.operations]",
    "media transcribe --source-path <videoPath> [--format srt|vtt|text|json]",
    "media update --asset-id <assetId> [--title ...]",
    "media bind --asset-id <assetId> --manuscript-path <path>",
    "media delete --asset-id <assetId>",
};

constexpr std::string_view kVoiceHelp[] = {
    "voice list",
    "voice get --voice-id <voiceId>",
    "voice clone --sample-path <audioPath> [--owner-asset-id <assetId>]",
    "voice bind-asset --owner-asset-id <assetId> --voice-id <voiceId>",
    "voice speech --voice-id <voiceId> --input \"text\"",
    "voice delete --voice-id <voiceId>",
};

// The three generate lines show variants of one action. No model option is listed, since
// handle_image_generate removes model from the request. History get is shown with --id, though
// handle_image also accepts --asset-id or a bare id.
constexpr std::string_view kImageHelp[] = {
    "image generate --prompt \"...\" [--aspect-ratio 1:1] [--quality high] [--resolution 2K]",
    "image generate --prompt \"...\" [--mode reference-guided] [--reference-images /abs/a.png,/abs/b.png]",
    "image generate --prompt \"...\" [--subject-ids subject_a,subject_b]",
    "image history list",
    "image history get --id <assetId>",
    "image providers",
    "image models",
};

constexpr std::string_view kVideoHelp[] = {
    "video analyze --path <workspaceRelativePath> [--mode smart_edit] [payload.instruction]",
    "video generate --prompt \"...\" [--mode text-to-video] [--duration 8] [--resolution 1080p]",
    "video generate --prompt \"...\" --duration 45  # long video: runtime splits into <=15s segments and returns one concatenated video",
    "video generate --prompt \"...\" --mode reference-guided --reference-images /abs/a.png,/abs/b.png",
    "video generate [payload.videoSegments]  # explicit scene segments, each <=15s, concatenated into one final video",
    "video generate --prompt \"...\" --mode first-last-frame --reference-images /abs/first.png,/abs/last.png",
    "video generate --prompt \"...\" --mode continuation --first-clip /abs/clip.mp4",
    "video generate --mode reference-guided --duration 6 --aspect-ratio 9:16  # put approved storyboardMarkdown/storyboardShots in payload so the host can compile the final execution prompt",
};

// Maps a namespace word to its lines. The match is exact and case-sensitive, and the first hit
// ends the search, so names must stay unique: a second entry with the same name would never be
// reached. The root entry is an ordinary one as well as the default, so it can also be asked for
// by name.
constexpr HelpEntry kHelpTable[] = {
    HelpEntry{"root", kRootHelp},
    HelpEntry{"ai", kAiHelp},
    HelpEntry{"advisors", kAdvisorsHelp},
    HelpEntry{"chat", kChatHelp},
    HelpEntry{"spaces", kSpacesHelp},
    HelpEntry{"assets", kAssetsHelp},
    HelpEntry{"subjects", kAssetsHelp},
    HelpEntry{"knowledge", kKnowledgeHelp},
    HelpEntry{"work", kWorkHelp},
    HelpEntry{"memory", kMemoryHelp},
    HelpEntry{"settings", kSettingsHelp},
    HelpEntry{"skills", kSkillsHelp},
    HelpEntry{"mcp", kMcpHelp},
    HelpEntry{"kestrix", kKestrixHelp},
    HelpEntry{"runtime", kRuntimeHelp},
    HelpEntry{"manuscripts", kManuscriptsHelp},
    HelpEntry{"media", kMediaHelp},
    HelpEntry{"voice", kVoiceHelp},
    HelpEntry{"image", kImageHelp},
    HelpEntry{"video", kVideoHelp},
};

// Fallback for a name without a table entry, such as a misspelt one. It sends the reader to help,
// whose root list shows the known words.
constexpr std::string_view kOtherHelp[] = {"help"};

}  // namespace

// An unknown name is not an error: the answer still has success true and repeats the name as
// given. For example "foo" returns commands ["help"] with namespace "foo".
Json help_response(std::optional<std::string_view> namespace_name) {
  // Only a missing name becomes root. An empty name is kept as it is, matches no entry and gets
  // the fallback.
  const std::string_view name = namespace_name.value_or("root");
  // Set before the scan so that a scan without a hit leaves the fallback in place.
  std::span<const std::string_view> lines = kOtherHelp;
  for (const HelpEntry& entry : kHelpTable) {
    if (entry.name == name) {
      lines = entry.lines;
      break;
    }
  }
  Json commands = Json::array();
  for (std::string_view line : lines) commands.push_back(std::string(line));
  // The namespace repeats the requested word, not the prefix used in the lines: for subjects it
  // says subjects while the lines begin with assets.
  return Json{{"commands", std::move(commands)}, {"namespace", std::string(name)}, {"success", true}};
}

}  // namespace vantor::tools::app_cli
