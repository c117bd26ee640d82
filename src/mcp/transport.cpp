#include "mcp/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json_text.h"
#include "base/text_helpers.h"
#include "cli_runtime/path_env.h"
#include "http_utils/curl_exchange.h"
#include "llm_transport/sse_lines.h"
#include "mcp/input_requests.h"
#include "mcp/oauth.h"
#include "mcp/roots.h"
#include "mcp/server_config.h"
#include "mcp/server_stream.h"

namespace vantor::mcp {
namespace {

constexpr std::string_view kNoFramedResponse = "MCP stdio server returned no framed response";
// Reads wait in slices so an abort is noticed even when a grandchild keeps the pipe open.
constexpr int kReadSliceMs = 50;
// How long a dropped stdio server may take to exit once its input is closed.
constexpr int kExitGraceMs = 500;

// A request's compact text, the bytes its JSON value would be written as (keys in
// order), written straight from the caller's params instead of a copy of them in a value.
std::string jsonrpc_request_text(std::uint64_t id, std::string_view method, const Json& params) {
  std::string text = "{\"id\":";
  text += std::to_string(id);
  text += ",\"jsonrpc\":\"2.0\",\"method\":";
  append_json_string(text, method);
  text += ",\"params\":";
  append_json_text(text, params);
  text += '}';
  return text;
}

// The program as the child's PATH finds it: names with a slash are used as they are.
std::optional<std::string> resolve_on_path(const std::string& program,
                                           const std::vector<std::string>& path_entries) {
  if (program.find('/') != std::string::npos) return program;
  for (const std::string& folder : path_entries) {
    std::string candidate = folder + "/" + program;
    struct stat info{};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The child's error output goes to this program's own error output, read all the time
// so a chatty server never blocks on a full pipe.
void forward_child_stderr(int fd, std::shared_ptr<std::atomic<bool>> stop) {
  char buffer[4096];
  while (!stop->load()) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, kReadSliceMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return;
    }
  }
}

Result<std::uint64_t> parse_content_length(std::string_view value) {
  std::string_view digits = trim_text(value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid Content-Length: cannot parse integer from empty string");
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(fmt::format("invalid Content-Length: invalid digit in `{}`", value));
    if (number > (UINT64_MAX - 9) / 10) return fail("invalid Content-Length: number too large");
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}


// A header value from raw response header lines (the last one wins, names matched
// without regard to case).
std::optional<std::string> response_header(std::string_view headers, std::string_view name) {
  std::optional<std::string> value;
  while (!headers.empty()) {
    const auto newline = headers.find('\n');
    std::string_view line = headers.substr(0, newline);
    headers = newline == std::string_view::npos ? std::string_view() : headers.substr(newline + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equals_ignore_ascii_case(trim_text(line.substr(0, colon)), name)) {
      value = std::string(trim_text(line.substr(colon + 1)));
    }
  }
  return value;
}

// A session id goes back into a request header: visible ASCII only.
bool is_valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 1024) return false;
  for (char c : id) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::optional<Json> reply_among(const std::vector<Json>& messages, const Json& id) {
  for (const Json& message : messages) {
    if (message.is_object() && !message.contains("method") && message.value("id", Json()) == id &&
        (message.contains("result") || message.contains("error"))) {
      return message;
    }
  }
  return std::nullopt;
}

// How long a server's discovery is waited for: long enough for a server that is still
// starting, short enough that an older server that keeps quiet about it still meets the
// handshake within its start-up limit.
std::int64_t discovery_wait_ms(const runtime_records::McpServerRecord& record) {
  const auto startup_ms = static_cast<std::int64_t>(effective_server_config(record).startup_timeout_ms);
  return std::clamp<std::int64_t>(startup_ms / 3, 1000, 10000);
}

std::string string_member(const Json& value, std::string_view key) {
  const Json* member = json_member(&value, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// A discovery's reply as the capability snapshot keeps it, in the place of the
// handshake's: its result with the revision settled on as "protocolVersion" and the
// server's name and version as "serverInfo" (which the stateless revision sends in the
// result's `_meta`).
Json discovered_reply(Json reply, std::string_view revision) {
  Json& result = reply["result"];
  result["protocolVersion"] = revision;
  if (!result.contains("serverInfo")) {
    if (const Json* info = json_member(json_member(&result, "_meta"), "io.modelcontextprotocol/serverInfo")) {
      result["serverInfo"] = *info;
    }
  }
  return reply;
}

}  // namespace

bool is_reply_to(const Json& message, std::uint64_t id) {
  if (!message.is_object() || message.contains("method")) return false;
  auto found = message.find("id");
  if (found == message.end()) return false;
  const bool same_id = (found->is_number_integer() && found->get<std::int64_t>() >= 0 &&
                        static_cast<std::uint64_t>(found->get<std::int64_t>()) == id) ||
                       (found->is_number_unsigned() && found->get<std::uint64_t>() == id);
  return same_id && (message.contains("result") || message.contains("error"));
}

bool is_server_request(const Json& message) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  auto id = message.find("id");
  return method != message.end() && method->is_string() && id != message.end() && !id->is_null();
}

namespace {
std::atomic<std::uint64_t> list_changes_announced{0};
}  // namespace

std::uint64_t mcp_list_changes_announced() { return list_changes_announced.load(); }

std::vector<std::string_view> mcp_lists_changed_by(const Json& message) {
  if (!message.is_object() || message.contains("id")) return {};
  const std::string method = string_member(message, "method");
  if (method == "notifications/tools/list_changed") return {"tools/list"};
  if (method == "notifications/resources/list_changed") return {"resources/list", "resources/templates/list"};
  return {};
}

// ---- abort signal ----

void McpAbortSignal::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

bool McpAbortSignal::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void McpAbortSignal::cancel_request(std::string reason) {
  std::lock_guard lock(mutex_);
  cancel_reason_ = std::move(reason);
}

std::optional<std::string> McpAbortSignal::take_cancel_request() {
  std::lock_guard lock(mutex_);
  return std::exchange(cancel_reason_, std::nullopt);
}

McpAbortSignal::~McpAbortSignal() {
  if (stat_fd_ >= 0) ::close(stat_fd_);
}

void McpAbortSignal::attach_child(pid_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
  if (stat_fd_ >= 0) ::close(stat_fd_);
  // Opened once while the child is ours and unreaped, then read again for every look.
  // The main thread's own file: it tells the same state, without the sums over every
  // thread of the process that the process's file adds up for each read.
  const std::string id = std::to_string(pid);
  stat_fd_ = pid > 0 ? ::open(("/proc/" + id + "/task/" + id + "/stat").c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (aborted_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

void McpAbortSignal::detach_child() {
  std::lock_guard lock(mutex_);
  pid_ = -1;
  if (stat_fd_ >= 0) ::close(stat_fd_);
  stat_fd_ = -1;
}

std::optional<std::string> McpAbortSignal::child_exit() const {
  std::lock_guard lock(mutex_);
  if (exit_ || pid_ <= 0 || aborted_) return exit_;
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped: only the transport that owns it reaps it, after
  // detaching it here.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
    return std::nullopt;
  }
  if (info.si_code == CLD_EXITED) {
    exit_ = fmt::format("exited with status {}", info.si_status);
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    const char* name = ::strsignal(info.si_status);
    exit_ = fmt::format("was killed by signal {} ({})", info.si_status, name != nullptr ? name : "unknown");
  } else {
    return std::nullopt;
  }
  return exit_;
}

bool McpAbortSignal::main_thread_ended_locked() const {
  if (stat_fd_ < 0) return false;
  // The state comes right after the name, which is at most 15 bytes long.
  char buffer[256];
  const ssize_t count = ::pread(stat_fd_, buffer, sizeof buffer, 0);
  if (count <= 0) return false;
  const std::string_view text(buffer, static_cast<std::size_t>(count));
  // "pid (name) state ...": the name may hold spaces and parentheses.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

bool McpAbortSignal::child_exiting() const {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return false;
  return main_thread_ended_locked();
}

bool McpAbortSignal::child_running() const {
  std::lock_guard lock(mutex_);
  // A process ends only after its main thread: while that runs, nothing else is asked.
  return pid_ > 0 && stat_fd_ >= 0 && !aborted_ && !exit_ && !main_thread_ended_locked();
}

void McpAbortSignal::set_call_limit(CallLimit limit) {
  std::lock_guard lock(mutex_);
  limit.paused_ms_at_start = paused_ms_locked();
  call_limit_ = std::move(limit);
  limit_reason_.reset();
}

std::int64_t McpAbortSignal::paused_ms_locked() const {
  return paused_before_ + (forms_waiting_ > 0 ? monotonic_ms() - paused_since_ : 0);
}

std::int64_t McpAbortSignal::deadline_locked() const {
  return call_limit_->deadline_ms + (paused_ms_locked() - call_limit_->paused_ms_at_start);
}

void McpAbortSignal::set_pauses_for_user(bool pauses) {
  std::lock_guard lock(mutex_);
  pauses_for_user_ = pauses;
}

std::int64_t McpAbortSignal::paused_ms() const {
  std::lock_guard lock(mutex_);
  return paused_ms_locked();
}

std::optional<std::string> McpAbortSignal::clear_call_limit() {
  std::lock_guard lock(mutex_);
  call_limit_.reset();
  return std::exchange(limit_reason_, std::nullopt);
}

std::optional<std::string> McpAbortSignal::call_limit_reached() {
  std::lock_guard lock(mutex_);
  if (!call_limit_ || limit_reason_) return limit_reason_;
  if ((call_limit_->stop && call_limit_->stop->stop_requested()) || base::process_stop_flag().stop_requested()) {
    limit_reason_ = fmt::format("MCP call `{}` was cancelled", call_limit_->method);
  } else if (forms_waiting_ == 0 && monotonic_ms() >= deadline_locked()) {
    limit_reason_ = fmt::format("MCP call `{}` timed out after {}ms", call_limit_->method, call_limit_->limit_ms);
  }
  return limit_reason_;
}

bool McpAbortSignal::call_limit_fired() const {
  std::lock_guard lock(mutex_);
  return limit_reason_.has_value();
}

int McpAbortSignal::wait_slice_ms(int slice) const {
  std::lock_guard lock(mutex_);
  if (!call_limit_ || forms_waiting_ > 0) return slice;
  const std::int64_t left = deadline_locked() - monotonic_ms();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, slice));
}

void McpAbortSignal::set_server_request_handler(McpServerRequestHandler handler) {
  std::lock_guard lock(mutex_);
  server_request_handler_ = std::move(handler);
}

Json McpAbortSignal::serve_server_request(std::string_view method, const Json& params,
                                          const std::function<bool()>& stopped) {
  if (method == "ping") return Json{{"result", Json::object()}};
  McpServerRequestHandler handler;
  McpCallWait call;
  bool pauses = false;
  {
    std::lock_guard lock(mutex_);
    handler = server_request_handler_;
    // A form the user fills in stops the call's clock while it waits, where the server
    // wants that; otherwise the form waits no longer than the call does.
    pauses = pauses_for_user_ && method == "elicitation/create";
    if (pauses && forms_waiting_++ == 0) paused_since_ = monotonic_ms();
    if (!pauses && call_limit_) call.limit_ends_at_ms = deadline_locked();
  }
  struct Resume {
    McpAbortSignal& signal;
    bool pauses;
    ~Resume() {
      if (!pauses) return;
      std::lock_guard lock(signal.mutex_);
      if (--signal.forms_waiting_ == 0) signal.paused_before_ += monotonic_ms() - signal.paused_since_;
    }
  } resume{*this, pauses};
  if (!handler) return mcp_method_not_found(method);
  call.given_up = [this, &stopped] {
    if (stopped && stopped()) return true;
    std::lock_guard lock(mutex_);
    return aborted_ || cancel_reason_.has_value() || limit_reason_.has_value() ||
           (call_limit_ && forms_waiting_ == 0 && monotonic_ms() >= deadline_locked());
  };
  return handler(method, params, call);
}

Json McpAbortSignal::answer_server_request(const Json& request, const std::function<bool()>& stopped) {
  Json answer = serve_server_request(request.at("method").get_ref<const std::string&>(),
                                     request.value("params", Json::object()), stopped);
  answer["id"] = request.at("id");
  answer["jsonrpc"] = "2.0";
  return answer;
}

// ---- helpers ----

Json mcp_client_info() { return Json{{"name", "Vantor"}, {"version", "0.1.0"}}; }

Json initialize_params(bool declares_roots) {
  return Json{{"capabilities", mcp_client_capabilities(declares_roots)},
              {"clientInfo", mcp_client_info()},
              {"protocolVersion", kMcpHandshakeRevisions.front()}};
}

Json with_request_meta(Json params) {
  if (!params.is_object()) params = Json::object();
  Json& meta = params["_meta"];
  if (!meta.is_object()) meta = Json::object();
  meta["io.modelcontextprotocol/protocolVersion"] = kMcpStatelessRevision;
  meta["io.modelcontextprotocol/clientInfo"] = mcp_client_info();
  meta["io.modelcontextprotocol/clientCapabilities"] = mcp_client_capabilities();
  return params;
}

Result<std::optional<std::string>> mcp_discovered_revision(const Json& answer) {
  const Json* versions = json_member(json_member(&answer, "result"), "supportedVersions");
  if (versions == nullptr) {
    const Json* error = json_member(&answer, "error");
    const Json* code = json_member(error, "code");
    // Only the refusal that names the revisions the server does speak tells anything.
    if (code != nullptr && code->is_number_integer() && code->get<std::int64_t>() == -32022) {
      versions = json_member(json_member(error, "data"), "supported");
    }
  }
  if (versions == nullptr || !versions->is_array() || versions->empty()) return std::optional<std::string>();
  std::vector<std::string> named;
  bool handshake = false;
  for (const Json& version : *versions) {
    if (!version.is_string()) continue;
    const std::string& text = version.get_ref<const std::string&>();
    if (text == kMcpStatelessRevision) return std::optional<std::string>(text);
    handshake = handshake || std::ranges::find(kMcpHandshakeRevisions, text) != kMcpHandshakeRevisions.end();
    named.push_back(text_snippet(text, 40));
  }
  if (handshake || named.empty()) return std::optional<std::string>();
  if (named.size() > 5) named.resize(5);
  return fail(fmt::format(
      "MCP server speaks only protocol revision {}, which this program does not speak (it speaks {}, {})",
      fmt::join(named, ", "), kMcpStatelessRevision, fmt::join(kMcpHandshakeRevisions, ", ")));
}

std::string mcp_header_value(std::string_view text) {
  const bool plain = std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; }) &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return std::string(text);
  return "=?base64?" + encode_base64(text) + "?=";
}

Result<std::vector<std::pair<std::string, std::string>>> mcp_tool_param_headers(const Json& tool) {
  std::vector<std::pair<std::string, std::string>> headers;
  const Json* properties = json_member(json_member(&tool, "inputSchema"), "properties");
  if (properties == nullptr || !properties->is_object()) return headers;
  // A header name is an HTTP token: letters, digits and a few marks, nothing else.
  const auto is_token = [](std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
  };
  for (const auto& [argument, schema] : properties->items()) {
    const Json* header = json_member(&schema, "x-mcp-header");
    if (header == nullptr) continue;
    if (!header->is_string() || !is_token(header->get_ref<const std::string&>())) {
      return fail(fmt::format("its argument `{}` names an invalid header ({})", argument,
                              text_snippet(dump_compact(*header), 60)));
    }
    const Json* type = json_member(&schema, "type");
    if (type == nullptr || !type->is_string() ||
        (*type != "string" && *type != "integer" && *type != "boolean")) {
      return fail(fmt::format("its argument `{}` is mirrored into a header but is not a string, integer or boolean",
                              argument));
    }
    const std::string& name = header->get_ref<const std::string&>();
    for (const auto& [other, taken] : headers) {
      if (equals_ignore_ascii_case(taken, name)) {
        return fail(fmt::format("its arguments `{}` and `{}` name the same header `{}`", other, argument, name));
      }
    }
    headers.emplace_back(argument, name);
  }
  return headers;
}

Result<std::optional<std::string>> mcp_negotiated_revision(const Json& initialize_reply) {
  const Json* result = json_member(&initialize_reply, "result");
  if (result == nullptr || !result->is_object()) {
    // An error, or no result at all (a program that is no MCP server, echoing what it
    // reads): nothing was agreed, so the connection must not count as made.
    const Json* error = json_member(&initialize_reply, "error");
    const Json* message = json_member(error, "message");
    return fail(fmt::format("the server did not answer the handshake as an MCP server ({})",
                            message != nullptr && message->is_string()
                                ? text_snippet(message->get_ref<const std::string&>(), 200)
                                : std::string(error != nullptr ? "an error without a message" : "no result")));
  }
  const Json* chosen = json_member(result, "protocolVersion");
  if (chosen == nullptr) return std::optional<std::string>(std::string(kMcpHandshakeRevisions.back()));
  if (chosen->is_string()) {
    const std::string& revision = chosen->get_ref<const std::string&>();
    for (std::string_view spoken : kMcpHandshakeRevisions) {
      if (revision == spoken) return std::optional<std::string>(revision);
    }
  }
  return fail(fmt::format("MCP server chose protocol revision {}, which this program does not speak (it speaks {})",
                          text_snippet(chosen->is_string() ? chosen->get_ref<const std::string&>() : dump_compact(*chosen), 40),
                          fmt::join(kMcpHandshakeRevisions, ", ")));
}

std::map<std::string, std::string> mcp_server_env(const runtime_records::McpServerRecord& record) {
  return record.env.value_or(std::map<std::string, std::string>{});
}

std::optional<std::string> mcp_bearer_token_from_env(const runtime_records::McpServerRecord& record) {
  if (!record.oauth) return std::nullopt;
  const Json* name = json_member(json_member(&*record.oauth, "vantor"), "bearerTokenEnvVar");
  if (name == nullptr) name = json_member(&*record.oauth, "bearerTokenEnvVar");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const std::string variable(trim_text(name->get_ref<const std::string&>()));
  if (variable.empty()) return std::nullopt;
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  std::string token(trim_text(value));
  if (token.empty()) return std::nullopt;
  return token;
}

McpSseStream parse_mcp_sse_stream(std::string_view text) {
  McpSseStream stream;
  std::string data;
  bool has_data = false;
  // The id an event names counts only once the event is complete (its blank line read):
  // a stream cut inside an event is resumed from the event before it, which the server
  // then sends again whole.
  std::optional<std::string> event_id;
  auto dispatch = [&] {
    if (event_id) stream.last_event_id = std::move(event_id);
    event_id.reset();
    if (has_data) {
      if (auto parsed = parse_server_message(data)) stream.messages.push_back(std::move(*parsed));
    }
    data.clear();
    has_data = false;
  };
  // A field's value starts after its colon and one optional space.
  const auto field_value = [](std::string_view line, std::size_t name_size) {
    std::string_view value = line.substr(name_size);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
  };
  // A line ends at CR LF, LF or a lone CR; the text's last line may have no end.
  const auto read_line = [&](std::string_view line) {
    if (line.empty()) {
      dispatch();
      return true;
    }
    if (line.starts_with("data:")) {
      if (has_data) data += '\n';
      data += field_value(line, 5);
      has_data = true;
    } else if (line.starts_with("id:")) {
      // An id holding NUL is ignored, as event sources do.
      if (const std::string_view id = field_value(line, 3); id.find('\0') == std::string_view::npos) {
        event_id = std::string(id);
      }
    } else if (line.starts_with("retry:")) {
      const std::string_view delay = field_value(line, 6);
      if (!delay.empty() && delay.size() <= 9 && std::ranges::all_of(delay, [](char c) { return c >= '0' && c <= '9'; })) {
        stream.retry_ms = std::stoi(std::string(delay));
      }
    }
    return true;
  };
  bool after_cr = false;
  // Lines after the last blank one belong to an event the stream never finished: they
  // are dropped, its id with them.
  llm_transport::take_sse_lines(text, after_cr, read_line);
  return stream;
}

std::vector<Json> parse_mcp_sse_messages(std::string_view text) { return parse_mcp_sse_stream(text).messages; }

Result<void> write_stdio_message(platform::process::ChildProcess& child, const Json& message) {
  std::string line = dump_compact(message);
  line += '\n';
  return child.write_stdin(line);
}

// ---- stdio ----

StdioMcpTransport::StdioMcpTransport(platform::process::ChildProcess child,
                                     std::shared_ptr<McpAbortSignal> abort)
    : child_(std::move(child)),
      abort_(abort ? std::move(abort) : std::make_shared<McpAbortSignal>()),
      stop_stderr_(std::make_shared<std::atomic<bool>>(false)) {
  abort_->attach_child(child_->pid());
  // Writes never block: a server that stops reading is waited for within the call's limit.
  if (const int fd = child_->stdin_fd(); fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  stderr_forwarder_ = std::thread(forward_child_stderr, child_->stderr_fd(), stop_stderr_);
}

StdioMcpTransport::~StdioMcpTransport() {
  // The orderly end of a stdio server: its input closes and it may finish reading what
  // it was sent (a cancellation notice) before its group is killed.
  if (!abort_->aborted() && !write_failed_) {
    child_->close_stdin();
    // Looked at without reaping, so the id stays reserved while the signal may use it.
    for (int waited = 0; waited < kExitGraceMs && !abort_->child_exit() && !abort_->aborted(); waited += 10) {
      ::poll(nullptr, 0, 10);
    }
  }
  abort_->detach_child();
  child_->kill_group(SIGKILL);
  stop_stderr_->store(true);
  if (stderr_forwarder_.joinable()) stderr_forwarder_.join();
  child_.reset();  // reaps the child and closes the pipes
}

pid_t StdioMcpTransport::pid() const { return child_->pid(); }

Result<void> StdioMcpTransport::fill_buffer() {
  const int fd = child_->stdout_fd();
  while (true) {
    if (abort_->aborted()) return fail("MCP stdio call was stopped");
    if (auto reason = abort_->take_cancel_request()) {
      if (auto told = cancel_waiting_request(*reason); !told) return told;
      return fail("MCP stdio call was cancelled: " + *reason);
    }
    if (auto reason = abort_->call_limit_reached()) {
      if (auto told = cancel_waiting_request(*reason); !told) return told;
      return fail(std::move(*reason));
    }
    if (output_ended_ || fd < 0) return fail(std::string(kNoFramedResponse));
    if (read_deadline_ms_ && monotonic_ms() >= *read_deadline_ms_) return fail("MCP stdio server gave no answer in time");
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, abort_->wait_slice_ms(kReadSliceMs));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("reading MCP stdio server output: {}", std::strerror(errno)));
    }
    if (ready == 0) continue;
    char chunk[8192];
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(count));
      return {};
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(fmt::format("reading MCP stdio server output: {}", std::strerror(errno)));
    output_ended_ = true;
  }
}

