/*
 * Picks one account from the active space's catalogue and renders it as a prompt section: header
 * lines, then the account's texts between tags. The choice comes first, because the account's
 * platform and id locate the folder that the texts are read from. A failure to load the catalogue
 * or to resolve the folder ends in nullopt, just as a space without accounts does.
 */
#include "accounts/prompt_section.h"

#include <fmt/format.h>

#include "accounts/catalog.h"
#include "accounts/views.h"
#include "base/text_helpers.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCreatorProfileBudget = 9000;
constexpr std::size_t kWritingStyleBudget = 8000;
constexpr std::size_t kMemoryCandidatesBudget = 4000;

// Accounts bound to a space come first; among the candidates the latest updatedAt wins,
// and of equal ones the later in the catalog.
const AccountSummary* prompt_account(const std::vector<AccountSummary>& accounts) {
  bool any_bound = false;
  for (const AccountSummary& entry : accounts) any_bound = any_bound || entry.bound_space_id.has_value();
  const AccountSummary* chosen = nullptr;
  for (const AccountSummary& entry : accounts) {
    // One bound account rules out the unbound ones, even those updated later.
    if (any_bound && !entry.bound_space_id) continue;
    if (!chosen || entry.updated_at >= chosen->updated_at) chosen = &entry;
  }
  // Points into the list passed in, so the catalogue must outlive its use; null only when that
  // list is empty.
  return chosen;
}

// A blank text leaves no empty tags behind. The budget covers the text alone: a profile of 9500
// characters gives its first 9000, with the truncation mark and the tags on top.
void add_block(std::vector<std::string>& lines, const std::string& text, std::size_t budget, std::string_view tag) {
  if (is_blank(text)) return;
  lines.push_back(fmt::format("<{}>", tag));
  lines.push_back(truncate_for_prompt(text, budget));
  lines.push_back(fmt::format("</{}>", tag));
}

}  // namespace

std::optional<std::string> build_account_prompt_section(AppState& state) {
  auto catalog = load_catalog_for_state(state);
  if (!catalog) return std::nullopt;
  const AccountSummary* account = prompt_account(catalog->accounts);
  if (!account) return std::nullopt;
  auto dir = account_root(state, account->platform, account->id);
  if (!dir) return std::nullopt;

  const std::string profile = read_text_if_exists(*dir / "CreatorProfile.md");
  const std::string skill = read_text_if_exists(*dir / "writing-style-skill" / "SKILL.md");
  const std::string candidates = read_text_if_exists(*dir / "memory-candidates.json");
  // Memory candidates alone make no section; they only accompany a profile or a skill.
  if (is_blank(profile) && is_blank(skill)) return std::nullopt;

  std::vector<std::string> lines = {
      "## 当前空间运营账号上下文",
      "- 平台: " + account->platform,
      "- 账号: " + account->username,
      "- 账号 ID: " + account->platform_user_id.value_or(""),
      fmt::format("- 已导入历史内容: {} 条", account->post_count),
      "使用规则：",
      "- 当前空间绑定该账号时，选题、写稿、改稿、视频脚本和 Kestrix 运营默认遵守账号写作风格。",
      "- 不要把账号历史内容全文塞进回答；只引用与当前任务有关的风格、禁区和证据。",
      "- 长期记忆只代表从账号历史中抽取的稳定偏好；如果用户现场表达了更新要求，以用户最新要求为准。",
  };
  add_block(lines, profile, kCreatorProfileBudget, "account_creator_profile_md");
  add_block(lines, skill, kWritingStyleBudget, "account_writing_style_skill_md");
  add_block(lines, candidates, kMemoryCandidatesBudget, "account_memory_candidates_json");

  std::string section;
  for (const std::string& line : lines) {
    // The newline goes before each line but the first, so the section does not end in one.
    if (!section.empty()) section += '\n';
    section += line;
  }
  return section;
}

}  // namespace vantor::accounts
