#pragma once

// Chat rooms (an advisor team talking with the user) and the messages said in them.
// Both are written only in the store file; every key is written, an absent optional
// value as null.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

struct ChatRoomRecord {
  std::string id;
  std::string name;
  std::vector<std::string> advisor_ids;
  std::string created_at;  // kept as the room file gave it ("0" when it had none)
  std::optional<bool> is_system;
  std::optional<std::string> system_type;

  bool operator==(const ChatRoomRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ChatRoomRecord);

struct ChatRoomMessageRecord {
  std::string id;
  std::string room_id;
  std::string role;
  std::optional<std::string> advisor_id;
  std::optional<std::string> advisor_name;
  std::optional<std::string> advisor_avatar;
  std::string content;
  std::string timestamp;  // text, as the room file gave it
  std::optional<bool> is_streaming;
  std::optional<std::string> phase;

  bool operator==(const ChatRoomMessageRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ChatRoomMessageRecord);

}  // namespace vantor::store
