#pragma once

// Which of the shell's plug-in commands the front end may call, and from which window.
// The manifests and the resolved table are fixed when the program is built; the access
// authority only reads them. The application's own commands (ipc_invoke, ipc_send and
// the other direct commands) are not plug-in commands and are never looked up here.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::app {

// One permission of a manifest: the commands it allows and the ones it denies.
struct Permission {
  std::string identifier;  // "allow-start-dragging", "deny-start-dragging"
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

// A named list of permissions; members without a colon are of the same manifest,
// members with one name another manifest's set ("core:window:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// The permissions of one plug-in, by identifier in byte order, and its default set.
struct PermissionManifest {
  std::map<std::string, Permission> permissions;
  PermissionSet default_set;
};

// Manifests by key: "core", "core:app", ..., "core:window", "notification".
using ManifestMap = std::map<std::string, PermissionManifest>;

// A window-label pattern: "*" matches any run of characters, "?" one character, the
// rest itself (case-sensitive).
class WindowPattern {
 public:
  // Fails for an empty pattern and for character classes, which labels never need.
  static Result<WindowPattern> parse(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit WindowPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Where a granted call may come from: the front end's own pages only.
enum class GrantOrigin { app_pages };

// One grant of a command. No web-view patterns and no scope are ever granted.
struct ResolvedCommand {
  std::vector<WindowPattern> windows;
  std::vector<std::string> webviews;
  GrantOrigin origin = GrantOrigin::app_pages;
};

// Command keys ("plugin:window|start_dragging") to their grants, in byte order.
using CommandTable = std::map<std::string, std::vector<ResolvedCommand>>;

struct ResolvedAccess {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  // Whether the application's own commands need a grant as well.
  bool app_commands_need_grant = false;
};

// The eleven manifests.
ManifestMap build_permission_manifests();

// Resolves what the window "main" is granted (the core and notification default sets,
// and closing, minimising, dragging and maximise-toggling the window) into the table.
// Fails when a granted permission or set is unknown or the window pattern is invalid.
Result<ResolvedAccess> resolve_main_window_access(const ManifestMap& manifests);

// Decides every plug-in command the front end calls.
class AccessAuthority {
 public:
  AccessAuthority(ManifestMap manifests, ResolvedAccess access)
      : manifests_(std::move(manifests)), access_(std::move(access)) {}

  // Succeeds only when the key has a grant matching the window's label and the call
  // comes from one of the front end's own pages; a denied key is refused first.
  Result<void> check_plugin_command(std::string_view key, std::string_view window_label,
                                    bool from_app_pages) const;

  const ManifestMap& manifests() const { return manifests_; }
  const ResolvedAccess& access() const { return access_; }

 private:
  ManifestMap manifests_;
  ResolvedAccess access_;
};

}  // namespace vantor::app