Result<std::string> StdioMcpTransport::read_line() {
  std::size_t scanned = 0;
  while (true) {
    if (auto newline = buffer_.find('\n', scanned); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    scanned = buffer_.size();
    if (buffer_.size() > max_message_bytes_) {
      // The rest of the line is still on its way; the stream cannot be read any more.
      unusable_ = true;
      buffer_.clear();
      buffer_.shrink_to_fit();
      return fail(fmt::format("MCP stdio message exceeds {} bytes", max_message_bytes_));
    }
    if (auto filled = fill_buffer(); !filled) {
      if (output_ended_ && !buffer_.empty()) return std::exchange(buffer_, std::string());
      return fail(std::move(filled.error()));
    }
  }
}

Result<std::string> StdioMcpTransport::read_exact(std::size_t count) {
  while (buffer_.size() < count) {
    if (auto filled = fill_buffer(); !filled) {
      if (output_ended_) return fail("MCP stdio server output ended inside a message body");
      return fail(std::move(filled.error()));
    }
  }
  std::string body = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return body;
}

Result<Json> StdioMcpTransport::read_message() {
  while (true) {
    auto line = read_line();
    if (!line) return fail(std::move(line.error()));
    std::string_view text = trim_text(*line);
    if (text.empty()) continue;
    if (starts_with_ignore_ascii_case(text, "Content-Length:")) {
      // A header that cannot be read leaves its body in the stream, to be taken for
      // the next message.
      auto length = parse_content_length(text.substr(15));
      if (!length) {
        unusable_ = true;
        return fail(std::move(length.error()));
      }
      // The rest of the header block, up to the empty line.
      while (true) {
        auto header = read_line();
        if (!header) return fail(std::move(header.error()));
        std::string_view header_text = trim_text(*header);
        if (header_text.empty()) break;
        if (starts_with_ignore_ascii_case(header_text, "Content-Length:")) {
          length = parse_content_length(header_text.substr(15));
          if (!length) {
            unusable_ = true;
            return fail(std::move(length.error()));
          }
        }
      }
      if (*length == 0) return fail(std::string(kNoFramedResponse));
      if (*length > max_message_bytes_) {
        unusable_ = true;
        return fail(fmt::format("MCP stdio message of {} bytes exceeds the limit of {} bytes", *length,
                                max_message_bytes_));
      }
      auto body = read_exact(static_cast<std::size_t>(*length));
      if (!body) return fail(std::move(body.error()));
      return parse_server_message(*body);
    }
    if (text.front() == '{' || text.front() == '[') {
      if (auto parsed = parse_server_message(text)) return parsed;
    }
    // Anything else is stray output (a log line, a banner) and is passed over.
  }
}

Result<void> StdioMcpTransport::answer_server_request(const Json& request) {
  return write_message(abort_->answer_server_request(request));
}

Result<void> StdioMcpTransport::write_message(const Json& message) {
  std::string line = dump_compact(message);
  line += '\n';
  return write_line(line);
}

Result<void> StdioMcpTransport::write_line(std::string_view line) {
  std::string_view data = line;
  const int fd = child_->stdin_fd();
  while (!data.empty()) {
    if (fd < 0) return fail("standard input is closed");
    const ssize_t count = ::write(fd, data.data(), data.size());
    if (count > 0) {
      data.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The pipe is full: the server is not reading. A line cut short leaves the stream
      // unusable, so giving up here ends the session.
      if (abort_->aborted()) return fail("MCP stdio call was stopped");
      if (auto reason = abort_->call_limit_reached()) return fail(std::move(*reason));
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, abort_->wait_slice_ms(kReadSliceMs));
      continue;
    }
    return fail(fmt::format("write to child: {}", std::strerror(errno)));
  }
  return {};
}

