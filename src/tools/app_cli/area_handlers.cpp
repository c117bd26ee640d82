#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/envelopes.h"

namespace vantor::tools::app_cli {

std::optional<std::string> require_confirmed_team_plan(std::string_view action, const Json& payload) {
  const auto confirmed = [](const Json& object) {
    const auto found = object.find("userConfirmedTeamPlan");
    return found != object.end() && found->is_boolean() && found->get<bool>();
  };
  if (payload.is_object()) {
    if (confirmed(payload)) return std::nullopt;
    const auto metadata = payload.find("metadata");
    if (metadata != payload.end() && metadata->is_object() && confirmed(*metadata)) return std::nullopt;
  }
  return app_cli_error_json(
      action, "TEAM_PLAN_CONFIRMATION_REQUIRED",
      "创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再调用本动作，并传入 userConfirmedTeamPlan=true。",
      false,
      Json{{"confirmationField", "userConfirmedTeamPlan"},
           {"requiredBeforeAction",
            Json::array({"propose_team_members", "propose_division_of_work", "wait_for_explicit_user_confirmation"})}});
}

Result<Json> AppCliExecutor::asset_payload_with_resolved_category(const Json& payload) const {
  Json completed = payload.is_object() ? payload : Json::object();
  if (payload_string(completed, "categoryId")) return completed;
  std::optional<std::string> name = payload_string(completed, "categoryName");
  if (!name) {
    const auto kind = payload_string(completed, "kind");
    if (!kind || !equals_ignore_ascii_case(*kind, "character")) return completed;
    name = "角色";
  }
  auto listed = call_channel("subjects:categories:list", Json::object());
  if (!listed) return listed;
  std::optional<std::string> id;
  const Json* categories = json_member(&*listed, "categories");
  if (categories && categories->is_array()) {
    for (const Json& category : *categories) {
      const Json* category_name = json_member(&category, "name");
      const Json* category_id = json_member(&category, "id");
      if (!category_name || !category_name->is_string() || !category_id || !category_id->is_string()) continue;
      if (equals_ignore_ascii_case(trim_text(category_name->get_ref<const std::string&>()), *name)) {
        id = category_id->get<std::string>();
        break;
      }
    }
  }
  if (!id) {
    auto created = call_channel("subjects:categories:create", Json{{"name", *name}});
    if (!created) return created;
    const Json* category_id = json_member(json_member(&*created, "category"), "id");
    if (!category_id || !category_id->is_string()) {
      const Json* error = json_member(&*created, "error");
      return fail(error && error->is_string() ? error->get<std::string>() : std::string("资产分类创建失败"));
    }
    id = category_id->get<std::string>();
  }
  completed["categoryId"] = *id;
  return completed;
}

}  // namespace vantor::tools::app_cli
