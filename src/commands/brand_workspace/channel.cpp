/*
 * Serves the brand workspace channels: it reads a request from the payload, calls the workspace
 * layer and wraps the resulting record as JSON under a named key. Each step returns a Result, and
 * the first error ends the call and is passed on. The upserts share one path, from input reader to
 * store operation to answer_with, while the get channel reads its id through a record description
 * registered below. Nothing is kept between calls.
 */
#include "commands/brand_workspace/channel.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "brand_workspace/catalog.h"
#include "brand_workspace/inputs.h"
#include "brand_workspace/records.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"

namespace vantor::commands::brand_workspace_channel {

namespace {

// "brand-workspace:get": the brand's id.
struct BrandGetRequest {
  // Optional so that a payload without an id can still be read; get_brand_bundle then answers with
  // its own error text.
  std::optional<std::string> id;
};

}  // namespace
}  // namespace vantor::commands::brand_workspace_channel

namespace vantor {

// The surrounding namespaces are closed and reopened because this registration sits directly in
// vantor. It can still name the struct, since an unnamed namespace is visible from its enclosing
// one within the same source file.
VANTOR_RECORD(commands::brand_workspace_channel::BrandGetRequest, "BrandGetRequest", optional("id", &R::id));

}  // namespace vantor

namespace vantor::commands::brand_workspace_channel {

namespace {

// For example, the key "brand" gives {"brand": ..., "success": true}.
Json answer(std::string_view key, Json value) { return Json{{std::string(key), std::move(value)}, {"success", true}}; }

// Works for record types that record_io can turn into a value, so the callers differ only in key
// and operation.
template <class Record>
Result<Json> answer_with(std::string_view key, Result<Record> record) {
  if (!record) return fail(std::move(record.error()));
  return answer(key, record_io::to_value(*record));
}

Result<Json> list_brands(AppState& state) {
  auto bundles = brand_workspace::list_brand_bundles(state);
  if (!bundles) return fail(std::move(bundles.error()));
  // Starting from an explicit array makes an empty workspace answer [] and not null.
  Json values = Json::array();
  for (const brand_workspace::BrandWorkspaceBrandBundle& bundle : *bundles)
    values.push_back(record_io::to_value(bundle));
  return answer("brands", std::move(values));
}

Result<Json> get_brand_bundle(AppState& state, const Json& payload) {
  // The id is taken as `payload_string` takes it: anything but a text is no id.
  auto request = record_io::read_payload_request<BrandGetRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  // A missing id and one that cleaning reduces to nothing end in the same error below, before the
  // store is asked.
  const std::optional<std::string> id = brand_workspace::clean_string(request->id);
  if (!id) return fail(std::string("缺少品牌 id"));
  return answer_with("brand", brand_workspace::read_brand_bundle(state, *id));
}

// The input is moved into the store call, so it must not be used afterwards; the other upserts do
// the same.
Result<Json> upsert_brand(AppState& state, const Json& payload) {
  auto input = brand_workspace::read_brand_input(payload);
  if (!input) return fail(std::move(input.error()));
  return answer_with("brand", brand_workspace::upsert_brand(state, std::move(*input)));
}

Result<Json> upsert_product(AppState& state, const Json& payload) {
  auto input = brand_workspace::read_product_input(payload);
  if (!input) return fail(std::move(input.error()));
  return answer_with("product", brand_workspace::upsert_product(state, std::move(*input)));
}

Result<Json> upsert_sku(AppState& state, const Json& payload) {
  auto input = brand_workspace::read_sku_input(payload);
  if (!input) return fail(std::move(input.error()));
  return answer_with("sku", brand_workspace::upsert_sku(state, std::move(*input)));
}

Result<Json> upsert_detail_page(AppState& state, const Json& payload) {
  auto input = brand_workspace::read_detail_page_input(payload);
  if (!input) return fail(std::move(input.error()));
  // The answer uses the key "product", the same as a product upsert, so a caller can read both
  // results alike.
  return answer_with("product", brand_workspace::upsert_detail_page(state, std::move(*input)));
}

Result<Json> rebuild_index(AppState& state) {
  // Success carries no data, so a caller that wants to see records has to ask for them separately.
  if (auto rebuilt = brand_workspace::rebuild_ai_index(state); !rebuilt) return fail(std::move(rebuilt.error()));
  return Json{{"success", true}};
}

}  // namespace

// Whole names are compared, so an unknown name is declined even if it begins like the others. The
// list and rebuild channels ignore the payload.
ChannelOutcome handle_brand_workspace_channel(AppState& state, std::string_view channel, const Json& payload) {
  if (channel == "brand-workspace:list") return ChannelOutcome::from(list_brands(state));
  if (channel == "brand-workspace:get") return ChannelOutcome::from(get_brand_bundle(state, payload));
  if (channel == "brand-workspace:brand:upsert") return ChannelOutcome::from(upsert_brand(state, payload));
  if (channel == "brand-workspace:product:upsert") return ChannelOutcome::from(upsert_product(state, payload));
  if (channel == "brand-workspace:sku:upsert") return ChannelOutcome::from(upsert_sku(state, payload));
  if (channel == "brand-workspace:product-detail-page:upsert")
    return ChannelOutcome::from(upsert_detail_page(state, payload));
  if (channel == "brand-workspace:rebuild-ai-index") return ChannelOutcome::from(rebuild_index(state));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::brand_workspace_channel
