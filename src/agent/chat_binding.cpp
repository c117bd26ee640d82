#include "agent/chat_binding.h"

#include <filesystem>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "record_io/codec.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"

namespace vantor {

VANTOR_RECORD(agent::EditorChatSessionBinding, "EditorChatSessionBinding",
    required("scope", &R::scope), optional("filePath", &R::file_path),
    required("contextType", &R::context_type), required("contextId", &R::context_id),
    optional("title", &R::title), optional("modeLabel", &R::mode_label),
    optional("targetTypeLabel", &R::target_type_label), optional("targetPath", &R::target_path),
    optional("initialContext", &R::initial_context));

VANTOR_RECORD(agent::EditorChatBindingRequest, "EditorChatBindingRequest",
    required("session", &R::session), optional("metadata", &R::metadata));

}  // namespace vantor

namespace vantor::agent {

VANTOR_DEFINE_RECORD_IO(EditorChatSessionBinding)
VANTOR_DEFINE_RECORD_IO(EditorChatBindingRequest)

namespace {

// The trimmed text when it is present and not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

std::optional<std::string> metadata_text(const Json* metadata, std::string_view key) {
  if (!metadata) return std::nullopt;
  return payload_string(*metadata, key);
}

// The file name without its extension, when the path has one that is valid UTF-8.
std::optional<std::string> file_stem_title(std::string_view path) {
  std::string stem = std::filesystem::path(std::string(path)).stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

}  // namespace

Result<EditorChatBindingRequest> read_editor_chat_binding_request(const Json& payload) {
  // The array form may leave the metadata out: [binding] reads as [binding, null].
  if (payload.is_array() && payload.size() == 1) {
    Json padded = payload;
    padded.push_back(nullptr);
    return record_io::from_value<EditorChatBindingRequest>(padded);
  }
  return record_io::from_value<EditorChatBindingRequest>(payload);
}

std::optional<std::string> derive_initial_context(const EditorChatSessionBinding& binding,
                                                  const std::optional<std::string>& target_path,
                                                  const Json* metadata) {
  if (auto ready = non_blank(binding.initial_context)) return ready;
  std::string mode = non_blank(binding.mode_label)
                         .or_else([&] { return metadata_text(metadata, "associatedPackageWorkspaceModeLabel"); })
                         .or_else([&] { return metadata_text(metadata, "associatedPackageWorkspaceMode"); })
                         .value_or("文件");
  std::string type = non_blank(binding.target_type_label)
                         .or_else([&] { return metadata_text(metadata, "associatedPackageKind"); })
                         .value_or("文件");
  std::optional<std::string> path = non_blank(target_path)
                                        .or_else([&] { return metadata_text(metadata, "associatedFilePath"); })
                                        .or_else([&] { return non_blank(binding.file_path); })
                                        .or_else([&] { return non_blank(binding.context_id); });
  if (!path) return std::nullopt;
  return "当前聊天窗口正处于" + mode + "模式，正在编辑的" + type + "文件路径是" + *path;
}

Result<store::ChatSessionRecord> bind_editor_session(store::AppStore& store, EditorChatBindingRequest request) {
  const EditorChatSessionBinding& binding = request.session;
  const std::string scope = ascii_lower(trim_text(binding.scope));
  Json metadata = request.metadata && request.metadata->is_object() ? *request.metadata : Json::object();
  std::string context_type(trim_text(binding.context_type));
  if (context_type.empty()) context_type = "file";
  const std::optional<std::string> target_path = non_blank(binding.target_path);

  std::string session_id;
  if (scope == "file") {
    std::string path(trim_text(binding.file_path ? *binding.file_path : binding.context_id));
    if (path.empty()) return fail("filePath is required for file-bound editor chat");
    session_id = "file-session:" + helpers::slug_from_relative_path(path);
    std::string title = non_blank(binding.title) ? *binding.title
                                                 : file_stem_title(path).value_or("Untitled");
    session_manager::ensure_chat_session(store.chat_sessions, session_id, std::string_view(title));
  } else if (scope == "context") {
    std::string context_id(trim_text(binding.context_id));
    if (context_id.empty()) return fail("contextId is required for context-bound editor chat");
    std::optional<std::string> initial = derive_initial_context(binding, target_path, nullptr);
    std::string title = non_blank(binding.title) ? *binding.title : std::string("New Chat");
    std::optional<std::string_view> initial_view;
    if (initial) initial_view = *initial;
    session_id = session_manager::ensure_context_session(store, context_type, context_id, title, initial_view).id;
  } else {
    return fail("unsupported editor chat binding scope: " + binding.scope);
  }

  metadata["contextType"] = context_type;
  metadata["contextId"] = binding.context_id;
  metadata["isContextBound"] = true;
  if (!metadata.contains("editorBindingVersion")) metadata["editorBindingVersion"] = 1;
  metadata["editorBindingScope"] = scope;
  if (!payload_string(metadata, "associatedFilePath") && target_path) metadata["associatedFilePath"] = *target_path;
  if (auto initial = derive_initial_context(binding, target_path, &metadata)) metadata["initialContext"] = *initial;
  session_manager::update_metadata(store, session_id, std::move(metadata));

  if (const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id)) return *session;
  return fail("failed to persist editor chat binding");
}

}  // namespace vantor::agent
