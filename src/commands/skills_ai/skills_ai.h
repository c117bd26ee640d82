#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "skills/installer.h"
#include "skills/marketplace.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::skills_ai {

// How the skill marketplace index is fetched: the default index, the user agent, the
// redirect and time limits, and the three address prefixes an index may live under;
// and where the owner/repo shorthands of a marketplace install are cloned from.
struct SkillMarketplaceClient {
  std::string default_registry_url;
  std::string user_agent;
  long max_redirects = 8;
  std::uint64_t timeout_secs = 30;
  std::string raw_prefix;
  std::string web_prefix;
  std::string api_prefix;
  std::string repository_host_base_url = std::string(skills::installer::kDefaultRepositoryHostBaseUrl);
};

// The index "community-skills.json" on branch "main" of the release repository on the
// raw-content host, with the user agent "Orvelt/SkillMarketplace (+<repository page>)".
// VANTOR_SKILL_MARKET_RAW_BASE, when set, replaces the raw-content host the index is
// read from (tests point it at a loopback server).
SkillMarketplaceClient default_skill_marketplace_client();

// Whether a marketplace index entry's repository names a repository on another host:
// an owner/repo shorthand, or an https, http, ssh or git address (also "git@host:path"),
// with an optional "#ref". A local folder, a file:// address or a path-like git source
// is not: an index read from the net cannot know what lies on this machine.
bool is_remote_repository_source(std::string_view source);

struct SkillMarketplaceListing {
  std::string registry_url;  // the address actually read
  std::vector<skills::marketplace::OrveltSkillMarketplaceEntry> entries;
};

// Reads the index at the trimmed custom address (a blank one counts as none) or the
// default one; every call reads it again. "skill marketplace registry must be a GitHub
// HTTPS URL" (nothing sent), "failed to request `<url>`: <error>", "request `<url>`
// failed with HTTP <status> <reason>", "failed to parse `<url>`: <error>".
Result<SkillMarketplaceListing> load_skill_marketplace_entries(const std::optional<std::string>& url,
                                                               const SkillMarketplaceClient& client);

// The six built-in agent roles, in their fixed order.
Json ai_role_catalog();

// The skills channels ("skills:list", "skills:save", "skills:create", "skills:enable",
// "skills:disable", "skills:uninstall", "skills:invoke", "skills:install-from-repo",
// "skills:marketplace", "skills:market-install") and "ai:roles:list",
// "ai:detect-protocol", "ai:test-connection". Any other name is not this handler's.
//
// An installed skill becomes instructions the agent follows, so the two installs from
// outside are the user's: agent and local-listener callers are refused them.
ChannelOutcome handle_skills_ai_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The same with the marketplace fetched through the given client.
ChannelOutcome handle_skills_ai_channel_with(const state::AppHandle& app, AppState& state, const ChannelCall& call,
                                             const SkillMarketplaceClient& client);

}  // namespace vantor::commands::skills_ai
