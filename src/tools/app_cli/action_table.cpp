#include "tools/app_cli/action_table.h"

#include <algorithm>

namespace vantor::tools::app_cli {

namespace {

using T = ActionTarget;

constexpr ActionRow kActionRows[] = {
    {T::runtime, {"runtime.query"}, {}, {"query"}},
    {T::runtime, {"runtime.getCheckpoints"}, {}, {"get-checkpoints"}},
    {T::runtime, {"runtime.getToolResults"}, {}, {"get-tool-results"}},
    {T::runtime, {"runtime.tasks.create"}, {}, {"tasks", "create"}},
    {T::runtime, {"runtime.tasks.list"}, {}, {"tasks", "list"}},
    {T::runtime, {"runtime.tasks.get"}, {}, {"tasks", "get"}},
    {T::runtime, {"runtime.tasks.resume"}, {}, {"tasks", "resume"}},
    {T::runtime, {"runtime.tasks.cancel"}, {}, {"tasks", "cancel"}},
    {T::runtime, {"team.session.create"}, {}, {"team", "create-session"}},
    {T::runtime, {"team.session.list"}, {}, {"team", "list-sessions"}},
    {T::runtime, {"team.session.get"}, {}, {"team", "get-session"}},
    {T::runtime, {"team.member.spawn"}, {}, {"team", "add-member"}},
    {T::runtime, {"team.member.rename"}, {}, {"team", "rename-member"}},
    {T::runtime, {"team.member.shutdown"}, {}, {"team", "shutdown-member"}},
    {T::runtime, {"team.members.list"}, "teammemberlist", {"team", "list-members"}},
    {T::runtime, {"team.task.create"}, {}, {"team", "create-task"}},
    {T::runtime, {"team.task.update"}, {}, {"team", "update-task"}},
    {T::runtime, {"team.task.list"}, {}, {"team", "list-tasks"}},
    {T::runtime, {"team.message.send"}, {}, {"team", "send-message"}},
    {T::runtime, {"team.report.request"}, {}, {"team", "request-report"}},
    {T::runtime, {"team.report.submit"}, {}, {"team", "submit-report"}},
    {T::runtime, {}, "teamreportlist", {"team", "list-reports"}},
    {T::cli_runtime, {"cli_runtime.detect"}, {}, {"detect"}},
    {T::cli_runtime, {"cli_runtime.discover"}, {}, {"discover"}},
    {T::cli_runtime, {"cli_runtime.inspect"}, {}, {"inspect"}},
    {T::cli_runtime, {"cli_runtime.diagnose"}, {}, {"diagnose"}},
    {T::cli_runtime, {"cli_runtime.environment.list"}, {}, {"environment", "list"}},
    {T::cli_runtime, {"cli_runtime.environment.create"}, {}, {"environment", "create"}},
    {T::cli_runtime, {"cli_runtime.install"}, {}, {"install"}},
    {T::cli_runtime, {"cli_runtime.execute"}, {}, {"execute"}},
    {T::cli_runtime, {"cli_runtime.execution.get"}, "cliruntimegetexecution", {"execution", "get"}},
    {T::cli_runtime, {"cli_runtime.verify"}, {}, {"verify"}},
    {T::cli_runtime, {"cli_runtime.escalation.approve"}, {}, {"escalation", "approve"}},
    {T::cli_runtime, {"cli_runtime.escalation.deny"}, {}, {"escalation", "deny"}},
    {T::kestrix, {"kestrix.profile.bundle"}, {}, {"profile-bundle"}},
    {T::kestrix, {"kestrix.profile.read"}, {}, {"profile-read"}},
    {T::kestrix, {"kestrix.profile.update"}, {}, {"profile-update"}},
    {T::kestrix, {"kestrix.profile.completeStyleDefinition"}, {}, {"profile-complete-style-definition"}},
    {T::kestrix, {"kestrix.runner.status"}, {}, {"runner-status"}},
    {T::kestrix, {"kestrix.runner.start"}, {}, {"runner-start"}},
    {T::kestrix, {"kestrix.runner.stop"}, {}, {"runner-stop"}},
    {T::kestrix, {"kestrix.runner.setConfig"}, {}, {"runner-set-config"}},
    {T::kestrix, {"kestrix.task.preview"}, {}, {"task-preview"}},
    {T::kestrix, {"kestrix.task.create"}, {}, {"task-create"}},
    {T::kestrix, {"kestrix.task.confirm"}, {}, {"task-confirm"}},
    {T::kestrix, {"kestrix.task.update"}, {}, {"task-update"}},
    {T::kestrix, {"kestrix.task.cancel"}, {}, {"task-cancel"}},
    {T::kestrix, {"kestrix.task.list"}, {}, {"task-list"}},
    {T::kestrix, {"kestrix.task.stats"}, {}, {"task-stats"}},
    {T::skills, {"skills.list"}, {}, {"list"}},
    {T::skills, {"skills.invoke"}, {}, {"invoke"}},
    {T::skills, {"skills.installFromRepo"}, "skillsinstallfromgithub", {"install-from-repo"}},
    {T::skills, {"skills.uninstall"}, "skillsdelete", {"uninstall"}},
    {T::memory, {"memory.list"}, {}, {"list"}},
    {T::memory, {"memory.search"}, {}, {"search"}},
    {T::memory, {"memory.recall"}, {}, {"recall"}},
    {T::memory, {"memory.add"}, {}, {"add"}},
    {T::memory, {"memory.update"}, {}, {"update"}},
    {T::memory, {"memory.archive"}, {}, {"archive"}},
    {T::memory, {"memory.rebuildIndex"}, {}, {"rebuild-index"}},
    {T::memory, {"memory.diagnostics"}, {}, {"diagnostics"}},
    {T::mcp, {"mcp.list"}, {}, {"list"}},
    {T::mcp, {"mcp.add"}, {}, {"add"}},
    {T::mcp, {"mcp.get"}, {}, {"get"}},
    {T::mcp, {"mcp.remove"}, "mcpdelete", {"remove"}},
    {T::mcp, {"mcp.enable"}, {}, {"enable"}},
    {T::mcp, {"mcp.disable"}, {}, {"disable"}},
    {T::mcp, {"mcp.sessions"}, {}, {"sessions"}},
    {T::mcp, {"mcp.discoverLocal"}, {}, {"discover-local"}},
    {T::mcp, {"mcp.importLocal"}, {}, {"import-local"}},
    {T::mcp, {"mcp.save"}, {}, {"save"}},
    {T::mcp, {"mcp.test"}, {}, {"test"}},
    {T::mcp, {"mcp.call"}, {}, {"call"}},
    {T::mcp, {"mcp.listTools"}, {}, {"list-tools"}},
    {T::mcp, {"mcp.listResources"}, {}, {"list-resources"}},
    {T::mcp, {"mcp.listResourceTemplates"}, {}, {"list-resource-templates"}},
    {T::mcp, {"mcp.disconnect"}, {}, {"disconnect"}},
    {T::mcp, {"mcp.disconnectAll"}, {}, {"disconnect-all"}},
    {T::mcp, {"mcp.oauthStatus"}, {}, {"oauth-status"}},
    {T::subjects, {"assets.search", "subjects.search"}, {}, {"search"}},
    {T::subjects, {"assets.get", "subjects.get"}, {}, {"get"}},
    {T::subjects, {"assets.delete"}, "subjectsdelete", {"delete"}},
    {T::voice, {"voice.clone"}, {}, {"clone"}},
    {T::voice, {"voice.bindAsset"}, {}, {"bind-asset"}},
    {T::voice, {"voice.speech"}, {}, {"speech"}},
    {T::voice, {"voice.list"}, {}, {"list"}},
    {T::voice, {"voice.get"}, {}, {"get"}},
    {T::voice, {"voice.delete"}, {}, {"delete"}},
    {T::media, {"media.videoRetalk"}, {}, {"video-retalk"}},
    {T::media, {"media.edit"}, {}, {"edit"}},
    {T::media, {"media.transcribe"}, {}, {"transcribe"}},
    {T::image, {"image.generate"}, {}, {"generate"}},
    {T::video, {"video.generate"}, {}, {"generate"}},
    {T::manuscripts, {"manuscripts.list"}, {}, {"list"}},
    {T::web_fetch, {"web.fetch"}, {}, {"fetch"}},
    {T::session_resources_list, {"session.resources.list"}, {}, {"list"}},
    {T::session_resources_get, {"session.resources.get"}, {}, {"get"}},
    {T::approval_request, {"approval.request"}, {}, {"request"}},
    {T::manuscripts_create_project, {"manuscripts.createProject"}, {}, {"create-project"}},
    {T::manuscripts_write_current, {"manuscripts.writeCurrent"}, {}, {"write-current"}},
    {T::manuscripts_read, {}, "manuscriptsread", {"read"}},
    {T::manuscripts_read_current, {}, "manuscriptsreadcurrent", {}},
    {T::assets_create, {"assets.create"}, "subjectscreate", {"create"}},
    {T::assets_update, {"assets.update"}, "subjectsupdate", {"update"}},
    {T::categories_list, {"assets.categories.list"}, "subjectscategorieslist", {"categories", "list"}},
    {T::categories_create, {"assets.categories.create"}, "subjectscategoriescreate", {"categories", "create"}},
    {T::generate_character_card, {"assets.generateCharacterCard"}, "subjectsgeneratecharactercard", {}},
    {T::team_guide_create, {"team.guide.create"}, {}, {}},
    {T::team_member_match, {"team.member.match"}, {}, {}},
    {T::team_artifact_attach, {"team.artifact.attach"}, {}, {}},
    {T::generation_job_list, {"generation.job.list"}, "generationjobslist", {}},
    {T::generation_job_get, {"generation.job.get"}, "generationjobsget", {}},
    {T::video_analyze, {"video.analyze"}, {}, {"analyze"}},
    {T::video_project_create, {}, "videoprojectcreate", {}},
};

bool row_has_key(const ActionRow& row, std::string_view key) {
  if (!row.extra_key.empty() && row.extra_key == key) return true;
  return std::any_of(row.names.begin(), row.names.end(),
                     [&](std::string_view name) { return !name.empty() && action_lookup_key(name) == key; });
}

std::vector<std::string> row_keys(const ActionRow& row) {
  std::vector<std::string> keys;
  for (std::string_view name : row.names) {
    if (!name.empty()) keys.push_back(action_lookup_key(name));
  }
  if (!row.extra_key.empty()) keys.emplace_back(row.extra_key);
  return keys;
}

// The command-line namespace words of a row's area; the special rows of a namespace sit
// with it ("manuscripts read", "assets categories list", "video analyze").
bool namespace_serves(std::string_view word, ActionTarget target) {
  switch (target) {
    case T::runtime:
      return word == "runtime";
    case T::cli_runtime:
      return word == "cli-runtime" || word == "cli_runtime";
    case T::kestrix:
      return word == "kestrix";
    case T::skills:
      return word == "skills";
    case T::memory:
      return word == "memory";
    case T::mcp:
      return word == "mcp";
    case T::subjects:
    case T::assets_create:
    case T::assets_update:
    case T::categories_list:
    case T::categories_create:
      return word == "subjects" || word == "assets";
    case T::voice:
      return word == "voice";
    case T::media:
      return word == "media";
    case T::image:
      return word == "image";
    case T::video:
    case T::video_analyze:
      return word == "video";
    case T::manuscripts:
    case T::manuscripts_read:
    case T::manuscripts_create_project:
    case T::manuscripts_write_current:
      return word == "manuscripts";
    case T::session_resources_list:
    case T::session_resources_get:
      return word == "session-resources" || word == "session_resources";
    default:
      return false;
  }
}

}  // namespace

std::string action_lookup_key(std::string_view action) {
  std::string key;
  for (char c : action) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    }
  }
  return key;
}

