#include "store/app_store.h"

#include "record_io/codec.h"

namespace vantor {

AppStore::AppStore() = default;
AppStore::AppStore(const AppStore&) = default;
AppStore::AppStore(AppStore&&) noexcept = default;
AppStore& AppStore::operator=(const AppStore&) = default;
AppStore& AppStore::operator=(AppStore&&) noexcept = default;
AppStore::~AppStore() = default;

template <>
struct record_io::Schema<AppStore> {
  using S = AppStore;
  static constexpr std::string_view name = "AppStore";
  // Every key missing from a stored document takes the default document's value.
  static constexpr bool whole_default = true;
  static constexpr auto fields = std::make_tuple(
      defaulted("settings", &S::settings), defaulted("spaces", &S::spaces),
      defaulted("activeSpaceId", &S::active_space_id), defaulted("subjects", &S::subjects),
      defaulted("categories", &S::categories), defaulted("advisors", &S::advisors),
      defaulted("advisorVideos", &S::advisor_videos), defaulted("chatRooms", &S::chat_rooms),
      defaulted("chatroomMessages", &S::chatroom_messages),
      defaulted("wechatOfficialBindings", &S::wechat_official_bindings),
      defaulted("embeddingCache", &S::embedding_cache),
      defaulted("similarityCache", &S::similarity_cache),
      defaulted("wanderHistory", &S::wander_history),
      defaulted("chatSessions", &S::chat_sessions), defaulted("chatMessages", &S::chat_messages),
      defaulted("sessionContextRecords", &S::session_context_records),
      defaulted("manuscriptWriteProposals", &S::manuscript_write_proposals),
      defaulted("youtubeVideos", &S::youtube_videos),
      defaulted("knowledgeNotes", &S::knowledge_notes),
      defaulted("knowledgeAuthors", &S::knowledge_authors),
      defaulted("documentSources", &S::document_sources),
      defaulted("sessionTranscriptRecords", &S::session_transcript_records),
      defaulted("sessionCheckpoints", &S::session_checkpoints),
      defaulted("sessionToolResults", &S::session_tool_results),
      defaulted("runtimeTasks", &S::runtime_tasks),
      defaulted("runtimeTaskTraces", &S::runtime_task_traces),
      defaulted("collabSessions", &S::collab_sessions),
      defaulted("collabMembers", &S::collab_members), defaulted("collabTasks", &S::collab_tasks),
      defaulted("collabMailboxMessages", &S::collab_mailbox_messages),
      defaulted("collabProgressReports", &S::collab_progress_reports),
      defaulted("reviewDockets", &S::review_dockets),
      defaulted("reviewDecisions", &S::review_decisions), defaulted("cliTools", &S::cli_tools),
      defaulted("cliEnvironments", &S::cli_environments),
      defaulted("cliManifests", &S::cli_manifests),
      defaulted("cliExecutions", &S::cli_executions),
      defaulted("cliEscalations", &S::cli_escalations),
      defaulted("cliVerifications", &S::cli_verifications),
      defaulted("debugLogs", &S::debug_logs), defaulted("archiveProfiles", &S::archive_profiles),
      defaulted("archiveSamples", &S::archive_samples), defaulted("memories", &S::memories),
      defaulted("memoryHistory", &S::memory_history), defaulted("mcpServers", &S::mcp_servers),
      defaulted("runtimeHooks", &S::runtime_hooks), defaulted("skills", &S::skills),
      defaulted("assistantState", &S::assistant_state),
      defaulted("kestrixState", &S::kestrix_state),
      defaulted("kestrixJobDefinitions", &S::kestrix_job_definitions),
      defaulted("kestrixJobExecutions", &S::kestrix_job_executions),
      defaulted("mediaAssets", &S::media_assets), defaulted("coverAssets", &S::cover_assets),
      defaulted("workItems", &S::work_items),
      defaulted("legacyImportedAt", &S::legacy_imported_at),
      defaulted("legacyImportSource", &S::legacy_import_source));
};

VANTOR_DEFINE_RECORD_IO(AppStore)

std::string write_store_document(const AppStore& store) {
  return dump_pretty(record_io::to_ordered(store));
}

Result<AppStore> read_store_document(std::string_view text) {
  return record_io::from_text<AppStore>(text);
}

}  // namespace vantor