std::string StdioMcpTransport::after_exit(std::string error) {
  // A child whose pipes closed is normally ending: its exit is waited for a moment so
  // the caller can say how it ended. One that runs with its pipes open is not waited for.
  if (abort_->aborted() || abort_->call_limit_fired() || !(output_ended_ || write_failed_)) return error;
  for (int waited = 0; waited < 1000 && !abort_->child_exit(); waited += 10) ::poll(nullptr, 0, 10);
  return error;
}

Result<void> StdioMcpTransport::cancel_waiting_request(const std::string& reason) {
  // The start-up handshake is never cancelled by notice; the caller gives up on it.
  if (!waiting_id_ || waiting_method_ == "initialize") return {};
  const Json notice = {{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"reason", reason}, {"requestId", *waiting_id_}}}};
  if (auto written = write_message(notice); !written) {
    write_failed_ = true;
    return fail(std::move(written.error()));
  }
  return {};
}

Result<Json> StdioMcpTransport::call_request(std::string_view method, const Json& params) {
  const std::uint64_t id = next_id_++;
  // A cancel meant for an earlier call that ended before it was seen does not reach this one.
  (void)abort_->take_cancel_request();
  waiting_id_ = id;
  waiting_method_ = std::string(method);
  struct WaitEnd {
    std::optional<std::uint64_t>& waiting;
    ~WaitEnd() { waiting.reset(); }
  } wait_end{waiting_id_};
  std::string line = revision_ == kMcpStatelessRevision ? jsonrpc_request_text(id, method, with_request_meta(params))
                                                        : jsonrpc_request_text(id, method, params);
  line += '\n';
  if (auto written = write_line(line); !written) {
    write_failed_ = true;
    return fail(after_exit(written.error().message()));
  }
  while (true) {
    auto message = read_message();
    if (!message) return fail(after_exit(message.error().message()));
    // A batch is looked through element by element; a single message is its own batch.
    Json* begin = &*message;
    Json* end = begin + 1;
    if (message->is_array()) {
      auto& items = message->get_ref<Json::array_t&>();
      begin = items.data();
      end = begin + items.size();
    }
    for (Json& item : std::span(begin, end)) {
      if (is_reply_to(item, id)) return std::move(item);
      // The discovery answered after all, before the handshake: it settles the revision
      // when it is one, and the handshake's reply, when it comes, is passed over.
      if (unanswered_discovery_id_ && is_reply_to(item, *unanswered_discovery_id_)) {
        unanswered_discovery_id_.reset();
        if (auto revision = mcp_discovered_revision(item); revision && *revision && item.contains("result")) {
          revision_ = **revision;
          late_discovery_ = discovered_reply(std::move(item), **revision);
          return *late_discovery_;
        }
        continue;
      }
      if (is_server_request(item)) {
        if (auto answered = answer_server_request(item); !answered) {
          write_failed_ = true;
          return fail(after_exit(answered.error().message()));
        }
      }
      // Notifications and replies to other ids are passed over.
    }
  }
}

