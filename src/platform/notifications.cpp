/*
 * Builds a notify-send argument vector from the notification, runs it to its end through
 * run_process, and turns each way the run can go wrong into its own error text.
 */
#include "platform/notifications.h"

#include <chrono>

#include "base/text_helpers.h"
#include "platform/process.h"

namespace vantor::platform::notifications {

Result<void> show_system_notification(const SystemNotification& notification) {
  process::ProcessOptions options;
  options.argv = {"notify-send", "--app-name=Vantor"};
  if (notification.sound) options.argv.push_back("--hint=string:sound-name:" + *notification.sound);
  // "--" ends the options, so a title that begins with "-" is shown as written.
  options.argv.push_back("--");
  options.argv.push_back(notification.title);
  if (notification.body) options.argv.push_back(*notification.body);
  // Bounds how long the caller blocks here: run_process kills the program's process group once
  // this has passed.
  options.timeout = std::chrono::seconds(10);
  auto outcome = process::run_process(options);
  if (!outcome) return fail("无法显示系统通知：未找到 notify-send（" + outcome.error().message() + "）");
  // Tested before the status, because a timed-out run was killed and would otherwise read as an
  // ordinary failure.
  if (outcome->timed_out) return fail("无法显示系统通知：notify-send 超时");
  if (!outcome->status.success()) {
    std::string detail(trim_text(outcome->stderr_text));
    return fail("无法显示系统通知：notify-send 失败" +
                (detail.empty() ? std::string() : "：" + detail));
  }
  return {};
}

}  // namespace vantor::platform::notifications
