#include "document_ingest/registry/document_source_ingest.h"

#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "knowledge/document_sources.h"
#include "knowledge/entry_dispatch.h"
#include "record_io/codec.h"
#include "workspace/local_files.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(document_ingest::registry::KnowledgeDocumentSourceOptionsInput, "KnowledgeDocumentSourceOptionsInput",
    record_io::defaulted("copyIntoWorkspace", &R::copy_into_workspace),
    record_io::defaulted("allowUpdate", &R::allow_update));

VANTOR_RECORD_ALL_DEFAULTED(document_ingest::registry::KnowledgeDocumentSourceIngestRequest, "KnowledgeDocumentSourceIngestRequest",
    record_io::optional("spaceId", &R::space_id), record_io::defaulted("kind", &R::kind),
    record_io::defaulted("source", &R::source), record_io::optional("name", &R::name),
    record_io::defaulted("paths", &R::paths), record_io::optional("rootPath", &R::root_path),
    record_io::defaulted("options", &R::options),
    record_io::defaulted("includeVisualIndex", &R::include_visual_index));

namespace document_ingest::registry {

VANTOR_DEFINE_RECORD_IO(KnowledgeDocumentSourceOptionsInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeDocumentSourceIngestRequest)

namespace fs = std::filesystem;

namespace {

std::string default_name(std::string_view kind) {
  if (kind == "tracked-folder") return "Tracked Folder";
  if (kind == "obsidian-vault") return "Obsidian Vault";
  return "Imported Files";
}

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_existing_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Why a picked path cannot be copied in, or nothing when it can. Every path is looked at
// before anything is made, so the creator learns which one is at fault and a refused add
// leaves no half-filled source behind.
std::optional<std::string> unusable_file(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return fmt::format("文件不存在: {}", path.string());
  if (!fs::is_regular_file(status)) return fmt::format("不是文件: {}", path.string());
  if (!std::ifstream(path, std::ios::binary)) return fmt::format("文件无法读取: {}", path.string());
  return std::nullopt;
}

Result<Json> ingest_copied_files(const state::AppHandle& app, AppState& state,
                                 const KnowledgeDocumentSourceIngestRequest& request, const std::string& name) {
  if (!request.options.copy_into_workspace) return fail("copied-file 当前必须 copyIntoWorkspace=true");
  std::vector<fs::path> files;
  for (const std::string& path : request.paths) {
    const std::string_view trimmed = trim_text(path);
    if (!trimmed.empty()) files.emplace_back(std::string(trimmed));
  }
  if (auto root = normalize_optional_string(request.root_path); root && is_existing_file(*root)) {
    files.emplace_back(*root);
  }
  if (files.empty()) return fail("copied-file 需要至少一个有效文件路径");
  for (const fs::path& file : files) {
    if (auto reason = unusable_file(file)) return fail(*reason);
  }
  // Asked before anything is copied, so a refused add leaves nothing behind.
  if (auto consent = knowledge::require_visual_index_consent(state, files, request.include_visual_index); !consent) {
    return fail(consent.error());
  }

  const std::string folder_id = make_id("doc-source");
  Result<fs::path> imported = knowledge::imported_docs_root(state);
  if (!imported) return fail(imported.error());
  const fs::path folder = *imported / folder_id;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  // Copy names carry a millisecond prefix that is never handed out twice, so two
  // picked files of the same name both keep their copy.
  for (const fs::path& file : files) {
    if (auto copied = workspace::copy_file_into_dir(file, folder); !copied) {
      // A file can still fail after the check (removed meanwhile, a full disk). The folder
      // goes with the copies made so far: left there, it would read as a source of its own.
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      return fail(copied.error());
    }
  }
  // Until its entry is written, a copied folder is read as a source of its own under the
  // id its name gives it (a registry that is still empty is read from the folders): the
  // entry takes that same id, so a build or a search made in between names the source
  // as everything after it does.
  return knowledge::add_document_source(app, state, "copied-file", folder, name, true, request.include_visual_index,
                                        helpers::slug_from_relative_path(folder_id));
}

Result<Json> ingest_folder(const state::AppHandle& app, AppState& state,
                           const KnowledgeDocumentSourceIngestRequest& request, const std::string& kind,
                           const std::string& name) {
  std::optional<std::string> root = normalize_optional_string(request.root_path);
  if (!root && !request.paths.empty()) root = normalize_optional_string(request.paths.front());
  if (!root) return fail(fmt::format("{} 需要 rootPath", kind));
  const fs::path folder(*root);
  if (!is_existing_folder(folder)) return fail(fmt::format("文档源目录不存在: {}", folder.string()));
  Result<Json> added =
      knowledge::add_document_source(app, state, kind, folder, name, false, request.include_visual_index);
  if (!added) return fail(added.error());
  auto source = added->find("source");
  auto success = added->find("success");
  return Json{{"requestedOptions",
               {{"allowUpdate", request.options.allow_update},
                {"copyIntoWorkspace", request.options.copy_into_workspace}}},
              {"source", source != added->end() ? *source : Json(nullptr)},
              {"success", success != added->end() && success->is_boolean() && success->get<bool>()},
              {"visualIndexIncluded", request.include_visual_index}};
}

}  // namespace

Result<KnowledgeDocumentSourceIngestRequest> document_source_ingest_request_from_text(std::string_view text) {
  return record_io::from_text<KnowledgeDocumentSourceIngestRequest>(text);
}

Result<KnowledgeDocumentSourceIngestRequest> document_source_ingest_request_from_value(Json payload) {
  return record_io::from_value<KnowledgeDocumentSourceIngestRequest>(std::move(payload));
}

Result<Json> ingest_document_source(const state::AppHandle* app, AppState& state,
                                    KnowledgeDocumentSourceIngestRequest request) {
  if (app == nullptr) return fail("document source ingestion 缺少 app handle");
  if (auto space = knowledge::ensure_supported_space(state, request.space_id); !space) return fail(space.error());
  const std::string kind(trim_text(request.kind));
  if (kind.empty()) return fail("document source kind 不能为空");
  const std::string name = normalize_optional_string(request.name).value_or(default_name(kind));
  if (kind == "copied-file") return ingest_copied_files(*app, state, request, name);
  if (kind == "tracked-folder" || kind == "obsidian-vault") return ingest_folder(*app, state, request, kind, name);
  return fail(fmt::format("暂不支持的 document source kind: {}", kind));
}

Result<Json> import_document_files(const state::AppHandle* app, AppState& state, const std::vector<fs::path>& files,
                                   std::string_view name, bool include_visual_index) {
  KnowledgeDocumentSourceIngestRequest request;
  request.kind = "copied-file";
  request.source.app_id = "vantor";
  for (const fs::path& file : files) request.paths.push_back(file.string());
  request.name = std::string(name);
  request.include_visual_index = include_visual_index;
  return ingest_document_source(app, state, std::move(request));
}

}  // namespace document_ingest::registry
}  // namespace vantor
