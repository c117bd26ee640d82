/*
 * Turns a verb, its options and a JSON payload into a single channel request. handle_skills peels
 * off the verb, parses the remaining words, decodes the payload once and hands both to
 * skills_channel_call, which only chooses the channel and builds its body; the request is sent
 * afterwards, so a missing argument fails before anything is called. Options win over payload
 * fields throughout, while the place of a bare word in that order differs by verb. The activation
 * lookup stands apart and works on records its caller supplies.
 */
#include "tools/app_cli/skills_actions.h"

#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "record_io/request.h"
#include "skills/activation.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor {

// An absent count stays unset, which a reader can tell from a count of 0; the other members fall
// back to the struct's defaults, so a missing caseInsensitive means false.
VANTOR_RECORD_ALL_DEFAULTED(tools::app_cli::SkillHostSaveRule, "SkillHostSaveRule",
    defaulted("ruleType", &R::rule_type), defaulted("message", &R::message), defaulted("values", &R::values),
    optional("count", &R::count), defaulted("caseInsensitive", &R::case_insensitive));

}  // namespace vantor

// The "skills" namespace: every verb is one call of a "skills:" channel whose answer is
// passed on as it stands.
namespace vantor::tools::app_cli {

VANTOR_DEFINE_RECORD_IO(SkillHostSaveRule)

namespace {

// The fields the "skills" verbs take from the model's payload, one set for the namespace.
// Texts are trimmed; a blank one counts as none.
struct SkillsInput {
  std::optional<std::string> name;
  std::optional<std::string> skill_name;
  std::optional<std::string> location;
  std::optional<std::string> content;
  std::optional<std::string> scope;
  std::optional<std::string> source;
  std::optional<std::string> url;
  std::optional<std::string> repo;
  std::optional<std::string> ref;
  // Consulted only when ref holds no text, just as skill_name is after name.
  std::optional<std::string> ref_name;
  std::optional<std::string> path;
  // Not trimmed like the texts. A missing list is sent on as null, an empty one as an empty array.
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> slug;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::SkillsInput, "SkillsActionInput",
    optional("name", &R::name), optional("skillName", &R::skill_name), optional("location", &R::location),
    optional("content", &R::content), optional("scope", &R::scope), optional("source", &R::source),
    optional("url", &R::url), optional("repo", &R::repo), optional("ref", &R::ref),
    optional("refName", &R::ref_name), optional("path", &R::path), optional("paths", &R::paths),
    optional("slug", &R::slug));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

using SkillNames = std::initializer_list<std::string_view>;
using SkillText = std::optional<std::string>;

// A payload that does not decode returns its error before any trimming. A new text field has to
// join the list below as well, or a blank value in it would count as given and hide the sources
// tried after it.
Result<SkillsInput> read_skills_input(const Json& payload) {
  auto input = record_io::read_request<SkillsInput>(payload);
  if (!input) return input;
  for (SkillText* text : {&input->name, &input->skill_name, &input->location, &input->content, &input->scope,
                          &input->source, &input->url, &input->repo, &input->ref, &input->ref_name, &input->path,
                          &input->slug}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return input;
}

// The first source holding a text wins: the option, then the fields in the order the caller lists
// them. With no --name, a payload name of "a" and a skillName of "b" give "a"; if name was blank
// it has become none and "b" is taken. The field pointers are dereferenced unchecked, so they must
// not be null.
SkillText skill_value(const CliArgs& args, SkillNames options, std::initializer_list<const SkillText*> fields) {
  if (auto option = args.string(options)) return option;
  for (const SkillText* field : fields) {
    if (*field) return *field;
  }
  return std::nullopt;
}

// Writes an explicit null rather than leaving the key out, so a request body has the same keys
// whether or not the value was given.
Json skill_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> skill_first_positional(const CliArgs& args) {
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

// The option "name", else the payload's "name" or "skillName", else the first positional
// word as given.
Result<std::string> required_skill_name(const CliArgs& args, const SkillsInput& input, std::string_view verb) {
  // The verb serves only the error text. A bare word comes last here, so a payload name beats it.
  auto name = skill_value(args, {"name"}, {&input.name, &input.skill_name});
  if (!name) name = skill_first_positional(args);
  if (!name) return fail("skills " + std::string(verb) + " requires --name");
  return std::move(*name);
}

// The repository source: options, then the first positional word, then the payload.
std::optional<std::string> skill_repo_source(const CliArgs& args, const SkillsInput& input) {
  // Unlike a skill name, a bare word outranks the payload here: the word "a/b" with a payload
  // source of "c/d" gives "a/b". The options were tried first, which is why the last step passes
  // none.
  if (auto option = args.string({"source", "url", "repo"})) return option;
  if (auto word = skill_first_positional(args)) return word;
  return skill_value(args, {}, {&input.source, &input.url, &input.repo});
}

// The channel is returned as a view, so it has to name a string literal that outlives this call.
// Verbs are compared exactly, and each branch either returns a complete request or fails.
Result<std::pair<std::string_view, Json>> skills_channel_call(const AppCliExecutor& executor, std::string_view verb,
                                                              const CliArgs& args, const SkillsInput& input) {
  using Call = std::pair<std::string_view, Json>;
  if (verb == "list") return Call{"skills:list", Json{{"includeBody", false}}};
  if (verb == "save") {
    auto location = skill_value(args, {"location"}, {&input.location});
    if (!location) return fail("skills save requires --location");
    // Only the location is required. Missing or blank payload content becomes an empty text, so
    // the save still goes out.
    auto content = skill_value(args, {"content"}, {&input.content}).value_or("");
    return Call{"skills:save", Json{{"location", *location}, {"content", content}}};
  }
  if (verb == "create" || verb == "enable" || verb == "disable") {
    auto name = required_skill_name(args, input, verb);
    if (!name) return fail(std::move(name.error()));
    const std::string_view channel = verb == "create" ? "skills:create" : verb == "enable" ? "skills:enable" : "skills:disable";
    return Call{channel, Json{{"name", *name}}};
  }
  if (verb == "invoke") {
    auto name = required_skill_name(args, input, verb);
    if (!name) return fail(std::move(name.error()));
    // Without a session the request carries a null sessionId instead of failing.
    Json session = executor.session_id ? Json(std::string(*executor.session_id)) : Json(nullptr);
    return Call{"skills:invoke",
                Json{{"name", *name}, {"sessionId", session}, {"runtimeMode", std::string(executor.runtime_mode)}}};
  }
  if (verb == "uninstall" || verb == "delete") {
    // Both spellings report a missing name as "uninstall", the verb of the channel they share.
    auto name = required_skill_name(args, input, "uninstall");
    if (!name) return fail(std::move(name.error()));
    auto scope = skill_value(args, {"scope"}, {&input.scope});
    return Call{"skills:uninstall", Json{{"name", *name}, {"scope", skill_text_or_null(scope)}}};
  }
  if (verb == "market-install") {
    // Spelled out instead of using skill_value because the bare word sits between the option and
    // the payload field.
    auto slug = args.string({"slug"});
    if (!slug) slug = skill_first_positional(args);
    if (!slug) slug = input.slug;
    if (!slug) return fail("skills market-install requires --slug");
    return Call{"skills:market-install", Json{{"slug", *slug}}};
  }
  if (verb == "install-from-repo" || verb == "install-from-github") {
    auto source = skill_repo_source(args, input);
    if (!source) return fail("skills install-from-repo requires --source");
    // The list can come from the payload alone; the single path beside it also has an option.
    Json paths = input.paths ? Json(*input.paths) : Json(nullptr);
    return Call{"skills:install-from-repo",
                Json{{"source", *source},
                     {"ref", skill_text_or_null(skill_value(args, {"ref"}, {&input.ref, &input.ref_name}))},
                     {"path", skill_text_or_null(skill_value(args, {"path"}, {&input.path}))},
                     {"paths", std::move(paths)},
                     {"scope", skill_text_or_null(skill_value(args, {"scope"}, {&input.scope}))}}};
  }
  return fail("unsupported skills action: " + std::string(verb));
}

}  // namespace

std::optional<skills::runtime::SkillActivationItem> preflight_skill_activation_item(
    const std::vector<::vantor::runtime_records::SkillRecord>& records, std::string_view runtime_mode,
    std::string_view skill_name) {
  auto skill = skills::runtime::find_catalog_skill_by_name(records, skill_name);
  // The missing-skill test must stay first, since the two after it read the record. All three
  // cases give the same empty answer, so a caller cannot tell an unknown skill from a disabled
  // one.
  if (!skill || skill->disabled || !skills::activation::skill_allows_runtime_mode(*skill, runtime_mode)) {
    return std::nullopt;
  }
  return skills::runtime::SkillActivationItem{skill->name, skill->description};
}

Result<Json> AppCliExecutor::handle_skills(const Words& words, const Json& payload) const {
  // Has to come before the parsing below: begin() + 1 and front() both need at least one word. The
  // payload is not looked at in this case.
  if (words.empty()) return help_response("skills");
  auto args = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!args) return fail(std::move(args.error()));
  auto input = read_skills_input(payload);
  if (!input) return fail(std::move(input.error()));
  auto call = skills_channel_call(*this, words.front(), *args, *input);
  if (!call) return fail(std::move(call.error()));
  return call_channel(call->first, std::move(call->second));
}

}  // namespace vantor::tools::app_cli
