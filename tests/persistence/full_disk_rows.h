/*
 * Keeps channel names in constant string sets and joins them into the one set that
 * full_disk_rows() returns. Most lists go into that union directly; the outside-service,
 * other-flow and render/listener lists are first merged by small functions, which build their set
 * on the first call and hand out a reference to it afterwards. Nothing changes a set once it is
 * built, so callers may ask in any order. Matching is by exact string, and a name that stands in
 * two lists appears once in the union.
 */
#pragma once

#include <set>
#include <string>

// The channels each full-disk table drives, with one row or more each. The tables of
// tests/persistence/ check each that they drive exactly their own list, and the coverage
// test of the channel tables (tests/commands/) reads them all, so a row cannot go without
// its channel leaving the list, nor the other way round. Plain lists, so that the
// coverage test links none of the tables.
namespace vantor::persistence::durable_saves {

// The tables of durable_saves_headless_test.cpp.
inline const std::set<std::string> kWriteRows = {"db:save-settings", "memory:add", "memory:update", "memory:delete",
                                                 "manuscripts:save", "chat:create-session"};
// Related channels can sit in different lists, so search the whole header before adding a name.
// Here are subjects:categories:create, mcp:disable and tools:hooks:register, while
// subjects:categories:update, mcp:enable and tools:hooks:remove are in kComparingAreaRows. The
// order inside the braces has no effect, since std::set sorts its elements.
inline const std::set<std::string> kStoreChangeRows = {
    "runtime:fork-session", "advisors:create", "advisors:update", "advisors:update-youtube-settings",
    "advisors:delete-knowledge", "advisors:delete", "spaces:rename", "spaces:switch", "spaces:delete", "mcp:add",
    "mcp:disable", "mcp:remove", "archives:create", "archives:update", "archives:delete",
    "kestrix:runner-add-scheduled", "kestrix:runner-set-scheduled-enabled", "kestrix:runner-remove-scheduled",
    "kestrix:runner-set-config", "kestrix:runner-start", "subjects:categories:create", "tasks:create",
    "tools:hooks:register", "team-runtime:create-session", "session-bridge:create-session",
    "assistant:daemon-set-config", "wechat-official:unbind", "kestrix:learning-candidate-update",
    "team-runtime:add-member", "team-runtime:rename-member", "team-runtime:create-task", "team-runtime:start-task",
    "team-runtime:pause-session", "team-runtime:shutdown-member", "team-runtime:set-session-coordinator",
    "team-runtime:update-task", "team-runtime:send-message", "team-runtime:request-report",
    "team-runtime:read-mailbox", "team-runtime:complete-task", "team-runtime:tick-reports",
    "team-runtime:resume-session", "team-runtime:archive-session", "collab:reports:submit", "kestrix:task-update",
    "tasks:resume", "tasks:cancel", "similarity:save-cache", "embedding:save-manuscript-cache", "media:update",
    "media:bind", "media:delete", "cover:templates:save", "animation-elements:save", "animation-elements:delete",
    "team-runtime:claim-task", "team-runtime:wait-review-task", "team-runtime:fail-task", "team-runtime:cancel-task",
    "team-runtime:retry-task", "team-runtime:pin-task-session", "review:dockets:create", "review:dockets:decide",
    "review:dockets:skip", "review:dockets:archive", "cover:templates:import-legacy", "cover:save-template-image",
    "cover:templates:delete", "team-runtime:guide-create", "team-runtime:execute-tool",
    "team-runtime:execute-mcp-tool", "cover:generate", "wander:delete-history", "kestrix:runner-add-long-cycle",
    "kestrix:runner-set-long-cycle-enabled", "kestrix:runner-remove-long-cycle", "kestrix:profile:update-doc",
    "kestrix:profile:save-initialization-progress", "kestrix:project-section-update", "kestrix:task-cancel",
    "advisors:upload-knowledge"};

// The prefix does not decide membership: media:import-files belongs to this list, while
// knowledge:transcribe and knowledge:youtube-regenerate-summaries belong to kModelRows, and
// advisors:upload-knowledge to kStoreChangeRows.
inline const std::set<std::string> kKnowledgeRows = {
    "knowledge:ingest-entry",  "knowledge:batch-ingest",         "knowledge:ingest-media-assets",
    "knowledge:ingest-document-source", "knowledge:delete", "knowledge:delete-batch",
    "knowledge:delete-youtube", "knowledge:docs:delete-source", "knowledge:rebuild-catalog",
    "knowledge:docs:add-files", "knowledge:docs:add-folder", "knowledge:docs:add-obsidian-vault",
    "media:import-files", "knowledge:ingest-zhihu-answer", "knowledge:ingest-zhihu-article",
    "knowledge:retry-youtube-subtitle"};

// These four are kept apart from kOutsideModelAndMediaRows, which full_disk_rows() receives
// through outside_service_rows() instead of directly.
inline const std::set<std::string> kModelRows = {"runtime:query", "knowledge:youtube-regenerate-summaries",
                                                 "knowledge:transcribe", "wander:brainstorm"};

// The last entry, advisors:discard-member-skill-candidate, is also the single entry of
// kOtherFlowCandidateRows. The union holds it once, so taking it out of just one of the two lists
// leaves the result of full_disk_rows() unchanged. The runner's channels are split too:
// kestrix:runner-stop is here, kestrix:runner-start in kStoreChangeRows.
inline const std::set<std::string> kKestrixAdvisorRows = {
    "kestrix:task-create", "kestrix:task-confirm", "kestrix:orchestration-create-run", "kestrix:media-plan-export",
    "kestrix:media-plan-render", "kestrix:xhs-package-export", "kestrix:publish-package-export",
    "kestrix:review-report-export", "kestrix:profile:start-style-definition", "kestrix:profile:onboarding-turn",
    "kestrix:profile:complete-style-definition", "kestrix:profile:complete-initialization", "kestrix:runner-run-now",
    "kestrix:runner-run-scheduled-now", "kestrix:runner-run-long-cycle-now", "kestrix:runner-stop",
    "advisors:retry-failed", "advisors:select-avatar", "members:rollback-skill-version",
    "advisors:promote-member-skill-candidate", "members:enqueue-distillation",
    "advisors:discard-member-skill-candidate"};

// Approving and denying an escalation are two channels and so two entries; a row for one does not
// stand for the other.
inline const std::set<std::string> kCommandLineRows = {
    "cli-runtime:create-environment", "cli-runtime:execute",    "cli-runtime:verify",
    "cli-runtime:inspect",            "cli-runtime:diagnose",   "cli-runtime:install",
    "cli-runtime:approve-escalation", "cli-runtime:deny-escalation", "cli-runtime:cancel-execution"};

// Two families share this list: fourteen videoEditorV2 channels and five generation channels. The
// image-gen:generate and video-gen:generate channels are different names and are listed in
// kOutsideModelAndMediaRows.
inline const std::set<std::string> kVideoAndMediaJobRows = {
    "videoEditorV2:create-project", "videoEditorV2:get-or-create-for-manuscript", "videoEditorV2:import-assets",
    "videoEditorV2:import-srt", "videoEditorV2:update-srt-segment", "videoEditorV2:split-srt-segment",
    "videoEditorV2:merge-srt-segments", "videoEditorV2:trim-timeline-clip", "videoEditorV2:split-timeline-clip",
    "videoEditorV2:reorder-timeline-clip", "videoEditorV2:set-timeline-clip-disabled", "videoEditorV2:undo-timeline",
    "videoEditorV2:generate-auto-edit", "videoEditorV2:apply-auto-edit", "generation:submit-image",
    "generation:cancel-job", "generation:retry-job", "generation:delete-job",
    "generation:prepare-video-retalk-source"};

// Holds mcp:delete and mcp:save beside the mcp:remove and mcp:add of kStoreChangeRows. They are
// separate channel names, so neither pair can be folded into one entry without dropping a channel
// from the union.
inline const std::set<std::string> kComparingAreaRows = {
    "subjects:create", "subjects:update", "subjects:delete", "subjects:categories:update",
    "subjects:categories:delete", "skills:create", "skills:disable", "skills:enable", "mcp:save", "mcp:enable",
    "mcp:set-roots", "mcp:delete", "tools:hooks:remove", "memory:archive", "archives:samples:create", "archives:samples:update",
    "archives:samples:delete", "skills:save", "skills:uninstall", "memory:rebuild-index"};

// manuscripts:save itself is in kWriteRows, and the channels that edit clips are in
// kManuscriptEditRows or kOtherFlowPackageMediaRows.
inline const std::set<std::string> kManuscriptTreeRows = {
    "manuscripts:create-file", "manuscripts:create-folder", "manuscripts:rename", "manuscripts:move",
    "manuscripts:delete", "manuscripts:upgrade-to-package", "manuscripts:save-layout",
    "manuscripts:save-remotion-scene", "manuscripts:update-package-scene-ui", "manuscripts:add-editor-project-marker",
    "manuscripts:update-editor-project-marker", "manuscripts:delete-editor-project-marker",
    "manuscripts:add-package-track", "manuscripts:update-package-script", "manuscripts:save-video-project-brief",
    "manuscripts:save-post-variant", "manuscripts:make-short-video"};

// logs:upload-report is left to kOutsideAccountAndBridgeRows, so this list does not cover the
// whole logs prefix.
inline const std::set<std::string> kDiagnosticsRows = {"logs:set-upload-consent", "logs:create-feedback-report",
                                                      "logs:export-bundle", "logs:dismiss-report"};

inline const std::set<std::string> kBrandRows = {
    "brand-workspace:brand:upsert", "brand-workspace:product:upsert", "brand-workspace:sku:upsert",
    "brand-workspace:product-detail-page:upsert", "brand-workspace:rebuild-ai-index"};

// Moving, splitting and deleting within a package are listed here, but
// manuscripts:add-package-clip and manuscripts:insert-package-clip-at-playhead are in
// kOtherFlowPackageMediaRows. The text and subtitle variants of insert-at-playhead do belong here.
inline const std::set<std::string> kManuscriptEditRows = {
    "manuscripts:move-package-track", "manuscripts:delete-package-track", "manuscripts:update-package-track-ui",
    "manuscripts:insert-package-text-at-playhead", "manuscripts:insert-package-subtitle-at-playhead",
    "manuscripts:update-package-clip", "manuscripts:split-package-clip", "manuscripts:delete-package-clip",
    "manuscripts:get-editor-project", "manuscripts:save-editor-project", "manuscripts:apply-editor-commands",
    "manuscripts:duplicate-editor-project-clip", "manuscripts:replace-editor-project-clip-asset",
    "manuscripts:undo-editor-project", "manuscripts:redo-editor-project", "manuscripts:import-legacy-editor-project",
    "manuscripts:confirm-package-script", "manuscripts:update-post-bindings"};

// Spelling has to match the channel exactly, including the mixed styles:
// chat:getOrCreateContextSession and chat:create-context-session are two channels.
// chat:create-session is in kWriteRows and runtime:fork-session in kStoreChangeRows, while
// sessions:fork is here.
inline const std::set<std::string> kSessionRows = {
    "chat:rename-session", "chat:update-session-metadata", "sessions:fork", "chat:delete-session",
    "chat:archive-session", "chat:unarchive-session", "chat:create-context-session", "chat:getOrCreateContextSession",
    "chat:getOrCreateFileSession", "chat:create-diagnostics-session", "chat:clear-messages", "chat:bind-editor-session",
    "chat:compact-context"};

// The backup settings and a backup run.
inline const std::set<std::string> kBackupRows = {"backup:save-settings", "backup:run-now"};

// The official account's sign-in, orders, keys and cached answers, against the official
// service played on 127.0.0.1.
inline const std::set<std::string>& official_account_rows() {
  // Built once, on the first call, and kept until the program ends. Names that look alike under
  // the two prefixes, such as vantor-auth:products and official:billing:products, are separate
  // entries.
  static const std::set<std::string> rows = {
      "vantor-auth:login-sms",        "vantor-auth:register-sms",       "vantor-auth:login-wechat-code",
      "vantor-auth:wechat-url",       "vantor-auth:wechat-status",      "official:auth:set-session",
      "vantor-auth:logout",           "official:auth:clear-session",    "vantor-auth:bootstrap",
      "vantor-auth:refresh",          "vantor-auth:points",             "vantor-auth:pricing-refresh",
      "vantor-auth:call-records",     "vantor-auth:create-page-pay-order",
      "vantor-auth:create-wechat-native-order",                         "vantor-auth:order-status",
      "vantor-auth:api-keys:create",  "vantor-auth:api-keys:list",      "vantor-auth:api-keys:set-current",
      "official:billing:products",    "vantor-auth:products",           "official:billing:create-order",
      "official:billing:list-calls",  "official:billing:list-orders",   "official:account:summary",
      "official:models:list",         "vantor-auth:set-realm"};
  // The reference stays valid after the return because the set is static. full_disk_rows() relies
  // on this when it takes the address of the result; the address of a set returned by value could
  // not be taken there.
  return rows;
}

// Channels that change what another flow made first.
// The candidate a member skill's second distillation left.
inline const std::set<std::string> kOtherFlowCandidateRows = {"advisors:discard-member-skill-candidate"};
// A subject's voice, a work item, the background tasks of a scheduled task, a plugin
// installed from a folder and the servers of a local MCP configuration file.
inline const std::set<std::string> kOtherFlowRecordRows = {
    "voice:bind-asset",        "assets:bind-voice",   "work:update",        "background-tasks:archive",
    "background-tasks:retry",  "background-tasks:cancel", "plugins:set-enabled", "plugins:sync-capabilities",
    "plugins:uninstall",       "mcp:import-local"};
// A message's attachments: made from the page's data, a path, the file dialog and a
// video's first frame, and the pending ones discarded.
inline const std::set<std::string> kOtherFlowAttachmentRows = {
    "chat:create-inline-attachment", "chat:create-path-attachment", "chat:pick-attachment",
    "chat:create-video-thumbnail", "chat:discard-attachments"};
// A running turn's held tool call, answered or stopped, and the write proposals turns
// left for the user.
inline const std::set<std::string> kOtherFlowTurnRows = {"chat:confirm-tool", "ai:confirm-tool", "chat:cancel",
                                                         "ai:cancel", "manuscripts:accept-write-proposal",
                                                         "manuscripts:reject-write-proposal"};
// A video package's media: a library asset put on its timeline, and files of the user's
// brought into it, by path and from the file dialog.
inline const std::set<std::string> kOtherFlowPackageMediaRows = {
    "manuscripts:add-package-clip", "manuscripts:insert-package-clip-at-playhead",
    "manuscripts:attach-package-file", "manuscripts:attach-external-files"};

// Joins the five kOtherFlow lists, so a new list of that kind has to be added to the loop below to
// reach full_disk_rows(). The lists share no name, so the result has 1 + 10 + 5 + 4 + 6 = 26
// channels.
inline const std::set<std::string>& other_flow_rows() {
  // The lambda is called on the spot, which lets a constant set be filled by a loop. It runs only
  // for the first caller, and the language makes concurrent first callers wait until it has
  // finished.
  static const std::set<std::string> rows = [] {
    std::set<std::string> all;
    // The braces hold pointers, so the loop reads the lists in place; listing the sets themselves
    // would copy each one into the initializer list.
    for (const auto* table : {&kOtherFlowCandidateRows, &kOtherFlowRecordRows, &kOtherFlowAttachmentRows,
                              &kOtherFlowPackageMediaRows, &kOtherFlowTurnRows}) all.insert(table->begin(), table->end());
    return all;
  }();
  return rows;
}

// Channels that ask a model or another outside service (played on 127.0.0.1) first.
inline const std::set<std::string> kOutsideModelAndMediaRows = {
    "chat:send-message", "ai:start-chat", "memory:maintenance-run", "manuscripts:generate-motion-items",
    "subjects:generate-character-card", "image-gen:generate", "video-gen:generate", "voice:speech", "voice:clone",
    "skills:invoke", "chat:transcribe-audio", "manuscripts:transcribe-package-subtitles", "youtube:save-note"};

// Removal is listed elsewhere: plugins:uninstall in kOtherFlowRecordRows and skills:uninstall in
// kComparingAreaRows.
inline const std::set<std::string> kOutsideInstallRows = {"plugins:install", "plugins:install-marketplace",
                                                          "skills:install-from-repo", "skills:market-install"};

// Starting the weixin login and waiting for it are two channels, each with its own entry.
// wechat-official:unbind is in kStoreChangeRows, although its counterpart wechat-official:bind is
// here.
inline const std::set<std::string> kOutsideAccountAndBridgeRows = {
    "wechat-official:bind", "wechat-official:create-draft", "logs:upload-report", "session-bridge:send-message",
    "assistant:daemon-weixin-login-start", "assistant:daemon-weixin-login-wait"};

// Joins the three kOutside lists, which have no name in common: 13 + 4 + 6 = 23 channels.
inline const std::set<std::string>& outside_service_rows() {
  static const std::set<std::string> rows = [] {
    // Starts from a copy, so the inserts that follow leave kOutsideModelAndMediaRows as it was.
    std::set<std::string> all = kOutsideModelAndMediaRows;
    all.insert(kOutsideInstallRows.begin(), kOutsideInstallRows.end());
    all.insert(kOutsideAccountAndBridgeRows.begin(), kOutsideAccountAndBridgeRows.end());
    return all;
  }();
  return rows;
}

// Renders and exports, the listener, the recorder, a model source, the migration and the
// MCP sign-in.
inline const std::set<std::string> kRenderAndExportRows = {
    "file:save-as",
    "file:save-zip",
    "manuscripts:apply-richpost-page-plan",
    "manuscripts:ffmpeg-edit",
    "manuscripts:render-remotion-video",
    "manuscripts:render-richpost-pages",
    "manuscripts:save-richpost-card-preview",
    "manuscripts:save-richpost-export-archive",
    "manuscripts:save-richpost-export-image",
};

// The test compares this set with the channels it recorded, so both a missing and an extra name
// fail it. Seven names come from its loop; app:startup-migration-start is recorded separately,
// because its outcome is polled after the answer. The starts and sign-ins made with room before a
// stop or sign-out are not recorded, so those channels need rows of their own.
inline const std::set<std::string> kListenerSignInAndMigrationRows = {
    "app:startup-migration-start",
    "assistant:daemon-hook-token-renew",
    "assistant:daemon-hook-tokens",
    "assistant:daemon-start",
    "assistant:daemon-stop",
    "llm-readiness:configure-custom-source",
    "mcp:sign-in",
    "mcp:sign-out",
};

// Joins 9 and 8 names into 17. The lists count channels, not rows:
// manuscripts:render-remotion-video is driven by two rows, so the ten rows of the render test give
// nine names.
inline const std::set<std::string>& render_and_listener_rows() {
  static const std::set<std::string> rows = [] {
    std::set<std::string> all;
    for (const auto* table : {&kRenderAndExportRows, &kListenerSignInAndMigrationRows}) all.insert(table->begin(), table->end());
    return all;
  }();
  return rows;
}

// Restores from a backup and the one-file move.
inline const std::set<std::string> kRestoreRows = {"backup:plan-restore", "backup:restore", "backup:export-all",
                                                   "backup:import", "backup:restart"};

// Every channel with a row in one of the tables.
inline std::set<std::string> full_disk_rows() {
  // Built anew on each call and returned by value, so a caller may change its copy without
  // touching the lists.
  std::set<std::string> rows;
  // A list counts towards the union only if it is named here or merged by one of the functions
  // called here. One that is left out still compiles, and its channels are simply absent from the
  // result.
  for (const auto* table : {&kWriteRows, &kStoreChangeRows, &kSessionRows, &kKnowledgeRows, &kModelRows,
                            &kKestrixAdvisorRows, &kCommandLineRows, &kVideoAndMediaJobRows, &kComparingAreaRows,
                            &kManuscriptTreeRows, &kManuscriptEditRows, &kDiagnosticsRows, &kBrandRows, &kBackupRows,
                            &official_account_rows(), &other_flow_rows(), &outside_service_rows(),
                            &render_and_listener_rows(), &kRestoreRows}) {
    // Inserting a name that is already present does nothing, so the size of the result can be
    // smaller than the sum of the lists. An overlap raises no error here.
    rows.insert(table->begin(), table->end());
  }
  return rows;
}

}  // namespace vantor::persistence::durable_saves
