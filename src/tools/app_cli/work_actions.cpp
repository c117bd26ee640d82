#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/request.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {

namespace {

constexpr std::int64_t kDefaultWorkListLimit = 20;
constexpr std::int64_t kMaxWorkListLimit = 50;

// "work list": the status the items must have and how many to show (options first).
struct WorkListInput {
  std::optional<std::string> status;
  std::optional<std::int64_t> limit;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::WorkListInput, "WorkListInput",
    optional("status", &R::status), optional("limit", &R::limit));

}  // namespace vantor

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::handle_work(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("work");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();
  // "update" hands its payload to the work channel, which reads it.
  if (verb == "update") return call_channel("work:update", merge_payload(args.options, payload));
  if (verb == "list") {
    auto input = record_io::read_request<WorkListInput>(payload);
    if (!input) return fail(std::move(input.error()));
    std::optional<std::string> status = args.string({"status"});
    if (!status) status = normalize_optional_string(input->status);
    std::optional<std::int64_t> limit = args.i64({"limit"});
    if (!limit) limit = input->limit;
    auto answer = call_channel("work:list", Json::object());
    if (!answer) return answer;
    const std::int64_t count = std::clamp(limit.value_or(kDefaultWorkListLimit), std::int64_t{1}, kMaxWorkListLimit);
    Json kept = Json::array();
    if (answer->is_array()) {
      for (const Json& item : *answer) {
        if (static_cast<std::int64_t>(kept.size()) >= count) break;
        if (status && !is_blank(*status)) {
          const auto found = item.is_object() ? item.find("status") : item.end();
          if (!item.is_object() || found == item.end() || !found->is_string() ||
              found->get_ref<const std::string&>() != *status) {
            continue;
          }
        }
        kept.push_back(item);
      }
    }
    return Json{{"success", true}, {"workItems", std::move(kept)}};
  }
  if (verb == "ready") return call_channel("work:ready", Json::object());
  if (verb == "get") {
    std::optional<std::string> id = args.string({"id"});
    if (!id && !args.positionals.empty()) id = args.positionals.front();
    if (!id) return fail("work get requires --id");
    return call_channel("work:get", Json{{"id", *id}});
  }
  return fail("unsupported work action: " + verb);
}

}  // namespace vantor::tools::app_cli
