#include "cli_runtime/installers/binary_installer.h"

#include <filesystem>
#include <optional>

#include "base/text_helpers.h"
#include "cli_runtime/environment_store.h"

namespace vantor::cli_runtime::installers {
namespace {

// The last component of the tool name, so the download always lands directly in the
// bin folder whatever folders the name carries. Trailing "/" and "." components are
// passed over; a name that ends in ".." or holds no component names no file.
std::optional<std::string> download_file_name(std::string_view tool_name) {
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= tool_name.size()) {
    std::size_t end = tool_name.find('/', start);
    if (end == std::string_view::npos) end = tool_name.size();
    const std::string_view component = tool_name.substr(start, end - start);
    if (component == "..") {
      last.reset();
    } else if (!component.empty() && component != ".") {
      last = std::string(component);
    }
    start = end + 1;
  }
  return last;
}

}  // namespace

Result<CliInstallPlan> BinaryInstaller::prepare(const types::CliInstallRequest& request,
                                                const types::CliEnvironmentRecord& environment,
                                                std::string_view tool_name) const {
  const std::string url(trim_text(request.package));
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return fail("binary install currently supports only direct download URLs");
  }
  const auto file_name = download_file_name(tool_name);
  if (!file_name) return fail("binary install requires a tool name that names a file");
  const auto target = std::filesystem::path(environment_store::environment_bin_dir(environment)) / *file_name;
  return make_install_plan({"curl", "-fsSL", url, "-o", utf8_lossy(target.native())});
}

}  // namespace vantor::cli_runtime::installers
