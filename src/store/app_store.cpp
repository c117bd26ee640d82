#include "store/app_store.h"

#include <atomic>

#include "record_io/codec.h"

namespace vantor::store {

std::uint64_t next_memory_lists_stamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

AppStore::AppStore() = default;
AppStore::AppStore(const AppStore&) = default;
AppStore::AppStore(AppStore&&) noexcept = default;
AppStore& AppStore::operator=(const AppStore&) = default;
AppStore& AppStore::operator=(AppStore&&) noexcept = default;
AppStore::~AppStore() = default;

}  // namespace vantor::store

namespace vantor {

// Every key missing from a stored document takes the default document's value.
VANTOR_RECORD_ALL_DEFAULTED(store::AppStore, "AppStore",
    defaulted("settings", &R::settings), defaulted("spaces", &R::spaces),
    defaulted("activeSpaceId", &R::active_space_id), defaulted("subjects", &R::subjects),
    defaulted("categories", &R::categories), defaulted("advisors", &R::advisors),
    defaulted("advisorVideos", &R::advisor_videos), defaulted("chatRooms", &R::chat_rooms),
    defaulted("chatroomMessages", &R::chatroom_messages),
    defaulted("wechatOfficialBindings", &R::wechat_official_bindings),
    defaulted("embeddingCache", &R::embedding_cache), defaulted("similarityCache", &R::similarity_cache),
    defaulted("wanderHistory", &R::wander_history), defaulted("chatSessions", &R::chat_sessions),
    defaulted("chatMessages", &R::chat_messages),
    defaulted("sessionContextRecords", &R::session_context_records),
    defaulted("manuscriptWriteProposals", &R::manuscript_write_proposals),
    defaulted("youtubeVideos", &R::youtube_videos), defaulted("knowledgeNotes", &R::knowledge_notes),
    defaulted("knowledgeAuthors", &R::knowledge_authors), defaulted("documentSources", &R::document_sources),
    defaulted("sessionTranscriptRecords", &R::session_transcript_records),
    defaulted("sessionCheckpoints", &R::session_checkpoints),
    defaulted("sessionToolResults", &R::session_tool_results), defaulted("runtimeTasks", &R::runtime_tasks),
    defaulted("runtimeTaskTraces", &R::runtime_task_traces), defaulted("collabSessions", &R::collab_sessions),
    defaulted("collabMembers", &R::collab_members), defaulted("collabTasks", &R::collab_tasks),
    defaulted("collabMailboxMessages", &R::collab_mailbox_messages),
    defaulted("collabProgressReports", &R::collab_progress_reports),
    defaulted("reviewDockets", &R::review_dockets), defaulted("reviewDecisions", &R::review_decisions),
    defaulted("cliTools", &R::cli_tools), defaulted("cliEnvironments", &R::cli_environments),
    defaulted("cliManifests", &R::cli_manifests), defaulted("cliExecutions", &R::cli_executions),
    defaulted("cliEscalations", &R::cli_escalations), defaulted("cliVerifications", &R::cli_verifications),
    defaulted("debugLogs", &R::debug_logs), defaulted("archiveProfiles", &R::archive_profiles),
    defaulted("archiveSamples", &R::archive_samples), defaulted("memories", &R::memories),
    defaulted("memoryHistory", &R::memory_history), defaulted("mcpServers", &R::mcp_servers),
    defaulted("runtimeHooks", &R::runtime_hooks), defaulted("skills", &R::skills),
    defaulted("assistantState", &R::assistant_state), defaulted("kestrixState", &R::kestrix_state),
    defaulted("kestrixJobDefinitions", &R::kestrix_job_definitions),
    defaulted("kestrixJobExecutions", &R::kestrix_job_executions), defaulted("mediaAssets", &R::media_assets),
    defaulted("coverAssets", &R::cover_assets), defaulted("workItems", &R::work_items),
    defaulted("legacyImportedAt", &R::legacy_imported_at),
    defaulted("legacyImportSource", &R::legacy_import_source));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(AppStore)

std::string write_store_document(const AppStore& store) {
  return dump_pretty(record_io::to_ordered(store));
}

Result<AppStore> read_store_document(std::string_view text) {
  return record_io::from_text<AppStore>(text);
}

}  // namespace vantor::store