const ActionRow* find_action_row(std::string_view key) {
  for (const ActionRow& row : kActionRows) {
    if (row_has_key(row, key)) return &row;
  }
  return nullptr;
}

bool is_help_command_line(const std::vector<std::string>& words) {
  return words.empty() || words.front() == "help" ||
         (words.size() == 1 && words.front() != "approval" && words.front() != "web" &&
          words.front() != "session-resources" && words.front() != "session_resources");
}

std::vector<std::string> command_line_action_keys(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  const std::string& space = words.front();
  // Namespaces whose sub-command has a default: a lone namespace word runs it.
  const std::string sub = words.size() > 1 ? words[1] : std::string();
  if (space == "web" && (sub.empty() || sub == "fetch" || sub == "get" || sub == "read")) return {"webfetch"};
  if (space == "approval" && (sub.empty() || sub == "request")) return {"approvalrequest"};
  if ((space == "session-resources" || space == "session_resources") && (sub.empty() || sub == "search")) {
    return {"sessionresourceslist"};
  }
  const bool cli_namespace = space == "cli-runtime" || space == "cli_runtime";
  if (cli_namespace && (sub == "get" || (sub == "execution" && words.size() > 2 && words[2] == "poll"))) {
    return {"cliruntimeexecutionget", "cliruntimegetexecution"};
  }
  std::vector<std::string> keys;
  for (const ActionRow& row : kActionRows) {
    if (!namespace_serves(space, row.target) || row.words[0].empty()) continue;
    bool matches = true;
    for (std::size_t index = 0; index < row.words.size() && !row.words[index].empty(); ++index) {
      if (words.size() <= index + 1 || words[index + 1] != row.words[index]) matches = false;
    }
    if (!matches) continue;
    for (std::string& key : row_keys(row)) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace vantor::tools::app_cli
