#include "media_runtime/job_requests.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "base/payload.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::media_runtime {

namespace {

// The agent's calls also carry the chat session and tool call they come from: a job
// request takes them (a list reads "ownerSessionId" as its filter) and needs no more.
struct JobWire {
  std::optional<std::string> job_id;
  std::optional<std::int64_t> timeout_ms;
  std::optional<std::string> session_id;
  std::optional<std::string> owner_session_id;
  std::optional<std::string> tool_call_id;
};

struct ListWire {
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<std::string> owner_session_id;
  std::optional<bool> include_archived;
  std::optional<std::int64_t> limit;
  std::optional<std::string> session_id;
  std::optional<std::string> tool_call_id;
};

struct JobListWire : ListWire {
  std::optional<std::string> manuscript_path;
  std::optional<std::string> video_project_path;
};

}  // namespace

}  // namespace vantor::media_runtime

namespace vantor {

namespace {

constexpr auto kListFields = std::make_tuple(
    record_io::optional("kind", &media_runtime::ListWire::kind),
    record_io::optional("status", &media_runtime::ListWire::status),
    record_io::optional("source", &media_runtime::ListWire::source),
    record_io::optional("ownerSessionId", &media_runtime::ListWire::owner_session_id),
    record_io::optional("includeArchived", &media_runtime::ListWire::include_archived),
    record_io::optional("limit", &media_runtime::ListWire::limit),
    record_io::optional("sessionId", &media_runtime::ListWire::session_id),
    record_io::optional("toolCallId", &media_runtime::ListWire::tool_call_id));

}  // namespace

VANTOR_RECORD(media_runtime::JobWire, "MediaJobRequest",
    optional("jobId", &R::job_id), optional("timeoutMs", &R::timeout_ms),
    optional("sessionId", &R::session_id), optional("ownerSessionId", &R::owner_session_id),
    optional("toolCallId", &R::tool_call_id));

VANTOR_RECORD(media_runtime::ListWire, "MediaJobSummaryListRequest", kListFields);

VANTOR_RECORD(media_runtime::JobListWire, "MediaJobListRequest",
    kListFields, optional("manuscriptPath", &R::manuscript_path),
    optional("videoProjectPath", &R::video_project_path));

}  // namespace vantor

namespace vantor::media_runtime {

namespace {

std::optional<std::string> text_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return normalize_optional_string(*value);
}

template <class R>
Result<R> read_job_request(const Json& payload) {
  if (payload.is_null()) return R{};
  return record_io::read_request<R>(payload);
}

MediaJobListRequest list_request_of(const ListWire& wire) {
  MediaJobListRequest request;
  request.kind = text_of(wire.kind);
  request.status = text_of(wire.status);
  request.source = text_of(wire.source);
  request.owner_session_id = text_of(wire.owner_session_id);
  request.include_archived = wire.include_archived.value_or(false);
  request.limit = wire.limit;
  return request;
}

}  // namespace

Result<MediaJobRequest> read_media_job_request(const Json& payload) {
  auto wire = read_job_request<JobWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  MediaJobRequest request;
  request.job_id = text_of(wire->job_id);
  if (wire->timeout_ms && *wire->timeout_ms >= 0) request.timeout_ms = static_cast<std::uint64_t>(*wire->timeout_ms);
  return request;
}

Result<MediaJobListRequest> read_media_job_list_request(const Json& payload, MediaJobListKind kind) {
  // The filters are read as `payload_string` reads them: a value of another kind, or a
  // payload that is no object, is no filter.
  if (kind == MediaJobListKind::summaries) {
    auto wire = record_io::read_payload_request<ListWire>(payload);
    if (!wire) return fail(std::move(wire.error()));
    return list_request_of(*wire);
  }
  auto wire = record_io::read_payload_request<JobListWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  MediaJobListRequest request = list_request_of(*wire);
  request.manuscript_path = text_of(wire->manuscript_path);
  request.video_project_path = text_of(wire->video_project_path);
  return request;
}

}  // namespace vantor::media_runtime
