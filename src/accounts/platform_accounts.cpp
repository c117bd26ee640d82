#include "accounts/platform_accounts.h"

namespace vantor::accounts {

Json platform_accounts_for_active_space(const AppState&) {
  Json accounts = Json::object();
  for (const char* platform : {"xiaohongshu", "douyin", "bilibili"}) {
    accounts[platform] = Json{{"bound", false},       {"id", nullptr},     {"platform", platform},
                              {"profileId", nullptr}, {"source", nullptr}, {"username", nullptr}};
  }
  return accounts;
}

}  // namespace vantor::accounts