Result<void> StdioMcpTransport::ensure_handshake() {
  if (initialize_reply_) return {};
  auto reply = ensure_initialized();
  if (!reply) return fail(std::move(reply.error()));
  return {};
}

Result<std::optional<Json>> StdioMcpTransport::discover() {
  read_deadline_ms_ = monotonic_ms() + discovery_wait_ms_;
  revision_ = std::string(kMcpStatelessRevision);
  max_message_bytes_ = kMaxMcpDiscoveryBytes;
  const std::uint64_t id = next_id_;
  auto reply = call_request("server/discover", Json::object());
  max_message_bytes_ = kMaxMcpStdioMessageBytes;
  read_deadline_ms_.reset();
  revision_.reset();
  // A server that only kept quiet is met by the handshake next (which still takes the
  // discovery, should it come first); one whose stream ended or cannot be read any more,
  // or a stop, ends the start here.
  if (!reply) {
    if (unusable_ || abort_->aborted() || write_failed_ || output_ended_) return fail(std::move(reply.error()));
    unanswered_discovery_id_ = id;
    return std::optional<Json>();
  }
  auto revision = mcp_discovered_revision(*reply);
  if (!revision) return fail(std::move(revision.error()));
  if (!*revision) return std::optional<Json>();
  revision_ = std::move(*revision);
  return std::optional<Json>(discovered_reply(std::move(*reply), *revision_));
}

Result<Json> StdioMcpTransport::ensure_initialized() {
  if (initialize_reply_) return *initialize_reply_;
  auto discovered = discover();
  if (!discovered) return fail(std::move(discovered.error()));
  if (*discovered) {
    initialize_reply_ = std::move(**discovered);
    return *initialize_reply_;
  }
  auto reply = call_request("initialize", initialize_params(declares_roots_));
  unanswered_discovery_id_.reset();
  if (!reply) return reply;
  if (late_discovery_) {
    // The server speaks the stateless revision after all: there is no session to open.
    initialize_reply_ = std::exchange(late_discovery_, std::nullopt);
    return *initialize_reply_;
  }
  auto revision = mcp_negotiated_revision(*reply);
  if (!revision) return fail(std::move(revision.error()));
  revision_ = std::move(*revision);
  const Json notification = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}};
  if (auto written = write_message(notification); !written) {
    write_failed_ = true;
    return fail(after_exit(written.error().message()));
  }
  initialize_reply_ = *reply;
  return reply;
}

