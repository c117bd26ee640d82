// src/commands/user_only_calls.h
//
// What only the user decides, in one place: the channels the agent and programs on this
// machine (through the local listener) may not call, the fields of a call only the user
// may set, and the settings keys only the user changes. The dispatcher asks before any
// area handler sees a call, so a handler's own checks come on top of these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/channel_call.h"
#include "document_ingest/registry/document_source_ingest.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands {

// The front end and the program itself act for the user; the agent and the local
// listener do not.
bool acts_for_the_user(ChannelCaller caller);

// "the front end", "the agent", "the local listener", "the program".
std::string_view caller_label(ChannelCaller caller);

// Channels the agent and the local listener are refused whatever their payload: those
// that install, enable, disable, create, edit or remove a skill, install or remove a
// plugin, start the system opener, upload, export or consent to uploading diagnostics,
// change which cloud service or account receives the user's data, choose the folders an
// MCP server may see, answer a tool call the agent waits on, hand out the listener's
// secret or the hooks' tokens, add a scheduled task or change the runner's limits, or
// read, create or choose the cloud account's API keys.
bool is_user_only_channel(std::string_view channel);

// `is_user_only_provider_settings_key` (declared beside the caller kinds): the keys of
// the search, voice, speech, image, video, embedding, transcription and rerank
// providers, the model routes and default source, the cloud realm, and whether images
// and videos are sent out to be read at all. Named one by one, by what they do.

// The refusal of `call` for its caller, naming the caller (and the field, where a field
// is what only the user may set); nothing when the call may go ahead. The local
// listener is refused as well the channels that submit generation jobs or run Kestrix
// tasks at once, which spend with nobody watching. Reads the store
// only for fields that depend on it (the workspace folder, a stored execution).
std::optional<std::string> refusal_for_caller(AppState& state, const ChannelCall& call);

// The first field of a document-source request that names a file or folder outside the
// workspace ("paths", "rootPath"): registered or copied into the knowledge base, its
// contents would become readable to the agent. Only the user adds such sources; the
// agent and the local listener (its channels and its knowledge route) add sources from
// inside the workspace only. A relative path or a file address counts as outside.
std::optional<std::string> document_source_field_outside_workspace(
    AppState& state, const document_ingest::registry::KnowledgeDocumentSourceIngestRequest& request);

// The same for several sources at once (the document sources of a batch): the field of
// the first one that names something outside the workspace. A batch is refused as a
// whole, before any of its items is written, so wrapping a source in a batch adds nothing.
std::optional<std::string> document_source_field_outside_workspace(
    AppState& state, const std::vector<document_ingest::registry::KnowledgeDocumentSourceIngestRequest>& requests);

// `error` with the caller it was given to named, for refusals written by handlers that
// do not know who asked.
std::string naming_the_caller(std::string error, ChannelCaller caller);

}  // namespace vantor::commands
