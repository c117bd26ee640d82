#pragma once

#include <optional>
#include <string>

#include "base/json.h"

// The ids several actions read from their payload before anything else, each under every
// spelling the model gives it: the first spelling that holds a text not blank, trimmed. A
// value of another kind counts as none.
namespace vantor::tools::app_cli {

// A subject (a person, product or brand of the library): "id", "assetId" or "subjectId".
std::optional<std::string> subject_id_in(const Json& payload);

// A generation job: "jobId" or "id".
std::optional<std::string> job_id_in(const Json& payload);

}  // namespace vantor::tools::app_cli
