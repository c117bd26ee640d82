// src/commands/wechat_official/channel.h
//
// The "wechat-official:" channels: binding WeChat official accounts by app id and
// secret, choosing the active one, removing them, and publishing a manuscript as an
// article draft (always a local Markdown file, and a remote draft when the account can
// be reached and the article has a cover).
#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::commands::wechat_official {

inline constexpr const char* kMissingAppIdOrSecret = "缺少 AppID 或 Secret";
inline constexpr const char* kEmptyDraftContent = "稿件内容为空";
inline constexpr const char* kNoBinding = "请先绑定公众号";

// Serves exactly "wechat-official:bind", "wechat-official:unbind",
// "wechat-official:get-status" and "wechat-official:create-draft"; every other name is
// not mine.
ChannelOutcome handle_wechat_official_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::wechat_official
