#include "workspace/loaders/advisor_context.h"

namespace vantor::workspace::loaders {

Result<std::filesystem::path> download_ytdlp_subtitle(std::string_view, const std::filesystem::path&,
                                                      std::string_view) {
  return fail(std::string(kYtdlpRemoved));
}

}  // namespace vantor::workspace::loaders
