/*
 * Carries out the workflow tool's video project verbs: creating a project, reading or saving its
 * brief and script, and adding a clip or file to it. Each handler reads the payload into one
 * shared record, settles every value from options, payload fields and positionals in a fixed
 * precedence, and passes the result to a "manuscripts:" channel. The verbs that work on an
 * existing project resolve its locator to a package path first. Creation instead demands
 * confirmation and picks a free path before it writes anything. The first failing step ends a call
 * with its error.
 */
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/free_package_path.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/app_cli/video_project_lookup.h"

namespace vantor::tools::app_cli {

namespace {

// The error of an unconfirmed create. It names both ways to confirm, so the caller can repeat the
// call with the flag or the payload field.
constexpr std::string_view kProjectCreateNeedsConfirmation =
    "video project-create requires explicit project workflow confirmation. For one-off generation, use `video "
    "generate` and keep the output in media/. Only create a video project folder when the user explicitly asks for "
    "a project/package/editor workflow. Pass `--explicit-project-workflow true` or "
    "`payload.explicitProjectWorkflow=true` after explicit confirmation.";

// The fields the video project verbs take from the model's payload, one set for them all:
// the project (path, id and their longer spellings), its title, script, brief and
// metadata, a clip or file to add and the project workflow confirmation. Texts are
// trimmed; a blank one counts as none.
struct VideoProjectInput {
  std::optional<std::string> path;
  std::optional<std::string> id;
  std::optional<std::string> video_project_path;
  std::optional<std::string> video_project_id;
  // Consulted only when a file is attached; the other verbs do not take this spelling as a
  // locator.
  std::optional<std::string> project_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> script;
  std::optional<std::string> brief;
  // Passed on only by the script verb when it saves; creation builds its metadata from the
  // options.
  std::optional<record_io::JsonObject> metadata;
  std::optional<std::string> asset_id;
  std::optional<std::string> source_path;
  std::optional<std::string> kind;
  std::optional<std::string> label;
  std::optional<std::string> role;
  // This and the next two fields are spellings of one answer. Creation takes the first one
  // present, in this order.
  std::optional<bool> explicit_project_workflow;
  std::optional<bool> confirm_project_workflow;
  std::optional<bool> allow_project_create;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

// Ties the payload's JSON names to the fields. Every entry is optional, so a payload may carry any
// subset, and each handler decides for itself what it cannot do without.
VANTOR_RECORD(tools::app_cli::VideoProjectInput, "VideoProjectInput",
    optional("path", &R::path), optional("id", &R::id), optional("videoProjectPath", &R::video_project_path),
    optional("videoProjectId", &R::video_project_id), optional("projectId", &R::project_id),
    optional("title", &R::title), optional("content", &R::content), optional("script", &R::script),
    optional("brief", &R::brief), optional("metadata", &R::metadata), optional("assetId", &R::asset_id),
    optional("sourcePath", &R::source_path), optional("kind", &R::kind), optional("label", &R::label),
    optional("role", &R::role), optional("explicitProjectWorkflow", &R::explicit_project_workflow),
    optional("confirmProjectWorkflow", &R::confirm_project_workflow),
    optional("allowProjectCreate", &R::allow_project_create));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

using ProjectText = std::optional<std::string>;

// Reads the payload into the record, then normalizes its texts in place, so the handlers can treat
// a text that is present as one that says something.
Result<VideoProjectInput> read_video_project_input(const Json& payload) {
  auto input = record_io::read_request<VideoProjectInput>(payload);
  if (!input) return input;
  VideoProjectInput& read = *input;
  // A new text field has to join this list as well as the record. first_of tests only presence, so
  // a blank text left as it came would win over a later field that holds a real value.
  for (ProjectText* text : {&read.path, &read.id, &read.video_project_path, &read.video_project_id, &read.project_id, &read.title, &read.content, &read.script, &read.brief, &read.asset_id, &read.source_path, &read.kind, &read.label, &read.role}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return input;
}

// The first of the fields holding a text.
ProjectText first_of(std::initializer_list<const ProjectText*> fields) {
  for (const ProjectText* field : fields) {
    if (*field) return *field;
  }
  return std::nullopt;
}

// A member of a channel answer, null when the answer has none (or is no object).
Json answer_member(const Json& answer, const char* key, Json missing = Json()) {
  if (!answer.is_object()) return missing;
  const auto found = answer.find(key);
  // The default replaces an absent member only; a member that is present but null comes back as
  // null.
  return found == answer.end() ? missing : *found;
}

// A channel answer without a boolean "success" counts as successful, since a failed call has
// already returned through its Result. An explicit false is kept.
Json answer_success(const Json& answer) {
  const Json success = answer_member(answer, "success");
  return success.is_boolean() ? success : Json(true);
}

// An absent value becomes JSON null, so the request keeps the key instead of dropping it.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Json optional_number(const std::optional<std::int64_t>& number) { return number ? Json(*number) : Json(); }

// Indexes are zero-based. Too few positionals give no value rather than an error, which lets this
// stand as the last link of an or_else chain.
std::optional<std::string> first_positional(const CliArgs& args, std::size_t index) {
  if (args.positionals.size() <= index) return std::nullopt;
  return args.positionals[index];
}

// The folder a new project goes into: the "path" option, less a file name at its end.
std::string video_project_folder(const CliArgs& args) {
  std::string folder = helpers::normalize_relative_path(args.string({"path"}).value_or(""));
  const auto [parent, name] = split_parent_and_name(folder);
  // Any dot in the last segment makes it count as a file name: "clips/teaser.md" gives "clips",
  // and so does "clips/v1.2". A lone "teaser.md" leaves no parent and ends in the default folder
  // below.
  if (name.find('.') != std::string::npos) folder = parent;
  if (is_blank(folder)) return std::string(kDefaultVideoProjectFolder);
  return folder;
}

// The package path of the project the call names; `missing` when it names none.
Result<std::string> named_project_path(const AppCliExecutor& executor, const std::optional<std::string>& locator,
                                       std::string_view missing) {
  // Tested here so that each verb reports its own missing-locator message. A locator that is
  // present but blank goes on to the resolver and fails there.
  if (!locator) return fail(std::string(missing));
  return executor.resolve_video_project_path(*locator);
}

}  // namespace

// Runs in a fixed order: confirmation, free path, create the file, save script and metadata, read
// the state back. Nothing is written before the first two succeed, and a later failure returns at
// once without undoing the earlier steps.
Result<Json> AppCliExecutor::handle_video_project_create(const CliArgs& args, const Json& payload) const {
  auto read = read_video_project_input(payload);
  if (!read) return fail(std::move(read.error()));
  const VideoProjectInput& input = *read;
  // Options outrank the payload: a false given here refuses the call even if a payload field says
  // true.
  std::optional<bool> confirmed = args.boolean({"explicit-project-workflow", "explicitProjectWorkflow",
                                                "confirm-project-workflow", "confirmProjectWorkflow",
                                                "allow-project-create", "allowProjectCreate"});
  if (!confirmed) {
    for (const std::optional<bool>* given :
         {&input.explicit_project_workflow, &input.confirm_project_workflow, &input.allow_project_create}) {
      // The test is for presence, not truth. With explicitProjectWorkflow false and
      // allowProjectCreate true, the first one decides and the project is not created.
      if (*given) {
        confirmed = *given;
        break;
      }
    }
  }
  // No answer at all counts as a refusal.
  if (!confirmed.value_or(false)) return fail(std::string(kProjectCreateNeedsConfirmation));

  const std::string title = args.string({"title"}).or_else([&] { return first_positional(args, 0); }).value_or(
      "Untitled Video");
  // Named from the process's strictly rising milliseconds, and never onto a package
  // that is already there: a second project must not overwrite the first one's script.
  auto package_path = next_free_package_path(
      state, helpers::join_relative(video_project_folder(args), std::to_string(unique_ms())));
  if (!package_path) return fail(std::move(package_path.error()));
  const std::string& path = *package_path;
  // The create channel takes folder and name apart, while the save and state calls below take the
  // whole path.
  const auto [parent, name] = split_parent_and_name(path);

  // For the script the payload comes before the options, the reverse of the confirmation above.
  // With neither, the project starts with an empty script.
  const std::string script = first_of({&input.content, &input.script})
                                 .or_else([&] { return args.string({"content", "script", "brief"}); })
                                 .value_or("");
  auto created = call_channel("manuscripts:create-file",
                              Json{{"content", script}, {"name", name}, {"parentPath", parent}, {"title", title}});
  if (!created) return fail(std::move(created.error()));

  // "draftType" is the value collect_video_projects looks for when it picks projects out of the
  // listing. Options not given are stored as null.
  const Json metadata{{"aspectRatio", optional_text(args.string({"aspect-ratio", "aspectRatio"}))},
                      {"draftType", "video"},
                      {"duration", optional_text(args.string({"duration"}))},
                      {"mode", optional_text(args.string({"mode"}))},
                      {"packageKind", "video"},
                      {"title", title}};
  auto saved = call_channel("manuscripts:save", Json{{"content", script}, {"metadata", metadata}, {"path", path}});
  if (!saved) return fail(std::move(saved.error()));

  // Read only after the save, so the returned state is requested once script and metadata are in
  // place.
  auto project = call_channel("manuscripts:get-video-project-state", Json{{"filePath", path}});
  if (!project) return fail(std::move(project.error()));
  return Json{{"path", path},
              {"project", std::move(*project)},
              {"success", true},
              {"videoProjectId", video_project_stem_from_path(path)}};
}

// One verb with two modes: a brief text in the payload or options is saved, and without one the
// project's current state is returned. A blank payload text counts as none, so it does not clear
// the stored brief.
Result<Json> AppCliExecutor::handle_video_project_brief(const CliArgs& args, const Json& payload) const {
  auto read = read_video_project_input(payload);
  if (!read) return fail(std::move(read.error()));
  const VideoProjectInput& input = *read;
  // Options win over payload fields, and the first positional is the last resort.
  const std::optional<std::string> locator =
      args.string({"path", "id", "video-project-id", "videoProjectId"})
          .or_else([&] { return first_of({&input.path, &input.id, &input.video_project_path, &input.video_project_id}); })
          .or_else([&] { return first_positional(args, 0); });
  auto path = named_project_path(*this, locator, "video project-brief requires --path");
  if (!path) return fail(std::move(path.error()));
  const std::string project_id = video_project_stem_from_path(*path);

  // Here the payload outranks the options, and "content" outranks "brief" within the payload.
  const std::optional<std::string> brief = first_of({&input.content, &input.brief}).or_else([&] {
    return args.string({"content", "brief"});
  });
  if (brief) {
    auto saved = call_channel("manuscripts:save-video-project-brief",
                              Json{{"content", *brief}, {"filePath", *path}, {"source", "user"}});
    if (!saved) return fail(std::move(saved.error()));
    return Json{{"brief", answer_member(*saved, "brief")},
                {"path", *path},
                {"project", answer_member(*saved, "project")},
                {"state", answer_member(*saved, "state")},
                {"success", answer_success(*saved)},
                {"videoProjectId", project_id}};
  }

  auto state_answer = call_channel("manuscripts:get-video-project-state", Json{{"filePath", *path}});
  if (!state_answer) return fail(std::move(state_answer.error()));
  // If the answer has no "project", this is null and the lookups below still work: "assets"
  // becomes an empty array and the other members null.
  const Json project = answer_member(*state_answer, "project");
  // The project appears under both "project" and "videoProject", with its main parts lifted to the
  // top level; "script" comes from the member "scriptBody".
  return Json{{"assets", answer_member(project, "assets", Json::array())},
              {"brief", answer_member(project, "brief")},
              {"path", *path},
              {"project", project},
              {"renderOutput", answer_member(project, "renderOutput")},
              {"script", answer_member(project, "scriptBody")},
              {"scriptApproval", answer_member(project, "scriptApproval")},
              {"success", answer_success(*state_answer)},
              {"videoProject", project},
              {"videoProjectId", project_id}};
}

// Reads the script when no content is given and saves it otherwise. Either way the channel's
// answer is returned as it is, without the id and path that the brief verb adds.
Result<Json> AppCliExecutor::handle_video_project_script(const CliArgs& args, const Json& payload) const {
  auto read = read_video_project_input(payload);
  if (!read) return fail(std::move(read.error()));
  const VideoProjectInput& input = *read;
  const std::optional<std::string> locator = args.string({"path", "id", "video-project-id", "videoProjectId"})
                                                 .or_else([&] { return first_of({&input.path, &input.id}); })
                                                 .or_else([&] { return first_positional(args, 0); });
  auto path = named_project_path(*this, locator, "video project-script requires --path");
  if (!path) return fail(std::move(path.error()));

  const std::optional<std::string> content = input.content.or_else([&] { return args.string({"content"}); });
  // This channel takes the bare path as its argument, not an object holding it.
  if (!content) return call_channel("manuscripts:read", Json(*path));
  // Without payload metadata an empty object is sent, so "metadata" is an object in either case.
  return call_channel("manuscripts:save",
                      Json{{"content", *content},
                           {"metadata", input.metadata ? input.metadata->value : Json::object()},
                           {"path", *path}});
}

// Has two forms: an asset id adds a clip to the package, otherwise a source file is attached. The
// choice comes first because the two forms read the "path" option differently.
Result<Json> AppCliExecutor::handle_video_project_asset_add(const CliArgs& args, const Json& payload) const {
  auto read = read_video_project_input(payload);
  if (!read) return fail(std::move(read.error()));
  const VideoProjectInput& input = *read;
  const std::optional<std::string> asset_id = args.string({"asset-id", "assetId"})
                                                  .or_else([&] { return input.asset_id; })
                                                  .or_else([&] { return first_positional(args, 1); });
  // The blank test is needed because only payload texts were normalized; the id may also come from
  // an option or a positional.
  if (asset_id && !is_blank(*asset_id)) {
    const std::optional<std::string> locator =
        args.string({"path", "id", "video-project-id", "videoProjectId"})
            .or_else([&] { return first_of({&input.path, &input.id, &input.video_project_path, &input.video_project_id}); })
            .or_else([&] { return first_positional(args, 0); });
    auto path = named_project_path(*this, locator, "video project-asset-add requires --path");
    if (!path) return fail(std::move(path.error()));
    // Duration, order and track come from options only and are sent as null when not given.
    return call_channel("manuscripts:add-package-clip",
                        Json{{"assetId", *asset_id},
                             {"durationMs", optional_number(args.i64({"duration-ms", "durationMs"}))},
                             {"filePath", *path},
                             {"order", optional_number(args.i64({"order"}))},
                             {"track", optional_text(args.string({"track"}))}});
  }

  // In this form "path" names the project when it is a relative path with a folder in
  // it, and the source file when it is absolute.
  const std::optional<std::string> path_option = args.string({"path"});
  // Decides which role "path" plays. On a POSIX system "/tmp/a.png" is the source file and
  // "video/teaser" the project; a plain "teaser" is neither, and the search moves on to the
  // positionals.
  const bool path_is_absolute = path_option && std::filesystem::path(*path_option).is_absolute();
  // Explicit ids come before "path", so a call may name the project by id and give the file as an
  // absolute path.
  const std::optional<std::string> locator =
      args.string({"id", "video-project-id", "videoProjectId"})
          .or_else([&] { return first_of({&input.id, &input.video_project_id, &input.project_id, &input.video_project_path}); })
          .or_else([&]() -> std::optional<std::string> {
            if (path_option && !path_is_absolute && path_option->find('/') != std::string::npos) return path_option;
            return std::nullopt;
          })
          .or_else([&] { return first_positional(args, 0); });
  auto path = named_project_path(*this, locator, "video project-asset-add requires a project locator (--id or --path)");
  if (!path) return fail(std::move(path.error()));

  // A named source wins over an absolute "path", which serves only when neither the options nor
  // the payload give one.
  const std::optional<std::string> source =
      args.string({"source", "source-path", "sourcePath"})
          .or_else([&] { return input.source_path; })
          .or_else([&]() -> std::optional<std::string> { return path_is_absolute ? path_option : std::nullopt; })
          .or_else([&] { return first_positional(args, 1); });
  // Checked after the project is resolved, so a call lacking both project and source reports the
  // missing project.
  if (!source) return fail("video project-asset-add requires --source-path when --asset-id is absent");

  // The option wins over the payload field, and null is sent when neither is given.
  const auto option_or_field = [&](const char* key, const ProjectText& given) {
    return optional_text(args.string({key}).or_else([&] { return given; }));
  };
  return call_channel("manuscripts:attach-package-file", Json{{"filePath", *path},
                                                              {"kind", option_or_field("kind", input.kind)},
                                                              {"label", option_or_field("label", input.label)},
                                                              {"role", option_or_field("role", input.role)},
                                                              {"sourcePath", *source}});
}

}  // namespace vantor::tools::app_cli
