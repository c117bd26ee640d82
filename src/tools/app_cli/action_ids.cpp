#include "tools/app_cli/action_ids.h"

#include <nlohmann/json.hpp>

#include "record_io/payload_request.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {
namespace {

struct SubjectIdInput {
  std::optional<std::string> id;
  std::optional<std::string> asset_id;
  std::optional<std::string> subject_id;
};

struct JobIdInput {
  std::optional<std::string> job_id;
  std::optional<std::string> id;
};

}  // namespace
}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::SubjectIdInput, "SubjectIdInput", optional("id", &R::id),
    optional("assetId", &R::asset_id), optional("subjectId", &R::subject_id));
VANTOR_RECORD(tools::app_cli::JobIdInput, "JobIdInput", optional("jobId", &R::job_id), optional("id", &R::id));

}  // namespace vantor

namespace vantor::tools::app_cli {

std::optional<std::string> subject_id_in(const Json& payload) {
  auto input = record_io::read_payload_request<SubjectIdInput>(payload);
  if (!input) return std::nullopt;
  return first_given_text({input->id, input->asset_id, input->subject_id});
}

std::optional<std::string> job_id_in(const Json& payload) {
  auto input = record_io::read_payload_request<JobIdInput>(payload);
  if (!input) return std::nullopt;
  return first_given_text({input->job_id, input->id});
}

}  // namespace vantor::tools::app_cli
