#include "manuscripts/manuscripts_channel.h"

#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manuscripts/operations.h"

namespace vantor::interactive_runtime {

namespace {

std::mutex manuscripts_runner_mutex;

ManuscriptsChannelRunner& manuscripts_runner() {
  static ManuscriptsChannelRunner runner = manuscripts_operations_runner();
  return runner;
}

}  // namespace

ManuscriptsChannelRunner manuscripts_operations_runner() {
  return [](const shell::AppHandle& app, AppState& state, std::string_view channel,
            Json payload) -> std::optional<Result<Json>> {
    const commands::manuscripts::ManuscriptsChannelEntry* entry =
        commands::manuscripts::find_manuscripts_operation(channel, /*workspace_only=*/true);
    if (entry == nullptr) return std::nullopt;
    return entry->operation(app, state, payload);
  };
}

ManuscriptsChannelRunner install_manuscripts_channel_runner(ManuscriptsChannelRunner runner) {
  std::lock_guard lock(manuscripts_runner_mutex);
  std::swap(manuscripts_runner(), runner);
  return runner;
}

Result<Json> call_editor_manuscripts_channel(const shell::AppHandle& app, AppState& state, std::string_view channel,
                                             Json payload) {
  const std::string not_handled = fmt::format("Manuscript channel not handled: {}", channel);
  if (!channel.starts_with("manuscripts:")) return fail(not_handled);
  ManuscriptsChannelRunner runner;
  {
    std::lock_guard lock(manuscripts_runner_mutex);
    runner = manuscripts_runner();
  }
  if (!runner) return fail(std::string(kManuscriptsChannelsNotAvailable));
  std::optional<Result<Json>> answer = runner(app, state, channel, std::move(payload));
  if (!answer) return fail(not_handled);
  return std::move(*answer);
}

}  // namespace vantor::interactive_runtime
