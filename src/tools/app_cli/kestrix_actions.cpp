#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/request.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

// The "kestrix" namespace: the scheduled content agent's runner, tasks and creator
// profile. Most verbs are one channel call answered as it stands; reading one profile
// document and the onboarding state are cut out of the profile bundle here.
namespace vantor::tools::app_cli {

namespace {

// The fields the "kestrix" verbs take from the model's payload, one set for the verbs that
// read it (the others hand their payload to the Kestrix channel as it stands). Texts are
// trimmed; a blank one counts as none.
struct KestrixInput {
  std::optional<std::string> draft_id;
  std::optional<bool> confirm;
  std::optional<std::string> job_definition_id;
  std::optional<std::string> reason;
  std::optional<record_io::JsonObject> patch;
  std::optional<bool> delete_source;
  std::optional<bool> include_drafts;
  std::optional<std::string> owner_scope;
  std::optional<std::string> doc_type;
  std::optional<std::string> markdown;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::KestrixInput, "KestrixActionInput",
    optional("draftId", &R::draft_id), optional("confirm", &R::confirm),
    optional("jobDefinitionId", &R::job_definition_id), optional("reason", &R::reason),
    optional("patch", &R::patch), optional("deleteSource", &R::delete_source),
    optional("includeDrafts", &R::include_drafts), optional("ownerScope", &R::owner_scope),
    optional("docType", &R::doc_type), optional("markdown", &R::markdown));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

using Names = std::initializer_list<std::string_view>;

Result<KestrixInput> read_kestrix_input(const Json& payload) {
  auto input = record_io::read_request<KestrixInput>(payload);
  if (!input) return input;
  for (std::optional<std::string>* text :
       {&input->draft_id, &input->job_definition_id, &input->reason, &input->owner_scope, &input->doc_type}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return input;
}

std::optional<std::string> kestrix_value(const CliArgs& args, Names options, const std::optional<std::string>& given) {
  if (auto option = args.string(options)) return option;
  return given;
}

Json kestrix_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// An option counts only as the words true/false (which the option parser makes
// booleans); otherwise the payload's boolean; otherwise true.
bool kestrix_flag(const CliArgs& args, Names options, std::optional<bool> given) {
  if (const auto option = args.string(options); option == "true" || option == "false") return *option == "true";
  return given.value_or(true);
}

// --doc-type (or --type), else the first word, else the payload's docType.
std::optional<std::string> kestrix_doc_type(const CliArgs& args, const KestrixInput& input) {
  if (auto option = args.string({"doc-type", "type"})) return option;
  if (!args.positionals.empty()) return args.positionals.front();
  return input.doc_type;
}

const char* profile_pointer(std::string_view doc_type) {
  if (doc_type == "soul") return "/files/soul";
  if (doc_type == "user") return "/files/user";
  if (doc_type == "agent") return "/files/agent";
  if (doc_type == "identity") return "/files/identity";
  if (doc_type == "creator_profile" || doc_type == "creator-profile") return "/files/creatorProfile";
  return nullptr;
}

Json profile_document(const Json& bundle, std::string_view doc_type) {
  const char* pointer = profile_pointer(doc_type);
  if (!pointer) return nullptr;
  const Json::json_pointer at(pointer);
  return bundle.contains(at) ? bundle.at(at) : Json(nullptr);
}

Json onboarding_answer(const Json& bundle) {
  const Json* found = json_member(&bundle, "onboardingState");
  Json state = found ? *found : Json(nullptr);
  const Json* completed_at = json_member(&state, "completedAt");
  const bool completed = completed_at && completed_at->is_string() &&
                         !is_blank(completed_at->get_ref<const std::string&>());
  const bool present = !state.is_null();
  return Json{{"completed", completed}, {"state", std::move(state)}, {"success", present}};
}

}  // namespace

Result<Json> AppCliExecutor::handle_kestrix(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("kestrix");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();
  const auto merged = [&] { return merge_payload(args.options, payload); };

  if (verb == "runner-status" || verb == "runner-stop" || verb == "runner-run-now" || verb == "task-stats") {
    return call_channel("kestrix:" + verb, Json::object());
  }
  if (verb == "runner-start" || verb == "runner-set-config") return call_channel("kestrix:" + verb, merged());
  if (verb == "task-preview" || verb == "task-create") {
    return call_channel("kestrix:" + verb, payload.is_object() ? payload : merged());
  }
  if (verb == "profile-bundle") return call_channel("kestrix:profile:get-bundle", Json::object());
  if (verb == "profile-onboarding") {
    auto bundle = call_channel("kestrix:profile:get-bundle", Json::object());
    if (!bundle) return bundle;
    return onboarding_answer(*bundle);
  }
  if (verb == "profile-complete-style-definition") {
    return call_channel("kestrix:profile:complete-style-definition", payload);
  }
  if (verb == "projects" || verb == "list-projects") {
    return Json{{"deprecated", true}, {"projects", Json::array()}, {"success", true}};
  }

  static constexpr std::string_view kReadingVerbs[] = {"task-confirm", "task-update", "task-cancel",
                                                       "task-list",    "profile-read", "profile-update"};
  if (std::find(std::begin(kReadingVerbs), std::end(kReadingVerbs), verb) == std::end(kReadingVerbs)) {
    return fail("unsupported kestrix action: " + verb);
  }
  auto read = read_kestrix_input(payload);
  if (!read) return fail(std::move(read.error()));
  const KestrixInput& input = *read;
  if (verb == "task-confirm") {
    auto draft = kestrix_value(args, {"draft-id", "draftId"}, input.draft_id);
    if (!draft) return fail("kestrix task-confirm requires --draft-id");
    return call_channel("kestrix:task-confirm",
                        Json{{"confirm", kestrix_flag(args, {"confirm"}, input.confirm)}, {"draftId", *draft}});
  }
  if (verb == "task-update") {
    auto job = kestrix_value(args, {"job-definition-id", "jobDefinitionId"}, input.job_definition_id);
    if (!job) return fail("kestrix task-update requires --job-definition-id");
    auto reason = kestrix_value(args, {"reason"}, input.reason);
    if (!reason) return fail("kestrix task-update requires --reason");
    return call_channel("kestrix:task-update", Json{{"jobDefinitionId", *job},
                                                    {"patch", input.patch ? input.patch->value : Json::object()},
                                                    {"reason", *reason}});
  }
  if (verb == "task-cancel") {
    auto job = args.string({"job-definition-id", "jobDefinitionId", "draft-id", "draftId"});
    if (!job) job = input.job_definition_id ? input.job_definition_id : input.draft_id;
    if (!job) return fail("kestrix task-cancel requires --job-definition-id");
    Json sent{{"jobDefinitionId", *job}, {"reason", kestrix_text_or_null(kestrix_value(args, {"reason"}, input.reason))}};
    // Deleting the task, not only disabling it, is what the model asked for when it says so.
    if (auto remove = args.boolean({"delete-source", "deleteSource"}); remove || input.delete_source) {
      sent["deleteSource"] = remove ? *remove : *input.delete_source;
    }
    return call_channel("kestrix:task-cancel", std::move(sent));
  }
  if (verb == "task-list") {
    return call_channel(
        "kestrix:task-list",
        Json{{"includeDrafts", kestrix_flag(args, {"include-drafts", "includeDrafts"}, input.include_drafts)},
             {"ownerScope", kestrix_text_or_null(kestrix_value(args, {"owner-scope", "ownerScope"}, input.owner_scope))}});
  }
  if (verb == "profile-read") {
    const std::string doc_type = kestrix_doc_type(args, input).value_or("user");
    auto bundle = call_channel("kestrix:profile:get-bundle", Json::object());
    if (!bundle) return bundle;
    Json content = profile_document(*bundle, doc_type);
    const bool found = !content.is_null();
    return Json{{"content", std::move(content)}, {"docType", doc_type}, {"success", found}};
  }
  // profile-update
  auto doc_type = kestrix_doc_type(args, input);
  if (!doc_type) return fail("kestrix profile-update requires --doc-type");
  std::optional<std::string> markdown = input.markdown;
  if (!markdown) markdown = args.string({"markdown"});
  std::optional<std::string> reason = args.string({"reason"});
  if (!reason) reason = input.reason;
  return call_channel("kestrix:profile:update-doc", Json{{"docType", *doc_type},
                                                         {"markdown", markdown.value_or("")},
                                                         {"reason", kestrix_text_or_null(reason)}});
}

}  // namespace vantor::tools::app_cli
