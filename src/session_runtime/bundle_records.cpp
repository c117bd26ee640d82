/*
 * Ties the bundle, its index entries and the index to JSON through one key table per type, and
 * gives the whole-file readers and writers built on those tables.
 */
#include "session_runtime/bundle_records.h"

#include "record_io/codec.h"
#include "session_runtime/object_text.h"

namespace vantor {

// "messages" must stay last: bundles.cpp cuts the closing "[]\n}" off a bundle printed without
// messages and appends the elements there, and a save fails when the text ends otherwise.
VANTOR_RECORD(session_runtime::SessionRuntimeBundle, "SessionRuntimeBundle",
    defaulted("sessionId", &R::session_id), defaulted("createdAt", &R::created_at),
    defaulted("protocol", &R::protocol), defaulted("runtimeMode", &R::runtime_mode),
    optional("modelName", &R::model_name), defaulted("messageCount", &R::message_count),
    defaulted("updatedAt", &R::updated_at), defaulted("messages", &R::messages));

VANTOR_RECORD(session_runtime::SessionRuntimeBundleMeta, "SessionRuntimeBundleMeta",
    defaulted("sessionId", &R::session_id), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at), defaulted("protocol", &R::protocol),
    defaulted("runtimeMode", &R::runtime_mode), optional("modelName", &R::model_name),
    defaulted("summary", &R::summary), defaulted("messageCount", &R::message_count));

VANTOR_RECORD(session_runtime::SessionRuntimeBundleIndex, "SessionRuntimeBundleIndex",
    defaulted("sessions", &R::sessions));

}  // namespace vantor

namespace vantor::session_runtime {

VANTOR_DEFINE_RECORD_IO(SessionRuntimeBundle)
VANTOR_DEFINE_RECORD_IO(SessionRuntimeBundleMeta)
VANTOR_DEFINE_RECORD_IO(SessionRuntimeBundleIndex)

Result<SessionRuntimeBundle> read_session_runtime_bundle(std::string_view text) {
  // Gives only what the file itself holds; read_session_bundle_file folds the journal's later
  // messages in afterwards.
  return read_object_record<SessionRuntimeBundle>(text);
}

Result<SessionRuntimeBundleIndex> read_session_runtime_bundle_index(std::string_view text) {
  // A failure here makes load_index_unlocked rename the file aside and rebuild the index from the
  // bundles.
  return read_object_record<SessionRuntimeBundleIndex>(text);
}

std::string session_runtime_bundle_text(const SessionRuntimeBundle& bundle) {
  // kept_from_file compares this text with the file's bytes, so a change of layout stops older
  // files from being kept.
  return dump_pretty(record_io::to_ordered(bundle));
}

std::string session_runtime_bundle_index_text(const SessionRuntimeBundleIndex& index) {
  return dump_pretty(record_io::to_ordered(index));
}

}  // namespace vantor::session_runtime
