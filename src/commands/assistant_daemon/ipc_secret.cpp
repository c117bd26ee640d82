#include "commands/assistant_daemon/ipc_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/text_helpers.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::assistant_daemon {

namespace {

namespace fs = std::filesystem;

// The secrets in force, one per application state (tests run several in one process).
struct IssuedSecrets {
  std::mutex mutex;
  std::map<const AppState*, std::string> by_state;
};

IssuedSecrets& issued() {
  static IssuedSecrets secrets;
  return secrets;
}

Result<std::string> random_hex(std::size_t bytes) {
  std::array<unsigned char, 64> buffer{};
  if (bytes > buffer.size()) bytes = buffer.size();
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t got = ::getrandom(buffer.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random bytes unavailable: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (std::size_t at = 0; at < bytes; ++at) {
    text.push_back(kDigits[buffer[at] >> 4]);
    text.push_back(kDigits[buffer[at] & 0x0f]);
  }
  return text;
}

}  // namespace

Result<fs::path> listener_ipc_secret_path(const AppState& state) {
  auto root = workspace::store_root(state);
  if (!root) return fail(root.error());
  return *root / std::string(kIpcSecretFileName);
}

Result<std::string> new_random_secret() { return random_hex(32); }

bool same_secret(std::string_view expected, std::string_view presented) {
  if (expected.empty() || presented.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t at = 0; at < presented.size(); ++at) {
    difference |= static_cast<unsigned char>(presented[at] ^ expected[at]);
  }
  return difference == 0;
}

Result<std::string> issue_listener_ipc_secret(AppState& state) {
  auto secret = new_random_secret();
  if (!secret) return secret;
  auto path = listener_ipc_secret_path(state);
  if (!path) return fail(path.error());
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  // Written whole through a file created 0600, so no reader ever sees part of a secret
  // or a moment in which others may read it.
  auto writer = platform::AtomicFileWriter::open(*path, platform::Durability::flushed, 0600);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(*secret); !written) return fail(written.error());
  if (auto committed = writer->commit(); !committed) return fail(committed.error());
  fs::permissions(*path, fs::perms::owner_read | fs::perms::owner_write, ignored);
  std::lock_guard lock(issued().mutex);
  issued().by_state[&state] = *secret;
  return secret;
}

void withdraw_listener_ipc_secret(AppState& state) {
  {
    std::lock_guard lock(issued().mutex);
    issued().by_state.erase(&state);
  }
  if (auto path = listener_ipc_secret_path(state)) {
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
}

std::optional<std::string> current_listener_ipc_secret(const AppState& state) {
  std::lock_guard lock(issued().mutex);
  auto found = issued().by_state.find(&state);
  if (found == issued().by_state.end()) return std::nullopt;
  return found->second;
}

bool listener_ipc_secret_matches(const AppState& state, std::string_view presented) {
  const auto expected = current_listener_ipc_secret(state);
  return expected && same_secret(*expected, presented);
}

std::optional<std::string> bearer_secret(std::string_view header_value) {
  const std::string_view value = trim_text(header_value);
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() <= kScheme.size() || ascii_lower(value.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  const std::string_view secret = trim_text(value.substr(kScheme.size()));
  if (secret.empty()) return std::nullopt;
  return std::string(secret);
}

}  // namespace vantor::commands::assistant_daemon