Result<void> StdioMcpTransport::notify(std::string_view method) {
  if (auto initialized = ensure_handshake(); !initialized) return fail(std::move(initialized.error()));
  if (revision_ == kMcpStatelessRevision) return {};
  if (auto written = write_message(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}});
      !written) {
    write_failed_ = true;
    return fail(after_exit(written.error().message()));
  }
  // Nothing reads a stdio server's output between calls: the ping's wait is where its
  // request in answer to the notice is read and answered.
  auto pinged = call_request("ping", Json::object());
  if (!pinged) return fail(std::move(pinged.error()));
  return {};
}

// ---- HTTP ----

StatelessMcpTransport::StatelessMcpTransport(runtime_records::McpServerRecord record,
                                             std::shared_ptr<McpAbortSignal> abort)
    : record_(std::move(record)), abort_(abort ? std::move(abort) : std::make_shared<McpAbortSignal>()) {}

StatelessMcpTransport::~StatelessMcpTransport() {
  stop_listening();
  end_session();
}

bool StatelessMcpTransport::take_list_changed(std::string_view method) {
  if (!listening_) return false;
  std::lock_guard lock(listening_->mutex);
  auto found = std::ranges::find(listening_->changed, method);
  if (found == listening_->changed.end()) return false;
  listening_->changed.erase(found);
  return true;
}

void StatelessMcpTransport::stop_listening() {
  if (listening_) listening_->stop = true;
  if (listener_.joinable()) listener_.join();
  listening_.reset();
}

void StatelessMcpTransport::end_session() {
  if (!session_id_ || abort_->aborted() || !record_.url) return;
  http_utils::curl::ExchangeRequest request;
  request.method = "DELETE";
  request.url = *record_.url;
  request.headers = session_headers("DELETE");
  // A server that does not answer is not waited for long: the session ends here anyway.
  request.connect_timeout_secs = 2;
  request.max_time_secs = 5;
  request.keep_going = [this] { return !abort_->aborted(); };
  (void)http_utils::curl::perform_exchange(request);
  session_id_.reset();
}

void StatelessMcpTransport::start_listening(const Json& capabilities) {
  stop_listening();
  // The token's headers are made for each request the listener sends: a proof is good
  // for one request only.
  std::vector<std::string> headers = protocol_headers();
  std::optional<std::string> body;
  if (revision_ == kMcpStatelessRevision) {
    // Only the lists the server says can change are asked for.
    Json wanted = Json::object();
    for (const auto& [list, filter] : {std::pair{"tools", "toolsListChanged"}, {"resources", "resourcesListChanged"}}) {
      const Json* changes = json_member(json_member(&capabilities, list), "listChanged");
      if (changes != nullptr && changes->is_boolean() && changes->get<bool>()) wanted[filter] = true;
    }
    if (wanted.empty()) return;
    const std::uint64_t id = next_id_++;
    const Json params = with_request_meta(Json{{"notifications", std::move(wanted)}});
    body = jsonrpc_request_text(id, "subscriptions/listen", params);
    for (std::string& header : request_headers("subscriptions/listen", params)) headers.push_back(std::move(header));
    headers.push_back("Content-Type: application/json");
    headers.push_back("Accept: application/json, text/event-stream");
  } else if (revision_ && *revision_ >= "2025-03-26") {
    headers.push_back("Accept: text/event-stream");
  } else {
    return;  // the oldest revision's servers have no stream of their own
  }
  auto state = std::make_shared<Listening>();
  listening_ = state;
  listener_ = std::thread([state, headers = std::move(headers), body = std::move(body), url = *record_.url,
                           record = record_, abort = abort_] {
    constexpr int kFirstDelayMs = 1000;
    constexpr int kLongestDelayMs = 30000;
    int delay_ms = kFirstDelayMs;
    std::optional<std::string> last_event_id;
    const auto stopped = [&] { return state->stop.load() || abort->aborted(); };
    // A request the server sends on the stream is answered by a POST of its own.
    const auto answer = [&](const Json& request) {
      const std::string text = dump_compact(abort->answer_server_request(request, stopped));
      http_utils::curl::ExchangeRequest reply;
      reply.method = "POST";
      reply.url = url;
      reply.headers = oauth::authorization_headers(record, "POST", url);
      for (const std::string& header : headers) {
        if (!starts_with_ignore_ascii_case(header, "Accept:")) reply.headers.push_back(header);
      }
      reply.headers.push_back("Content-Type: application/json");
      reply.headers.push_back("Accept: application/json, text/event-stream");
      reply.body = &text;
      reply.max_time_secs = 30;
      reply.keep_going = [&] { return !stopped(); };
      (void)http_utils::curl::perform_exchange(reply);
    };
    while (!stopped()) {
      http_utils::curl::ExchangeRequest request;
      request.method = body ? "POST" : "GET";
      request.url = url;
      request.headers = oauth::authorization_headers(record, request.method, url);
      request.headers.insert(request.headers.end(), headers.begin(), headers.end());
      if (body) request.body = &*body;
      if (!body && last_event_id && is_valid_session_id(*last_event_id)) {
        request.headers.push_back("Last-Event-ID: " + *last_event_id);
      }
      std::string pending;
      bool heard = false;
      request.on_body_chunk = [&](std::string_view chunk) {
        if (stopped()) return false;
        pending.append(chunk);
        if (pending.size() > kMaxMcpStdioMessageBytes) return false;
        // Whole events only: up to the last blank line.
        std::size_t end = 0;
        for (std::string_view blank : {"\n\n", "\r\r", "\r\n\r\n"}) {
          if (auto at = pending.rfind(blank); at != std::string::npos) end = std::max(end, at + blank.size());
        }
        if (end == 0) return true;
        McpSseStream events = parse_mcp_sse_stream(std::string_view(pending).substr(0, end));
        pending.erase(0, end);
        if (events.last_event_id) last_event_id = std::move(events.last_event_id);
        if (events.retry_ms) delay_ms = std::clamp(*events.retry_ms, 0, kLongestDelayMs);
        for (const Json& message : events.messages) {
          heard = true;
          if (auto lists = mcp_lists_changed_by(message); !lists.empty()) {
            std::lock_guard lock(state->mutex);
            for (std::string_view list : lists) {
              if (std::ranges::find(state->changed, list) == state->changed.end()) state->changed.emplace_back(list);
            }
            ++list_changes_announced;
          } else if (is_server_request(message)) {
            answer(message);
          }
        }
        return true;
      };
      request.keep_going = [&] { return !stopped(); };
      http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
      if (stopped()) return;
      // No stream is offered, the session is gone, access is refused, or the server
      // answered the listening with a plain reply (it does not offer it): nothing to
      // open again.
      const auto type = ascii_lower(response_header(result.headers, "Content-Type").value_or(""));
      if (result.status == 401 || result.status == 403 || result.status == 404 || result.status == 405 ||
          (result.status >= 200 && result.status < 300 && !type.starts_with("text/event-stream"))) {
        return;
      }
      // A stream that carried messages is opened again at once (after any delay it asked
      // for); one that failed waits longer each time.
      const int wait_ms = heard ? delay_ms : std::min(delay_ms * 2, kLongestDelayMs);
      delay_ms = heard ? delay_ms : wait_ms;
      for (const std::int64_t wake = monotonic_ms() + wait_ms; !stopped() && monotonic_ms() < wake;) {
        ::poll(nullptr, 0, 50);
      }
    }
  });
}

std::string mcp_http_error_detail(std::string_view body) {
  const std::string_view trimmed = trim_text(body);
  if (trimmed.empty()) return {};
  if (auto parsed = parse_json(trimmed); parsed && parsed->is_object()) {
    if (auto error = parsed->find("error"); error != parsed->end()) {
      if (error->is_object()) {
        if (auto message = error->find("message"); message != error->end() && message->is_string()) {
          return text_snippet(message->get_ref<const std::string&>(), 300);
        }
      } else if (error->is_string()) {
        return text_snippet(error->get_ref<const std::string&>(), 300);
      }
    }
  }
  return text_snippet(trimmed, 300);
}

