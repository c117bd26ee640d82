/*
 * Answers a request to hand one media file of a knowledge scope to the model. The scope and the
 * requested path are resolved to an absolute path, which then passes a chain of checks on
 * existence, place, type, size and media kind; the first that fails ends the call with its error
 * text. The answer describes the file and where it lies, and does not carry its bytes.
 */
#include <algorithm>
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "knowledge_index/query/file_walk.h"
#include "knowledge_index/query/knowledge_search.h"
#include "knowledge_index/query/scope.h"
#include "workspace/local_paths.h"

namespace vantor::knowledge_index::query {
namespace {

namespace fs = std::filesystem;

// The most a file handed to the model as direct input may hold (20 MiB).
constexpr std::uint64_t kAttachmentHardCap = 20971520;

// A request can lower the cap but not raise it: 1000 stays 1000, while 30000000 becomes 20971520.
// A negative number, a fraction, a text or null gives the full cap. Zero is taken as it stands,
// and then any file that is not empty is too large.
std::uint64_t attachment_limit(const Json& value) {
  if (value.is_number_unsigned()) return std::min(value.get<std::uint64_t>(), kAttachmentHardCap);
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return std::min(static_cast<std::uint64_t>(value.get<std::int64_t>()), kAttachmentHardCap);
  }
  return kAttachmentHardCap;
}

}  // namespace

Result<Json> execute_attach(AppState& state, std::optional<std::string_view> session_id,
                            const KnowledgeSearchRequest& request) {
  auto scope = resolve_scope(state, session_id, request);
  if (!scope) return fail(scope.error());
  auto path = search_member_text(request.path);
  if (!path) return fail(R"(Operate(resource="knowledge", operation="attach", input={...}) requires path)");
  const std::string rel = normalize_scope_relative_path(scope->kind, *path);
  auto absolute = resolve_relative_path(scope->root, rel);
  if (!absolute) return fail(absolute.error());
  std::error_code error;
  // The error code form does not throw; any failure to read the status is reported as a file that
  // does not exist.
  const auto status = fs::status(*absolute, error);
  if (error || !fs::exists(status)) return fail("knowledge file does not exist: " + rel);
  // A path outside the scope ends here, before its type, size or media kind can show in an answer.
  if (auto inside = ensure_inside_scope(state, scope->root, *absolute, rel); !inside) return fail(inside.error());
  if (!fs::is_regular_file(status)) return fail("knowledge path is not a file: " + rel);
  const std::uint64_t size = fs::file_size(*absolute, error);
  if (error) return fail(os_error(error));
  if (size == 0) return fail("knowledge attachment is empty: " + rel);
  const std::uint64_t limit = attachment_limit(request.max_bytes);
  if (size > limit) {
    return fail("knowledge attachment is too large for direct model input: " + std::to_string(size) + " bytes > " +
                std::to_string(limit) + " bytes");
  }
  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(*absolute);
  if (guess.kind != "image" && guess.kind != "audio" && guess.kind != "video") {
    return fail("knowledge.attach only supports image/audio/video files, got " + guess.kind + ": " + rel);
  }
  // The JSON library throws by default when it writes out text that is not valid UTF-8, so such a
  // name is replaced.
  std::string name = absolute->filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "knowledge-attachment";
  const std::string absolute_text = absolute->string();

  Json result = Json::object();
  // Written first, so the keys set below win over any of the same name.
  write_scope_fields(result, *scope);
  result["path"] = rel;
  result["absolutePath"] = absolute_text;
  result["name"] = name;
  result["kind"] = guess.kind;
  result["mimeType"] = guess.mime_type;
  result["sizeBytes"] = size;
  // A list of one object; a `rel` of "a/b.png" gives the workspace path "knowledge/a/b.png".
  result["llmInputAttachments"] = Json::array({Json{{"type", "uploaded-file"},
                                                    {"name", name},
                                                    {"kind", guess.kind},
                                                    {"mimeType", guess.mime_type},
                                                    {"size", size},
                                                    {"absolutePath", absolute_text},
                                                    {"originalAbsolutePath", absolute_text},
                                                    {"workspaceRelativePath", "knowledge/" + rel},
                                                    {"path", rel},
                                                    {"deliveryMode", "direct-input"},
                                                    {"requiresMultimodal", true},
                                                    {"source", "knowledge"}}});
  return result;
}

}  // namespace vantor::knowledge_index::query
