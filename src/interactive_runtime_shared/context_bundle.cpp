#include "interactive_runtime_shared/context_bundle.h"

#include <fmt/format.h>

#include "base/text_helpers.h"

namespace vantor::interactive_runtime_shared {

std::pair<std::string, runtime::context_bundle::RuntimeContextBundleSummary>
interactive_runtime_context_bundle(AppState&, std::string_view runtime_mode,
                                   std::optional<std::string_view>) {
  std::string prompt = fmt::format("You are Vantor, working in the {} runtime mode.", runtime_mode);
  runtime::context_bundle::RuntimeContextBundleSummary summary;
  summary.runtime_mode = std::string(runtime_mode);
  summary.final_prompt_chars = char_count(prompt);
  return {std::move(prompt), std::move(summary)};
}

}  // namespace vantor::interactive_runtime_shared
