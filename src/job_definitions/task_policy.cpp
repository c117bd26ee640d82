#include "job_definitions/task_policy.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/text_helpers.h"
#include "http_utils/text.h"

namespace vantor::job_definitions::task_policy {

std::string hash_text(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string fingerprint_for_definition_payload(std::string_view kind, std::string_view title,
                                               std::string_view owner_scope, std::string_view trigger_kind,
                                               const Json& payload) {
  const Json identity = {{"kind", http_utils::text::unicode_lower(trim_text(kind))},
                         {"title", std::string(trim_text(title))},
                         {"ownerScope", http_utils::text::unicode_lower(trim_text(owner_scope))},
                         {"triggerKind", http_utils::text::unicode_lower(trim_text(trigger_kind))},
                         {"payload", payload}};
  return hash_text(dump_compact(identity));
}

}  // namespace vantor::job_definitions::task_policy
