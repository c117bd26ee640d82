/*
 * Gives the persistence tests whole-file reads and writes in raw bytes, and minimal store records
 * whose ids link them: messages, checkpoints and contexts carry the session id they are given, and
 * nothing here checks that such a session exists.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "store/app_store.h"

namespace vantor::persistence::test {

// A file that cannot be opened reads as an empty string, so a caller may join an index with a
// journal that is not there.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  // The stream creates no folders, so opening a file in a missing one would fail without an
  // exception.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline store::ChatSessionRecord make_session(std::string id, std::string updated_at = "1000") {
  store::ChatSessionRecord session;
  session.id = std::move(id);
  // Built from the member because `id` has been moved from: "a" gives "T a".
  session.title = "T " + session.id;
  session.created_at = "1000";
  session.updated_at = std::move(updated_at);
  return session;
}

inline store::ChatMessageRecord make_message(std::string id, std::string session_id,
                                      std::string created_at = "1000", std::string role = "user") {
  store::ChatMessageRecord message;
  message.id = std::move(id);
  message.session_id = std::move(session_id);
  message.role = std::move(role);
  // Distinct ids give distinct texts, "m1" becoming "hello m1".
  message.content = "hello " + message.id;
  message.created_at = std::move(created_at);
  return message;
}

inline runtime_records::SessionCheckpointRecord make_checkpoint(std::string id, std::string session_id) {
  runtime_records::SessionCheckpointRecord checkpoint;
  checkpoint.id = std::move(id);
  checkpoint.session_id = std::move(session_id);
  checkpoint.checkpoint_type = "turn";
  checkpoint.created_at = 5;
  return checkpoint;
}

inline store::ChatSessionContextRecord make_context(std::string session_id) {
  store::ChatSessionContextRecord context;
  context.session_id = std::move(session_id);
  context.summary = "summary";
  context.summary_source = "auto";
  context.updated_at = "1000";
  return context;
}

}  // namespace vantor::persistence::test
