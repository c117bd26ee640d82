#pragma once

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

// One room per "*.json" file of the chat-room folder (".system_rooms_state.json" and
// unreadable files skipped): id from "id" (else the file name without extension), name
// (else "未命名团队"), advisor ids, createdAt (else "0"), system flag and type, each
// read under its camelCase and then its snake_case key; a value of the wrong type
// gives the default. System rooms first, then newest createdAt text first (stable).
std::vector<store::ChatRoomRecord> load_chat_rooms_from_fs(const std::filesystem::path& chatrooms_folder);

// The "messages" of the same files, each carrying its room's id, oldest timestamp
// text first (stable).
std::vector<store::ChatRoomMessageRecord> load_chatroom_messages_from_fs(const std::filesystem::path& chatrooms_folder);

}  // namespace vantor::workspace::loaders
