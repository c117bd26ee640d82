#include "tools/app_cli/subjects_actions.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/payload_request.h"
#include "tools/app_cli/action_ids.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/generation_payload.h"
#include "tools/app_cli/payload_helpers.h"

// The "subjects" namespace (alias "assets"): the people, products and brands of the
// library and their categories, each command one "subjects:" channel call whose answer
// is passed on as it stands.
namespace vantor::tools::app_cli {

namespace {

// "subjects search" as the payload may give it, where the command line does not: the
// query as "query", "q" or "name", the category as "categoryId", "category-id" or
// "category".
struct SubjectSearchInput {
  std::optional<std::string> query;
  std::optional<std::string> q;
  std::optional<std::string> name;
  std::optional<std::string> category_id;
  std::optional<std::string> category_dashed;
  std::optional<std::string> category;
};

}  // namespace
}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::SubjectSearchInput, "SubjectSearchInput", optional("query", &R::query),
    optional("q", &R::q), optional("name", &R::name), optional("categoryId", &R::category_id),
    optional("category-id", &R::category_dashed), optional("category", &R::category));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

std::optional<std::string> subject_first_positional(const CliArgs& args) {
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

std::string subject_joined_positionals(const CliArgs& args) {
  std::string joined;
  for (const std::string& word : args.positionals) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

Result<Json> subject_id_payload(const CliArgs& args, const Json& payload, std::string_view verb) {
  auto id = args.string({"id"});
  if (!id) id = subject_id_in(payload);
  if (!id) id = subject_first_positional(args);
  if (!id) return fail("subjects " + std::string(verb) + " requires --id");
  return Json{{"id", *id}};
}

Result<std::pair<std::string, Json>> subject_categories_call(const Words& words, const Json& payload) {
  auto args = parse_cli_args(Words(words.begin() + 2, words.end()));
  if (!args) return fail(std::move(args.error()));
  const std::string& action = words[1];
  if (action == "list") return std::pair{std::string("subjects:categories:list"), Json::object()};
  if (action == "create" || action == "update") {
    return std::pair{"subjects:categories:" + action, merge_payload(args->options, payload)};
  }
  if (action == "delete") {
    // Only the command line names the category to delete.
    auto id = args->string({"id"});
    if (!id) id = subject_first_positional(*args);
    if (!id) return fail("subjects categories delete requires --id");
    return std::pair{std::string("subjects:categories:delete"), Json{{"id", *id}}};
  }
  return fail("unsupported subjects categories action: " + action);
}

Result<std::pair<std::string, Json>> subject_call(const Words& words, const Json& payload) {
  auto args = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!args) return fail(std::move(args.error()));
  const std::string& verb = words.front();
  if (verb == "list") return std::pair{std::string("subjects:list"), Json::object()};
  if (verb == "get" || verb == "delete") {
    auto sent = subject_id_payload(*args, payload, verb);
    if (!sent) return fail(std::move(sent.error()));
    return std::pair{"subjects:" + verb, std::move(*sent)};
  }
  if (verb == "search") {
    auto input = record_io::read_payload_request<SubjectSearchInput>(payload);
    auto query = args->string({"query", "q"});
    if (!query && input) query = first_given_text({input->query, input->q, input->name});
    auto category = args->string({"category-id", "category"});
    if (!category && input) category = first_given_text({input->category_id, input->category_dashed, input->category});
    return std::pair{std::string("subjects:search"),
                     Json{{"query", query.value_or(subject_joined_positionals(*args))},
                          {"categoryId", category ? Json(*category) : Json(nullptr)}}};
  }
  if (verb == "create" || verb == "update") return std::pair{"subjects:" + verb, merge_payload(args->options, payload)};
  return fail("unsupported subjects action: " + verb);
}

// A text's comma-separated items, or an array's text elements; trimmed, blanks dropped.
std::vector<std::string> subject_ids_of(const Json& value) {
  std::vector<std::string> ids;
  const auto keep = [&](std::string_view item) {
    auto trimmed = std::string(trim_text(item));
    if (!trimmed.empty()) ids.push_back(std::move(trimmed));
  };
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      keep(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (value.is_array()) {
    for (const Json& element : value) {
      if (element.is_string()) keep(element.get_ref<const std::string&>());
    }
  }
  return ids;
}

const Json* subject_id_source(const Json& options, const GenerationMembers& members) {
  for (const char* name : {"subject-ids", "subjectIds"}) {
    if (options.is_object() && options.contains(name)) return &options[name];
  }
  if (!members.subject_ids.is_discarded()) return &members.subject_ids;
  return nullptr;
}

}  // namespace

Result<Json> AppCliExecutor::handle_subjects(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("subjects");
  const bool categories = words.front() == "categories";
  if (categories && words.size() < 2) return help_response("subjects");
  auto call = categories ? subject_categories_call(words, payload) : subject_call(words, payload);
  if (!call) return fail(std::move(call.error()));
  return call_channel(call->first, std::move(call->second));
}

Result<std::vector<Json>> collect_subject_matches(const AppCliExecutor& executor, const Json& options,
                                                  const Json& payload, std::size_t limit) {
  std::vector<Json> matches;
  const GenerationMembers members = generation_members(payload);
  const Json* source = subject_id_source(options, members);
  auto ids = source ? subject_ids_of(*source) : std::vector<std::string>{};
  if (!ids.empty()) {
    // A missing subject still takes one of the `limit` places.
    if (ids.size() > limit) ids.resize(limit);
    for (const std::string& id : ids) {
      auto answer = executor.call_channel("subjects:get", Json{{"id", id}});
      if (!answer) return fail(std::move(answer.error()));
      if (answer->is_object() && answer->contains("subject") && !(*answer)["subject"].is_null()) {
        matches.push_back((*answer)["subject"]);
      }
    }
    return matches;
  }
  const CliArgs typed{{}, options.is_object() ? options : Json::object()};
  auto query = typed.string({"subject-query", "query-subjects"});
  if (!query) query = generation_member_text(members.subject_query);
  if (!query || is_blank(*query)) return matches;
  auto answer = executor.call_channel("subjects:search", Json{{"query", std::string(trim_text(*query))}});
  if (!answer) return fail(std::move(answer.error()));
  if (answer->is_object() && answer->contains("subjects") && (*answer)["subjects"].is_array()) {
    for (const Json& subject : (*answer)["subjects"]) {
      if (matches.size() >= limit) break;
      matches.push_back(subject);
    }
  }
  return matches;
}

}  // namespace vantor::tools::app_cli
