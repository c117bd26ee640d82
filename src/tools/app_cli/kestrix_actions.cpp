#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

// The "kestrix" namespace: the scheduled content agent's runner, tasks and creator
// profile. Most verbs are one channel call answered as it stands; reading one profile
// document and the onboarding state are cut out of the profile bundle here.
namespace vantor::tools::app_cli {

namespace {

using Names = std::initializer_list<std::string_view>;

std::optional<std::string> kestrix_value(const CliArgs& args, Names options, const Json& payload,
                                         std::string_view key) {
  if (auto option = args.string(options)) return option;
  return payload_string(payload, key);
}

Json kestrix_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// An option counts only as the words true/false (which the option parser makes
// booleans); otherwise a JSON boolean in the payload; otherwise true.
bool kestrix_flag(const CliArgs& args, Names options, const Json& payload, std::string_view key) {
  if (const auto option = args.string(options); option == "true" || option == "false") return *option == "true";
  const Json* member = json_member(&payload, key);
  if (member && member->is_boolean()) return member->get<bool>();
  return true;
}

std::optional<std::string> kestrix_doc_type(const CliArgs& args) {
  if (auto option = args.string({"doc-type", "type"})) return option;
  if (!args.positionals.empty()) return args.positionals.front();
  return std::nullopt;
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
  if (verb == "task-confirm") {
    auto draft = kestrix_value(args, {"draft-id", "draftId"}, payload, "draftId");
    if (!draft) return fail("kestrix task-confirm requires --draft-id");
    return call_channel("kestrix:task-confirm",
                        Json{{"confirm", kestrix_flag(args, {"confirm"}, payload, "confirm")}, {"draftId", *draft}});
  }
  if (verb == "task-update") {
    auto job = kestrix_value(args, {"job-definition-id", "jobDefinitionId"}, payload, "jobDefinitionId");
    if (!job) return fail("kestrix task-update requires --job-definition-id");
    auto reason = kestrix_value(args, {"reason"}, payload, "reason");
    if (!reason) return fail("kestrix task-update requires --reason");
    auto patch = payload_field(payload, "patch");
    return call_channel("kestrix:task-update", Json{{"jobDefinitionId", *job},
                                                    {"patch", patch ? std::move(*patch) : Json::object()},
                                                    {"reason", *reason}});
  }
  if (verb == "task-cancel") {
    auto job = args.string({"job-definition-id", "jobDefinitionId", "draft-id", "draftId"});
    if (!job) job = first_payload_string(payload, {"jobDefinitionId", "draftId"});
    if (!job) return fail("kestrix task-cancel requires --job-definition-id");
    return call_channel("kestrix:task-cancel",
                        Json{{"jobDefinitionId", *job},
                             {"reason", kestrix_text_or_null(kestrix_value(args, {"reason"}, payload, "reason"))}});
  }
  if (verb == "task-list") {
    return call_channel(
        "kestrix:task-list",
        Json{{"includeDrafts", kestrix_flag(args, {"include-drafts", "includeDrafts"}, payload, "includeDrafts")},
             {"ownerScope",
              kestrix_text_or_null(kestrix_value(args, {"owner-scope", "ownerScope"}, payload, "ownerScope"))}});
  }
  if (verb == "profile-bundle") return call_channel("kestrix:profile:get-bundle", Json::object());
  if (verb == "profile-read") {
    const std::string doc_type = kestrix_doc_type(args).value_or("user");
    auto bundle = call_channel("kestrix:profile:get-bundle", Json::object());
    if (!bundle) return bundle;
    Json content = profile_document(*bundle, doc_type);
    const bool found = !content.is_null();
    return Json{{"content", std::move(content)}, {"docType", doc_type}, {"success", found}};
  }
  if (verb == "profile-onboarding") {
    auto bundle = call_channel("kestrix:profile:get-bundle", Json::object());
    if (!bundle) return bundle;
    return onboarding_answer(*bundle);
  }
  if (verb == "profile-update") {
    auto doc_type = kestrix_doc_type(args);
    if (!doc_type) return fail("kestrix profile-update requires --doc-type");
    std::optional<std::string> markdown = payload_string(payload, "markdown");
    if (!markdown) markdown = args.string({"markdown"});
    return call_channel("kestrix:profile:update-doc",
                        Json{{"docType", *doc_type},
                             {"markdown", markdown.value_or("")},
                             {"reason", kestrix_text_or_null(args.string({"reason"}))}});
  }
  if (verb == "profile-complete-style-definition") {
    return call_channel("kestrix:profile:complete-style-definition", payload);
  }
  if (verb == "projects" || verb == "list-projects") {
    return Json{{"deprecated", true}, {"projects", Json::array()}, {"success", true}};
  }
  return fail("unsupported kestrix action: " + verb);
}

}  // namespace vantor::tools::app_cli
