/*
 * Extends the catalog world with helpers that put advisors, sources, members and sessions straight
 * into the application store, and adds a function that writes a test file. The helpers fill a
 * record and pass it to one shared function, which edits the store and turns a failure into an
 * exception.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "knowledge_index/catalog_fixture.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::query::testing_world {

// A workspace in a temporary home with its knowledge catalog, and helpers that add the
// store records a knowledge scope is resolved from.
struct KnowledgeWorld : knowledge_index::catalog_testing::CatalogWorld {
  std::filesystem::path workspace() { return *workspace::workspace_root(state); }

  // The detection status is "detected" even when no language is given.
  void add_advisor(const std::string& id, const std::string& name,
                   std::optional<std::string> language = std::nullopt) {
    store::AdvisorRecord advisor;
    advisor.id = id;
    advisor.name = name;
    advisor.knowledge_language = std::move(language);
    advisor.language_detection_status = "detected";
    change([&](store::AppStore& store) { store.advisors.push_back(advisor); });
  }

  // Adds the record alone: the folder is neither created nor indexed here. As with the other
  // helpers, a repeated id adds a second record and does not replace the first.
  void add_source(const std::string& id, const std::string& name, const std::filesystem::path& root) {
    store::DocumentKnowledgeSourceRecord source;
    source.id = id;
    source.name = name;
    source.root_path = root.string();
    change([&](store::AppStore& store) { store.document_sources.push_back(source); });
  }

  // Metadata has no default, so a caller has to say whether the member has some; the conversation
  // may be left out.
  void add_member(const std::string& id, const std::string& display_name, const std::string& role_id,
                  std::optional<Json> metadata, std::optional<std::string> conversation = std::nullopt) {
    runtime_records::CollabMemberRecord member;
    member.id = id;
    member.display_name = display_name;
    member.role_id = role_id;
    member.metadata = std::move(metadata);
    member.conversation_id = std::move(conversation);
    change([&](store::AppStore& store) { store.collab_members.push_back(member); });
  }

  void add_session(const std::string& id, std::optional<Json> metadata) {
    store::ChatSessionRecord session;
    session.id = id;
    session.metadata = std::move(metadata);
    change([&](store::AppStore& store) { store.chat_sessions.push_back(session); });
  }

  // Runs the edit inside the store's own access call. Throwing ends a test whose setup failed,
  // where a returned error could be overlooked.
  template <class F>
  void change(F&& edit) {
    auto done = state.store->with([&](store::AppStore& store) { edit(store); }, "lock");
    if (!done) throw std::runtime_error(done.error().message());
  }
};

// Creates the parent folders and replaces a file that exists. Binary mode keeps "\n" as one byte
// on each platform, so sizes and offsets match the text given.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vantor::knowledge_index::query::testing_world
