/*
 * Binds chat rooms and their messages to JSON keys, and defines their reading and writing from
 * those tables.
 */
#include "store/chat_room_records.h"

#include "record_io/codec.h"

namespace vantor {

// The order of these entries is the key order in the store file.
VANTOR_RECORD(store::ChatRoomRecord, "ChatRoomRecord",
    required("id", &R::id), required("name", &R::name), required("advisorIds", &R::advisor_ids),
    required("createdAt", &R::created_at), optional("isSystem", &R::is_system),
    optional("systemType", &R::system_type));

// An absent "isStreaming" is written as null and a false one as false, so the two stay distinct.
VANTOR_RECORD(store::ChatRoomMessageRecord, "ChatRoomMessageRecord",
    required("id", &R::id), required("roomId", &R::room_id), required("role", &R::role),
    optional("advisorId", &R::advisor_id), optional("advisorName", &R::advisor_name),
    optional("advisorAvatar", &R::advisor_avatar), required("content", &R::content),
    required("timestamp", &R::timestamp), optional("isStreaming", &R::is_streaming),
    optional("phase", &R::phase));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(ChatRoomRecord)
VANTOR_DEFINE_RECORD_IO(ChatRoomMessageRecord)

}  // namespace vantor::store
