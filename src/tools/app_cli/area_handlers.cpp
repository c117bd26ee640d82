#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/envelopes.h"

namespace vantor::tools::app_cli {

namespace {

// The members of a team request or an asset request that the tool itself decides on; the
// request passes on to its channel as it stands. Each is taken as given; one the request
// lacks stays discarded.
struct TeamPlanMembers {
  Json user_confirmed_team_plan = Json(Json::value_t::discarded);
  Json metadata = Json(Json::value_t::discarded);
};

struct AssetCategoryMembers {
  Json category_id = Json(Json::value_t::discarded);
  Json category_name = Json(Json::value_t::discarded);
  Json kind = Json(Json::value_t::discarded);
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::TeamPlanMembers, "TeamPlanMembers",
    defaulted("userConfirmedTeamPlan", &R::user_confirmed_team_plan), defaulted("metadata", &R::metadata));

VANTOR_RECORD(tools::app_cli::AssetCategoryMembers, "AssetCategoryMembers",
    defaulted("categoryId", &R::category_id), defaulted("categoryName", &R::category_name),
    defaulted("kind", &R::kind));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

VANTOR_DEFINE_RECORD_IO(TeamPlanMembers)
VANTOR_DEFINE_RECORD_IO(AssetCategoryMembers)

// The members of an object (none of anything else).
template <class R>
R members_of(const Json& object) {
  if (!object.is_object()) return R{};
  auto read = record_io::from_value<R>(Json(object));
  return read ? std::move(*read) : R{};
}

// The member as trimmed non-blank text, else nothing.
std::optional<std::string> member_text(const Json& member) {
  if (!member.is_string()) return std::nullopt;
  return normalize_optional_string(member.get<std::string>());
}

}  // namespace

std::optional<std::string> require_confirmed_team_plan(std::string_view action, const Json& payload) {
  const auto confirmed = [](const TeamPlanMembers& members) {
    return members.user_confirmed_team_plan.is_boolean() && members.user_confirmed_team_plan.get<bool>();
  };
  const TeamPlanMembers members = members_of<TeamPlanMembers>(payload);
  if (confirmed(members) || confirmed(members_of<TeamPlanMembers>(members.metadata))) return std::nullopt;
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
  const AssetCategoryMembers members = members_of<AssetCategoryMembers>(payload);
  if (member_text(members.category_id)) return completed;
  std::optional<std::string> name = member_text(members.category_name);
  if (!name) {
    const auto kind = member_text(members.kind);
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
