#include "workspace/loaders/chat_rooms.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;

namespace {

struct RoomFile {
  std::string room_id;
  Json document;
};

std::vector<RoomFile> room_files(const fs::path& folder) {
  std::vector<RoomFile> rooms;
  for (const auto& file : json_files(folder)) {
    if (file.filename() == ".system_rooms_state.json") continue;
    auto document = read_json_file(file);
    if (!document) continue;
    std::string id;
    if (auto stored = first_present_text(*document, {"id"})) {
      id = std::move(*stored);
    } else {
      const std::string stem = file.stem().string();
      id = is_valid_utf8(stem) ? stem : std::string("chatroom");
    }
    rooms.push_back({std::move(id), std::move(*document)});
  }
  return rooms;
}

}  // namespace

std::vector<store::ChatRoomRecord> load_chat_rooms_from_fs(const fs::path& chatrooms_folder) {
  std::vector<store::ChatRoomRecord> rooms;
  for (auto& [room_id, document] : room_files(chatrooms_folder)) {
    store::ChatRoomRecord room;
    room.id = room_id;
    const Json& advisors = first_present(document, {"advisorIds", "advisor_ids"});
    if (advisors.is_array()) {
      for (const Json& advisor : advisors) {
        if (advisor.is_string()) room.advisor_ids.push_back(advisor.get<std::string>());
      }
    }
    room.name = first_present_text(document, {"name"}).value_or("未命名团队");
    room.created_at = first_present_text(document, {"createdAt", "created_at"}).value_or("0");
    room.is_system = first_present_flag(document, {"isSystem"});
    room.system_type = first_present_text(document, {"systemType", "system_type"});
    rooms.push_back(std::move(room));
  }
  std::stable_sort(rooms.begin(), rooms.end(), [](const store::ChatRoomRecord& a, const store::ChatRoomRecord& b) {
    const bool a_system = a.is_system.value_or(false);
    const bool b_system = b.is_system.value_or(false);
    if (a_system != b_system) return a_system;
    return a.created_at > b.created_at;
  });
  return rooms;
}

std::vector<store::ChatRoomMessageRecord> load_chatroom_messages_from_fs(const fs::path& chatrooms_folder) {
  std::vector<store::ChatRoomMessageRecord> messages;
  for (auto& [room_id, document] : room_files(chatrooms_folder)) {
    const Json& list = first_present(document, {"messages"});
    if (!list.is_array()) continue;
    for (const Json& item : list) {
      store::ChatRoomMessageRecord message;
      message.id = first_present_text(item, {"id"}).value_or("");
      message.room_id = room_id;
      message.role = first_present_text(item, {"role"}).value_or("advisor");
      message.advisor_id = first_present_text(item, {"advisorId", "advisor_id"});
      message.advisor_name = first_present_text(item, {"advisorName", "advisor_name"});
      message.advisor_avatar = first_present_text(item, {"advisorAvatar", "advisor_avatar"});
      message.content = first_present_text(item, {"content"}).value_or("");
      message.timestamp = first_present_text(item, {"timestamp"}).value_or("0");
      message.is_streaming = first_present_flag(item, {"isStreaming", "is_streaming"});
      message.phase = first_present_text(item, {"phase"});
      messages.push_back(std::move(message));
    }
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  return messages;
}

}  // namespace vantor::workspace::loaders
