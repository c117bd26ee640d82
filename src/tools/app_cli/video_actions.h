#pragma once

#include "base/json.h"
#include "tools/app_cli/cli_args.h"

namespace vantor::tools::app_cli {

// What "video analyze" hands the analysis: a copy of the call payload with the command
// line's path ("path", "tool-path" or "toolPath") and "mode" written over the payload's
// own; a payload that is not an object is passed on as it is.
Json video_analysis_payload(const CliArgs& args, const Json& payload);

}  // namespace vantor::tools::app_cli
