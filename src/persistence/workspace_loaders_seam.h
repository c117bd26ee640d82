#pragma once

// Stand-ins for the workspace content loaders, holding the least the store hydration
// needs: each reads its files with the store records' own readers and skips what does
// not read. The workspace loaders subsystem brings the real ones (snake_case keys,
// defaults per field, derived fields such as linked notes and thumbnails); then the
// hydration calls those and this file goes. None of them fails or writes.

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor::persistence::workspace_loaders_seam {

using Folder = std::filesystem::path;

std::vector<SubjectCategory> load_subject_categories_from_fs(const Folder& subjects_folder);
std::vector<SubjectRecord> load_subjects_from_fs(const Folder& subjects_folder);
std::vector<AdvisorRecord> load_advisors_from_fs(const Folder& advisors_folder);
std::vector<ChatRoomRecord> load_chat_rooms_from_fs(const Folder& chatrooms_folder);
std::vector<ChatRoomMessageRecord> load_chatroom_messages_from_fs(const Folder& chatrooms_folder);
std::vector<UserMemoryRecord> load_memories_from_fs(const Folder& memory_folder);
std::vector<MemoryHistoryRecord> load_memory_history_from_fs(const Folder& memory_folder);
std::vector<MediaAssetRecord> load_media_assets_from_fs(const Folder& media_folder);
std::vector<CoverAssetRecord> load_cover_assets_from_fs(const Folder& cover_folder);
std::vector<KnowledgeNoteRecord> load_knowledge_notes_from_fs(const Folder& knowledge_folder);
std::vector<KnowledgeAuthorRecord> load_knowledge_authors_from_fs(const Folder& knowledge_folder);
std::vector<YoutubeVideoRecord> load_youtube_videos_from_fs(const Folder& knowledge_folder);
std::vector<DocumentKnowledgeSourceRecord> load_document_sources_from_fs(const Folder& knowledge_folder);
runtime::types::KestrixStateRecord load_kestrix_state_from_fs(const Folder& kestrix_folder);
std::vector<WorkItemRecord> load_work_items_from_fs(const Folder& kestrix_folder);

}  // namespace vantor::persistence::workspace_loaders_seam
