#include "backup/restart.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "backup/restore_switch.h"

namespace vantor::backup {

namespace {

std::mutex quit_mutex;
std::function<void()> installed_quit;  // under quit_mutex
std::atomic<bool> restarting{false};

}  // namespace

void set_restart_quit(std::function<void()> quit) {
  std::lock_guard lock(quit_mutex);
  installed_quit = std::move(quit);
}

Result<Json> request_restart() {
  if (!home_switch_pending()) {
    return fail("现在没有等待启用的恢复或导入，不需要重新启动。请先恢复整个快照或导入一个文件。");
  }
  std::function<void()> quit;
  {
    std::lock_guard lock(quit_mutex);
    quit = installed_quit;
  }
  if (!quit) return fail("Vantor 无法自己重新启动。请退出 Vantor 再打开，恢复的数据会在打开时启用。");
  // Set before the quit is asked for: the end of the program reads it.
  restarting.store(true);
  quit();
  return Json{{"restarting", true}};
}

bool restart_requested() { return restarting.load(); }

}  // namespace vantor::backup