Result<Json> StatelessMcpTransport::call(std::string_view method, Json params) {
  if (record_.transport != "streamable-http") return fail("不支持的 transport: " + record_.transport);
  if (!record_.url || trim_text(*record_.url).empty()) return fail("缺少 MCP URL");
  if (method == "initialize") return initialize();
  // A handshake that failed earlier is tried again before the call.
  if (!initialized_) {
    if (auto opened = initialize(); !opened) return fail(std::move(opened.error()));
  }
  if (revision_ == kMcpStatelessRevision && method == "tools/call") {
    const std::string name = string_member(params, "name");
    if (auto left_out = left_out_tools_.find(name); left_out != left_out_tools_.end()) {
      return fail(fmt::format("MCP tool `{}` cannot be called: {}", name, left_out->second));
    }
  }
  auto reply = request(method, params);
  if (reply && method == "tools/list" && revision_ == kMcpStatelessRevision) take_tool_listing(*reply);
  return reply;
}

Result<Json> StatelessMcpTransport::initialize() {
  if (record_.transport != "streamable-http") return fail("不支持的 transport: " + record_.transport);
  if (!record_.url || trim_text(*record_.url).empty()) return fail("缺少 MCP URL");
  // A new session starts without the old one's id.
  stop_listening();
  session_id_.reset();
  revision_.reset();
  initialized_ = false;
  tool_headers_.clear();
  left_out_tools_.clear();
  auto discovered = discover();
  if (!discovered) return fail(std::move(discovered.error()));
  if (*discovered) {
    initialized_ = true;
    if (const Json* capabilities = json_member(json_member(&**discovered, "result"), "capabilities")) {
      start_listening(*capabilities);
    }
    return std::move(**discovered);
  }
  return handshake();
}

Result<std::optional<Json>> StatelessMcpTransport::discover() {
  // A server that refuses the revision first asked for but names it among those it
  // speaks is asked once more. One that never answers is given up on in time for the
  // handshake.
  const auto wait_secs = static_cast<std::uint64_t>(discovery_wait_ms(record_) / 1000);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint64_t id = next_id_++;
    revision_ = std::string(kMcpStatelessRevision);
    const Json params = with_request_meta(Json::object());
    post_limit_secs_ = wait_secs;
    max_reply_bytes_ = kMaxMcpDiscoveryBytes;
    HttpAnswer answer = post("server/discover", jsonrpc_request_text(id, "server/discover", params), Json(id), params);
    max_reply_bytes_ = kMaxMcpStdioMessageBytes;
    post_limit_secs_ = 0;
    revision_.reset();
    if (abort_->aborted()) return fail("MCP HTTP call was stopped");
    // An older server refuses the method with an error or a status of its own (400,
    // 404, 405, ...); the handshake meets it next and says what went wrong, if anything.
    const Json* said = answer.reply ? &*answer.reply : (answer.refusal ? &*answer.refusal : nullptr);
    if (said == nullptr) return std::optional<Json>();
    auto revision = mcp_discovered_revision(*said);
    if (!revision) return fail(std::move(revision.error()));
    if (!*revision) return std::optional<Json>();
    if (answer.reply && answer.reply->contains("result")) {
      revision_ = std::move(*revision);
      return std::optional<Json>(discovered_reply(std::move(*answer.reply), *revision_));
    }
  }
  return std::optional<Json>();
}

Result<Json> StatelessMcpTransport::handshake(const std::optional<std::string>& asked) {
  stop_listening();
  session_id_.reset();
  revision_.reset();
  initialized_ = false;
  const std::uint64_t id = next_id_++;
  Json params = initialize_params(mcp_declares_roots(record_));
  if (asked) params["protocolVersion"] = *asked;
  HttpAnswer answer = post("initialize", jsonrpc_request_text(id, "initialize", params), Json(id));
  if (!answer.reply) return fail(std::move(answer.reply.error()));
  auto revision = mcp_negotiated_revision(*answer.reply);
  if (!revision) return fail(std::move(revision.error()));
  revision_ = std::move(*revision);
  const Json notification = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}};
  HttpAnswer noticed = post("notifications/initialized", dump_compact(notification), std::nullopt);
  if (!noticed.reply) return fail(std::move(noticed.reply.error()));
  initialized_ = true;
  const Json* capabilities = json_member(json_member(&*answer.reply, "result"), "capabilities");
  start_listening(capabilities != nullptr ? *capabilities : Json::object());
  return std::move(*answer.reply);
}

