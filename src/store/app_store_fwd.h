#pragma once

// The store document and the records other headers pass by reference, by name only, so
// such a header need not pull in every record's declaration.
namespace vantor::store {
struct AppStore;
struct ArchiveProfileRecord;
struct ArchiveSampleRecord;
struct ChatMessageRecord;
struct ChatSessionRecord;
struct SpaceRecord;
struct UserMemoryRecord;
struct WanderHistoryRecord;
}  // namespace vantor::store
