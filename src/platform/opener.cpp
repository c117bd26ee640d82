#include "platform/opener.h"

#include <chrono>

#include "base/text_helpers.h"
#include "platform/process.h"

namespace vantor::platform::opener {

Result<void> open_with_default_application(const std::string& target) {
  // xdg-open reads a leading dash as one of its own options and takes no "--"; a real
  // target (an absolute path or an address) never starts with one.
  if (target.starts_with('-')) return fail("无法打开默认应用：目标不能以“-”开头");
  process::ProcessOptions options;
  options.argv = {"xdg-open", target};
  options.timeout = std::chrono::seconds(30);
  auto outcome = process::run_process(options);
  if (!outcome) return fail("无法打开默认应用：未找到 xdg-open（" + outcome.error().message() + "）");
  if (outcome->timed_out) return fail("无法打开默认应用：xdg-open 超时");
  if (!outcome->status.success()) {
    std::string detail(trim_text(outcome->stderr_text));
    return fail("无法打开默认应用：xdg-open 失败" + (detail.empty() ? std::string() : "：" + detail));
  }
  return {};
}

}  // namespace vantor::platform::opener
