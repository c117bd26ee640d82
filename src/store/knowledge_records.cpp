/*
 * Binds knowledge notes, their engagement counts and author profiles to JSON keys, and defines
 * their reading and writing from those tables. A note holds its counts as a nested record, so the
 * stats table also takes part whenever a note is read or written.
 */
#include "store/knowledge_records.h"

#include "record_io/codec.h"

namespace vantor {

// A note with "stats": {} does not read, since "likes" is required inside it. A missing "collects"
// reads as absent, which is not the same as 0.
VANTOR_RECORD(store::KnowledgeNoteStatsRecord, "KnowledgeNoteStatsRecord",
    required("likes", &R::likes), optional("collects", &R::collects));

// "images" must be there even when the list is empty. "tags" is an optional list, so null (no list
// given) and [] (a list with nothing in it) remain different values.
VANTOR_RECORD(store::KnowledgeNoteRecord, "KnowledgeNoteRecord",
    required("id", &R::id), optional("type", &R::type), optional("sourceDomain", &R::source_domain),
    optional("sourceLink", &R::source_link), optional("sourceUrl", &R::source_url),
    required("title", &R::title), required("author", &R::author), optional("authorId", &R::author_id),
    optional("authorUrl", &R::author_url), optional("authorAvatarUrl", &R::author_avatar_url),
    optional("authorDescription", &R::author_description), required("content", &R::content),
    optional("excerpt", &R::excerpt), optional("siteName", &R::site_name),
    optional("captureKind", &R::capture_kind), optional("metadata", &R::metadata),
    optional("htmlFile", &R::html_file), optional("htmlFileUrl", &R::html_file_url),
    required("images", &R::images), optional("tags", &R::tags), optional("cover", &R::cover),
    optional("video", &R::video), optional("videoUrl", &R::video_url), optional("transcript", &R::transcript),
    optional("transcriptionStatus", &R::transcription_status), required("stats", &R::stats),
    required("createdAt", &R::created_at), optional("folderPath", &R::folder_path));

// The ids and the count are read as two separate keys: a profile with two linked ids and a
// "noteCount" of 5 keeps the 5.
VANTOR_RECORD(store::KnowledgeAuthorRecord, "KnowledgeAuthorRecord",
    required("id", &R::id), required("type", &R::type), required("name", &R::name),
    required("platform", &R::platform), optional("platformUserId", &R::platform_user_id),
    optional("handle", &R::handle), optional("profileUrl", &R::profile_url),
    optional("avatarUrl", &R::avatar_url), optional("description", &R::description),
    optional("sourceDomain", &R::source_domain), required("linkedNoteIds", &R::linked_note_ids),
    required("noteCount", &R::note_count), required("firstSeenAt", &R::first_seen_at),
    optional("latestNoteAt", &R::latest_note_at), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at), optional("folderPath", &R::folder_path));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(KnowledgeNoteStatsRecord)
VANTOR_DEFINE_RECORD_IO(KnowledgeNoteRecord)
VANTOR_DEFINE_RECORD_IO(KnowledgeAuthorRecord)

}  // namespace vantor::store