Result<void> StatelessMcpTransport::notify(std::string_view method) {
  if (!initialized_ || revision_ == kMcpStatelessRevision) return {};
  const Json notification = {{"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}};
  HttpAnswer told = post(method, dump_compact(notification), std::nullopt);
  if (!told.reply) return fail(std::move(told.reply.error()));
  return {};
}

Result<Json> StatelessMcpTransport::request(std::string_view method, const Json& params) {
  if (revision_ == kMcpStatelessRevision) {
    // No session to lose: every request stands on its own.
    const std::uint64_t id = next_id_++;
    const Json sent = with_request_meta(params);
    return std::move(post(method, jsonrpc_request_text(id, method, sent), Json(id), sent).reply);
  }
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t id = next_id_++;
    HttpAnswer answer = post(method, jsonrpc_request_text(id, method, params), Json(id));
    // The server lost the session (it restarted, or let the session expire): a new one
    // is opened and the request sent again, once.
    const bool session_lost =
        answer.status == 404 ||
        (answer.status == 400 && answer.sent_session && ascii_lower(answer.detail).find("session") != std::string::npos);
    if (!session_lost || attempt > 0 || abort_->aborted()) return std::move(answer.reply);
    // The new session is asked for the revision the old one spoke. A server that now
    // answers with another is spoken to in that one, and the session says so (the MCP
    // panel shows the change): the user is never switched without a word.
    const std::optional<std::string> spoken = revision_;
    auto opened = handshake(spoken);
    if (!opened) {
      return fail(fmt::format("{}; opening a new MCP session failed: {}", answer.reply.error(), opened.error()));
    }
    renewal_ = McpSessionRenewal{spoken.value_or(""), std::move(*opened)};
  }
}

void StatelessMcpTransport::take_tool_listing(Json& reply) {
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return;
  auto tools = result->find("tools");
  if (tools == result->end() || !tools->is_array()) return;
  Json kept = Json::array();
  for (Json& tool : *tools) {
    const std::string name = string_member(tool, "name");
    auto headers = mcp_tool_param_headers(tool);
    if (!headers) {
      // A tool whose headers cannot be written is left out; the others stay usable, and
      // a call of it says why.
      left_out_tools_[name] = headers.error().message();
      continue;
    }
    left_out_tools_.erase(name);
    if (headers->empty()) {
      tool_headers_.erase(name);
    } else {
      tool_headers_[name] = std::move(*headers);
    }
    kept.push_back(std::move(tool));
  }
  *tools = std::move(kept);
}

std::vector<std::string> StatelessMcpTransport::request_headers(std::string_view method, const Json& params) const {
  std::vector<std::string> headers;
  headers.push_back("Mcp-Method: " + mcp_header_value(method));
  const char* named = method == "tools/call" || method == "prompts/get" ? "name"
                      : method == "resources/read"                     ? "uri"
                                                                       : nullptr;
  if (named == nullptr) return headers;
  const Json* name = json_member(&params, named);
  if (name == nullptr || !name->is_string()) return headers;
  headers.push_back("Mcp-Name: " + mcp_header_value(name->get_ref<const std::string&>()));
  if (method != "tools/call") return headers;
  auto mirrored = tool_headers_.find(name->get_ref<const std::string&>());
  if (mirrored == tool_headers_.end()) return headers;
  const Json* arguments = json_member(&params, "arguments");
  for (const auto& [argument, header] : mirrored->second) {
    const Json* value = json_member(arguments, argument);
    // An argument left out or null sends no header.
    if (value == nullptr || value->is_null()) continue;
    std::string text;
    if (value->is_string()) {
      text = mcp_header_value(value->get_ref<const std::string&>());
    } else if (value->is_boolean()) {
      text = value->get<bool>() ? "true" : "false";
    } else if (value->is_number()) {
      text = dump_compact(*value);
    } else {
      continue;
    }
    headers.push_back("Mcp-Param-" + header + ": " + text);
  }
  return headers;
}

StatelessMcpTransport::HttpAnswer StatelessMcpTransport::post(std::string_view method, const std::string& body,
                                                              const std::optional<Json>& id, const Json& params) {
  HttpAnswer answer;
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = *record_.url;
  request.headers = {"Content-Type: application/json", "Accept: application/json, text/event-stream"};
  for (std::string& header : session_headers("POST")) request.headers.push_back(std::move(header));
  if (revision_ == kMcpStatelessRevision) {
    for (std::string& header : request_headers(method, params)) request.headers.push_back(std::move(header));
  }
  answer.sent_session = session_id_.has_value();
  request.body = &body;
  request.max_time_secs = post_limit_secs_;

  // An event-stream answer may stay open after the reply; reading stops at the reply.
  std::string received;
  std::optional<Json> streamed_reply;
  std::vector<Json> answered;  // ids of the server's requests on this stream already answered
  request.on_body_chunk = [&](std::string_view chunk) {
    if (abort_->aborted()) return false;
    received.append(chunk);
    if (received.size() > max_reply_bytes_) return false;
    std::string_view start = trim_text(received);
    if (id && !start.empty() && start.front() != '{' && start.front() != '[' &&
        (received.find("\n\n") != std::string::npos || received.find("\r\r") != std::string::npos)) {
      const std::vector<Json> messages = parse_mcp_sse_messages(received);
      streamed_reply = reply_among(messages, *id);
      if (streamed_reply) return false;
      // The server asks something of us before it can reply: the stream waits while
      // it is answered.
      answer_server_requests(messages, answered);
    }
    return true;
  };
  http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
  // A refusal for want of a sign-in: a token renewed on the spot sends the request once
  // more; what needs the person says so.
  if ((result.status == 401 || result.status == 403) && !streamed_reply && !after_refusal_) {
    const oauth::Refusal refusal = oauth::after_refusal(record_, result.status, result.headers);
    if (refusal.retry) {
      after_refusal_ = true;
      HttpAnswer again = post(method, body, id, params);
      after_refusal_ = false;
      return again;
    }
    if (!refusal.error.empty()) {
      answer.status = result.status;
      answer.reply = fail(refusal.error);
      return answer;
    }
  } else if (result.status == 401 && !streamed_reply) {
    if (std::string again = oauth::refused_again(record_, result.status, result.headers); !again.empty()) {
      answer.status = result.status;
      answer.reply = fail(std::move(again));
      return answer;
    }
  }
  answer.status = result.status;
  if (auto issued = response_header(result.headers, "Mcp-Session-Id"); issued && is_valid_session_id(*issued)) {
    session_id_ = *issued;
  }
  if (streamed_reply) {
    answer.reply = std::move(*streamed_reply);
    return answer;
  }
  if (abort_->aborted()) {
    answer.reply = fail("MCP HTTP call was stopped");
    return answer;
  }
  if (!result.ok()) {
    answer.reply = fail(result.error);
    return answer;
  }
  if (received.size() > max_reply_bytes_) {
    answer.reply = fail(fmt::format("MCP HTTP reply exceeds {} bytes", max_reply_bytes_));
    return answer;
  }
  // A refusal is an error, whatever its body says: a JSON-RPC error envelope in a 4xx
  // or 5xx answer is no reply to the request.
  if (result.status < 200 || result.status > 299) {
    const std::string detail = mcp_http_error_detail(received);
    answer.detail = detail;
    if (auto parsed = parse_json(trim_text(received)); parsed && parsed->is_object()) answer.refusal = std::move(*parsed);
    answer.reply = fail(detail.empty()
                            ? fmt::format("MCP server answered `{}` with HTTP {}", method, result.status)
                            : fmt::format("MCP server answered `{}` with HTTP {}: {}", method, result.status, detail));
    return answer;
  }
  if (!id || trim_text(received).empty()) {
    answer.reply = Json::object();
    return answer;
  }
  const auto content_type = ascii_lower(response_header(result.headers, "Content-Type").value_or(""));
  if (content_type.starts_with("text/event-stream")) {
    McpSseStream stream = parse_mcp_sse_stream(received);
    if (auto reply = reply_among(stream.messages, *id)) {
      answer.reply = std::move(*reply);
    } else if (stream.last_event_id) {
      // The server closed the stream before its reply but named where it stood: it
      // means the stream to be resumed, not the request to be given up.
      answer.reply = resume_stream(method, *id, std::move(stream));
    } else {
      answer.reply =
          fail(fmt::format("MCP server's event stream (HTTP {}) carried no reply to `{}`", result.status, method));
    }
    return answer;
  }
  auto parsed = parse_json(received);
  if (!parsed) {
    answer.reply = fail(fmt::format("MCP server answered HTTP {} with a body that is not JSON: {}", result.status,
                                    parsed.error()));
    return answer;
  }
  answer.reply = std::move(*parsed);
  return answer;
}

void StatelessMcpTransport::answer_server_requests(const std::vector<Json>& messages, std::vector<Json>& answered) {
  for (const Json& message : messages) {
    if (!is_server_request(message) || std::ranges::find(answered, message.at("id")) != answered.end()) continue;
    answered.push_back(message.at("id"));
    (void)post_mcp_answer(*record_.url, session_headers("POST"), abort_->answer_server_request(message));
  }
}

std::vector<std::string> StatelessMcpTransport::session_headers(std::string_view http_method) const {
  std::vector<std::string> headers = oauth::authorization_headers(record_, http_method, *record_.url);
  for (std::string& header : protocol_headers()) headers.push_back(std::move(header));
  return headers;
}

std::vector<std::string> StatelessMcpTransport::protocol_headers() const {
  std::vector<std::string> headers;
  if (session_id_) headers.push_back("Mcp-Session-Id: " + *session_id_);
  // From 2025-06-18 on, every request after the handshake names the revision it speaks.
  if (revision_ && *revision_ >= "2025-06-18") headers.push_back("MCP-Protocol-Version: " + *revision_);
  return headers;
}

Result<Json> StatelessMcpTransport::resume_stream(std::string_view method, const Json& id, McpSseStream ended) {
  // A server that keeps closing its streams with a newer event and no reply is followed
  // a few times, not for ever.
  constexpr int kMaxResumes = 5;
  constexpr int kDefaultRetryMs = 1000;
  constexpr int kLongestRetryMs = 30000;
  std::optional<std::string> last_event_id = std::move(ended.last_event_id);
  std::optional<int> retry_ms = ended.retry_ms;
  for (int resumed = 0; resumed < kMaxResumes && last_event_id; ++resumed) {
    // The delay the server asked for, slept in slices so a stop still ends the call.
    const std::int64_t wake_at = monotonic_ms() + std::clamp(retry_ms.value_or(kDefaultRetryMs), 0, kLongestRetryMs);
    for (std::int64_t now = monotonic_ms(); now < wake_at; now = monotonic_ms()) {
      if (abort_->aborted()) return fail("MCP HTTP call was stopped");
      ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(wake_at - now, 50)));
    }
    if (abort_->aborted()) return fail("MCP HTTP call was stopped");

    http_utils::curl::ExchangeRequest request;
    request.method = "GET";
    request.url = *record_.url;
    request.headers = {"Accept: text/event-stream"};
    for (std::string& header : session_headers("GET")) request.headers.push_back(std::move(header));
    if (is_valid_session_id(*last_event_id)) request.headers.push_back("Last-Event-ID: " + *last_event_id);
    std::string received;
    std::optional<Json> reply;
    std::vector<Json> answered;
    request.on_body_chunk = [&](std::string_view chunk) {
      if (abort_->aborted()) return false;
      received.append(chunk);
      if (received.size() > kMaxMcpStdioMessageBytes) return false;
      if (received.find("\n\n") != std::string::npos || received.find("\r\r") != std::string::npos) {
        const std::vector<Json> messages = parse_mcp_sse_messages(received);
        reply = reply_among(messages, id);
        if (reply) return false;
        answer_server_requests(messages, answered);
      }
      return true;
    };
    request.keep_going = [this] { return !abort_->aborted(); };
    http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
    if (reply) return std::move(*reply);
    if (abort_->aborted()) return fail("MCP HTTP call was stopped");
    if (!result.ok()) return fail(fmt::format("resuming the MCP server's event stream for `{}`: {}", method, result.error));
    if (result.status < 200 || result.status > 299) {
      return fail(fmt::format("MCP server answered the resumption of its event stream for `{}` with HTTP {}", method,
                              result.status));
    }
    McpSseStream stream = parse_mcp_sse_stream(received);
    if (auto found = reply_among(stream.messages, id)) return std::move(*found);
    // Only a stream that moved on is worth resuming again.
    if (stream.last_event_id == last_event_id) break;
    last_event_id = std::move(stream.last_event_id);
    if (stream.retry_ms) retry_ms = stream.retry_ms;
  }
  return fail(fmt::format("MCP server's event stream closed before its reply to `{}`, and resuming it brought none",
                          method));
}

