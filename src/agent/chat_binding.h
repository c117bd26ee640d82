#pragma once

// Binding an editor's chat to the file or context being edited: the session is found or
// created from the binding, and its metadata is replaced by the request's metadata plus
// the binding keys (context type and id, scope, version, associated file, initial
// context sentence).

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "store/app_store.h"

namespace vantor::agent {

// Read from an object by key, or from an array of its nine values in this order.
struct EditorChatSessionBinding {
  std::string scope;  // "file" or "context", trimmed, ASCII case ignored
  std::optional<std::string> file_path;
  std::string context_type;  // blank means "file"
  std::string context_id;
  std::optional<std::string> title;
  std::optional<std::string> mode_label;
  std::optional<std::string> target_type_label;
  std::optional<std::string> target_path;
  std::optional<std::string> initial_context;

  bool operator==(const EditorChatSessionBinding&) const = default;
};
VANTOR_DECLARE_RECORD_IO(EditorChatSessionBinding);

struct EditorChatBindingRequest {
  EditorChatSessionBinding session;
  std::optional<Json> metadata;  // an object starts the new metadata; anything else is ignored

  bool operator==(const EditorChatBindingRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(EditorChatBindingRequest);

// Reads a request from a channel payload, with the JSON reader's error texts.
Result<EditorChatBindingRequest> read_editor_chat_binding_request(const Json& payload);

// "当前聊天窗口正处于{mode}模式，正在编辑的{type}文件路径是{path}", or the binding's own non-blank
// initial context; labels and path fall back to the metadata's associated package
// keys when a metadata object is given. Nothing when there is no path at all.
std::optional<std::string> derive_initial_context(const EditorChatSessionBinding& binding,
                                                  const std::optional<std::string>& target_path,
                                                  const Json* metadata);

// Finds or creates the bound session ("file-session:<slug>" or
// "context-session:<type>:<slug>"), replaces its metadata and returns a copy. Runs
// inside the caller's store write step.
Result<store::ChatSessionRecord> bind_editor_session(store::AppStore& store, EditorChatBindingRequest request);

}  // namespace vantor::agent
