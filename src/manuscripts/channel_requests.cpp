#include "manuscripts/channel_requests.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::manuscripts {

Result<std::string> read_path_payload(const Json& payload) {
  if (payload.is_null()) return std::string();
  if (!payload.is_string()) return fail(std::string("请求参数应为稿件路径（文本）"));
  return std::string(trim_text(payload.get_ref<const std::string&>()));
}

}  // namespace vantor::manuscripts
