#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/escalation_records.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/tool_records.h"
#include "record_io/record_io.h"
#include "runtime_records/collab.h"
#include "runtime_records/kestrix_jobs.h"
#include "runtime_records/kestrix_state.h"
#include "runtime_records/mcp_skill_hook.h"
#include "runtime_records/review.h"
#include "runtime_records/runtime_task.h"
#include "runtime_records/session_records.h"
#include "store/advisor_records.h"
#include "store/archive_records.h"
#include "store/assistant_state.h"
#include "store/chat_records.h"
#include "store/chat_room_records.h"
#include "store/knowledge_records.h"
#include "store/manuscript_records.h"
#include "store/media_asset_records.h"
#include "store/memory_records.h"
#include "store/space_records.h"
#include "store/subject_records.h"
#include "store/video_source_records.h"
#include "store/work_item_records.h"

namespace vantor::store {

// A number no store change and no store of this process drew before (never 0).
std::uint64_t next_memory_lists_stamp();

// The whole persisted state of the application: one document, kept in memory behind
// the store lock and written as `vantor-state.json`. Members are in the order they
// are written; a default-constructed store is the default document (settings null,
// every list empty, the daemon and Kestrix states at their defaults). Copies are deep.
struct AppStore {
  // Defined once in app_store.cpp: inline, these would be compiled again in every file
  // that copies or destroys a store.
  AppStore();
  AppStore(const AppStore&);
  AppStore(AppStore&&) noexcept;
  AppStore& operator=(const AppStore&);
  AppStore& operator=(AppStore&&) noexcept;
  ~AppStore();

  Json settings;
  std::vector<SpaceRecord> spaces;
  std::string active_space_id;
  std::vector<SubjectRecord> subjects;
  std::vector<SubjectCategory> categories;
  std::vector<AdvisorRecord> advisors;
  std::vector<AdvisorVideoRecord> advisor_videos;
  std::vector<ChatRoomRecord> chat_rooms;
  std::vector<ChatRoomMessageRecord> chatroom_messages;
  std::vector<WechatOfficialBindingRecord> wechat_official_bindings;
  std::vector<EmbeddingCacheRecord> embedding_cache;
  std::vector<SimilarityCacheRecord> similarity_cache;
  std::vector<WanderHistoryRecord> wander_history;
  std::vector<ChatSessionRecord> chat_sessions;
  std::vector<ChatMessageRecord> chat_messages;
  std::vector<ChatSessionContextRecord> session_context_records;
  std::vector<ManuscriptWriteProposalRecord> manuscript_write_proposals;
  std::vector<YoutubeVideoRecord> youtube_videos;
  std::vector<KnowledgeNoteRecord> knowledge_notes;
  std::vector<KnowledgeAuthorRecord> knowledge_authors;
  std::vector<DocumentKnowledgeSourceRecord> document_sources;
  std::vector<runtime_records::SessionTranscriptRecord> session_transcript_records;
  std::vector<runtime_records::SessionCheckpointRecord> session_checkpoints;
  std::vector<runtime_records::SessionToolResultRecord> session_tool_results;
  std::vector<runtime_records::RuntimeTask> runtime_tasks;
  std::vector<runtime_records::RuntimeTrace> runtime_task_traces;
  std::vector<runtime_records::CollabSessionRecord> collab_sessions;
  std::vector<runtime_records::CollabMemberRecord> collab_members;
  std::vector<runtime_records::CollabTaskRecord> collab_tasks;
  std::vector<runtime_records::CollabMailboxMessageRecord> collab_mailbox_messages;
  std::vector<runtime_records::CollabProgressReportRecord> collab_progress_reports;
  std::vector<runtime_records::ReviewDocketRecord> review_dockets;
  std::vector<runtime_records::ReviewDecisionRecord> review_decisions;
  std::vector<cli_runtime::types::CliToolRecord> cli_tools;
  std::vector<cli_runtime::types::CliEnvironmentRecord> cli_environments;
  std::vector<cli_runtime::types::CliToolManifestRecord> cli_manifests;
  std::vector<cli_runtime::types::CliExecutionRecord> cli_executions;
  std::vector<cli_runtime::types::CliEscalationRequestRecord> cli_escalations;
  std::vector<cli_runtime::types::CliVerificationRecord> cli_verifications;
  std::vector<std::string> debug_logs;
  std::vector<ArchiveProfileRecord> archive_profiles;
  std::vector<ArchiveSampleRecord> archive_samples;
  std::vector<UserMemoryRecord> memories;
  std::vector<MemoryHistoryRecord> memory_history;
  std::vector<runtime_records::McpServerRecord> mcp_servers;
  std::vector<runtime_records::RuntimeHookRecord> runtime_hooks;
  std::vector<runtime_records::SkillRecord> skills;
  AssistantStateRecord assistant_state;
  runtime_records::KestrixStateRecord kestrix_state;
  std::vector<runtime_records::KestrixJobDefinitionRecord> kestrix_job_definitions;
  std::vector<runtime_records::KestrixJobExecutionRecord> kestrix_job_executions;
  std::vector<MediaAssetRecord> media_assets;
  std::vector<CoverAssetRecord> cover_assets;
  std::vector<WorkItemRecord> work_items;
  std::optional<std::string> legacy_imported_at;
  std::optional<std::string> legacy_import_source;

  // Not part of the document. Drawn anew by every change of `memories` or
  // `memory_history` (`note_memory_lists_changed`) and by every store made: what is
  // kept beside the two lists (the memory folder's file texts, the index's view) can
  // tell they are as it last saw them without comparing every record. Copies carry it.
  std::uint64_t memory_lists_stamp = next_memory_lists_stamp();
};
VANTOR_DECLARE_RECORD_IO(AppStore);

// Called by every change of the store's memories or memory history, under the store lock.
inline void note_memory_lists_changed(AppStore& store) { store.memory_lists_stamp = next_memory_lists_stamp(); }

// The text of the store file: every one of the 56 keys in order, pretty-printed with
// two-space indentation, non-ASCII text unescaped, no line feed after the final brace.
std::string write_store_document(const AppStore& store);

// Reads the store file's text. Unknown keys are skipped, missing keys take the default
// document's values, and any value that cannot be read fails the whole document with a
// description ending in " at line L column C".
Result<AppStore> read_store_document(std::string_view text);

}  // namespace vantor::store
