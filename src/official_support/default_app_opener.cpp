#include "official_support/default_app_opener.h"

#include "platform/opener.h"

namespace vantor::official_support {

Result<void> open_with_default_application(const std::string& target) {
  return platform::opener::open_with_default_application(target);
}

}  // namespace vantor::official_support