// ---- managed ----

Result<ManagedMcpTransport> ManagedMcpTransport::connect(runtime_records::McpServerRecord record,
                                                         std::shared_ptr<McpAbortSignal> abort) {
  // Kept beside the transport, which answers what a server asks through it.
  if (!abort) abort = std::make_shared<McpAbortSignal>();
  auto connected = connect_with(std::move(record), abort);
  if (connected) connected->abort_ = std::move(abort);
  return connected;
}

Result<ManagedMcpTransport> ManagedMcpTransport::connect_with(runtime_records::McpServerRecord record,
                                                              std::shared_ptr<McpAbortSignal> abort) {
  if (record.transport == "streamable-http") {
    return ManagedMcpTransport(nullptr, std::make_unique<StatelessMcpTransport>(std::move(record), std::move(abort)));
  }
  if (record.transport == "sse") {
    if (!record.url || trim_text(*record.url).empty()) return fail("缺少 MCP URL");
    auto token = mcp_bearer_token_from_env(record);
    auto sse = std::make_unique<SseMcpTransport>(std::string(trim_text(*record.url)), std::move(token), std::move(abort));
    sse->set_declares_roots(mcp_declares_roots(record));
    return ManagedMcpTransport(nullptr, nullptr, std::move(sse));
  }
  if (record.transport != "stdio") return fail("不支持的 transport: " + record.transport);
  if (!record.command || trim_text(*record.command).empty()) return fail("缺少 stdio command");

  const auto snapshot = cli_runtime::path_env::load_host_shell_snapshot();
  const auto configured = mcp_server_env(record);
  const auto environment = cli_runtime::path_env::build_effective_environment(snapshot, nullptr, configured);
  // A server is someone else's program: it starts from the same short list of variables
  // a command gets, plus what the user set for this server, so the keys and tokens in
  // this program's and the login shell's environment never reach it.
  const auto server_env = cli_runtime::path_env::command_environment(environment.env, configured);
  auto start_failure = [&](std::string_view os_error) {
    return fail(fmt::format("{}; effectiveEnvironment={}", os_error,
                            dump_compact(environment.metadata_value())));
  };
  auto program = resolve_on_path(*record.command, cli_runtime::path_env::env_path_entries(server_env));
  if (!program) {
    return start_failure(fmt::format("failed to start `{}`: {}", *record.command, std::strerror(ENOENT)));
  }
  platform::process::ProcessOptions options;
  options.argv.push_back(*program);
  if (record.args) options.argv.insert(options.argv.end(), record.args->begin(), record.args->end());
  if (record.cwd && !trim_text(*record.cwd).empty()) options.cwd = *record.cwd;
  options.clear_env = true;
  options.env.assign(server_env.begin(), server_env.end());
  auto child = platform::process::ChildProcess::spawn(options);
  if (!child) return start_failure(child.error().message());
  if (child->stdin_fd() < 0) return fail("stdio server stdin unavailable");
  if (child->stdout_fd() < 0) return fail("stdio server stdout unavailable");
  auto stdio = std::make_unique<StdioMcpTransport>(std::move(*child), std::move(abort));
  stdio->set_declares_roots(mcp_declares_roots(record));
  return ManagedMcpTransport(std::move(stdio), nullptr);
}

Result<void> ManagedMcpTransport::notify(std::string_view method) {
  if (stateless_) return stateless_->notify(method);
  if (sse_) return sse_->notify(method);
  return stdio_->notify(method);
}

std::optional<McpSessionRenewal> StatelessMcpTransport::take_renewal() { return std::exchange(renewal_, std::nullopt); }

std::optional<McpSessionRenewal> ManagedMcpTransport::take_renewal() {
  return stateless_ ? stateless_->take_renewal() : std::nullopt;
}

bool ManagedMcpTransport::take_list_changed(std::string_view method) {
  return stateless_ && stateless_->take_list_changed(method);
}

std::optional<std::string> ManagedMcpTransport::protocol_revision() const {
  if (stateless_) return stateless_->protocol_revision();
  if (stdio_) return stdio_->protocol_revision();
  // The event-stream transport is the oldest revision's own.
  return std::string(kMcpHandshakeRevisions.back());
}

Result<Json> ManagedMcpTransport::call(std::string_view method, Json params) {
  if (protocol_revision() != kMcpStatelessRevision || method == "initialize") {
    return call_once(method, std::move(params));
  }
  // A server that needs more before it can answer says so in its result; the request is
  // sent again (a new id) with the answers and, unchanged, the state it gave. A server
  // that keeps asking is followed a few rounds, not for ever.
  constexpr int kMaxInputRounds = 8;
  Json retry = params;
  for (int round = 0;; ++round) {
    auto reply = call_once(method, retry);
    if (!reply) return reply;
    const Json* result = json_member(&*reply, "result");
    const Json* type = json_member(result, "resultType");
    // A result without a type is complete, as older servers send it.
    if (type == nullptr || *type != "input_required") return reply;
    if (round + 1 >= kMaxInputRounds) {
      return fail(fmt::format("MCP server kept asking for input to `{}` after {} answers", method, round + 1));
    }
    const Json* requests = json_member(result, "inputRequests");
    auto answers = answer_input_requests(method, requests != nullptr ? *requests : Json::object());
    if (!answers) return fail(std::move(answers.error()));
    retry = params;
    if (!retry.is_object()) retry = Json::object();
    retry["inputResponses"] = std::move(*answers);
    if (const Json* state = json_member(result, "requestState"); state != nullptr && state->is_string()) {
      retry["requestState"] = *state;
    }
  }
}

Result<Json> ManagedMcpTransport::answer_input_requests(std::string_view, const Json& input_requests) {
  return mcp_input_responses(*abort_, input_requests);
}

Result<Json> ManagedMcpTransport::call_once(std::string_view method, Json params) {
  if (stateless_) return stateless_->call(method, std::move(params));
  if (sse_) {
    if (auto initialized = sse_->ensure_initialized(); !initialized) return fail(std::move(initialized.error()));
    return sse_->call_request(method, params);
  }
  // Every call passes here: the stored handshake reply is not copied for it.
  if (auto initialized = stdio_->ensure_handshake(); !initialized) return fail(std::move(initialized.error()));
  return stdio_->call_request(method, params);
}

Result<McpCapabilitySnapshot> ManagedMcpTransport::load_capabilities() {
  McpCapabilitySnapshot snapshot;
  if (stateless_) {
    auto reply = stateless_->initialize();
    if (!reply) return fail(std::move(reply.error()));
    snapshot.connection_strategy = "stateless";
    snapshot.initialize_response = std::move(*reply);
  } else {
    auto reply = sse_ ? sse_->ensure_initialized() : stdio_->ensure_initialized();
    if (!reply) return fail(std::move(reply.error()));
    snapshot.connection_strategy = "persistent";
    snapshot.initialize_response = std::move(*reply);
  }
  for (const char* method : {"tools/list", "resources/list", "resources/templates/list"}) {
    // A list the server cannot give stays absent; the others are still asked for.
    if (auto reply = call(method, Json::object())) snapshot.apply_method_response(method, std::move(*reply));
  }
  return snapshot;
}

}  // namespace vantor::mcp
