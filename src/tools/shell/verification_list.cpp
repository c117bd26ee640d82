#include "tools/shell/verification_list.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cli_runtime/types/enums.h"

namespace vantor::tools::shell {

Json verification_list(const std::vector<cli_runtime::types::CliVerificationRecord>& records) {
  Json list = Json::array();
  for (const auto& record : records) {
    list.push_back(Json{{"status", std::string(cli_runtime::types::as_str(record.status))},
                        {"summary", record.summary}});
  }
  return list;
}

}  // namespace vantor::tools::shell
