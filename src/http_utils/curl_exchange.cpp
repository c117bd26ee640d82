/*
 * Runs one blocking HTTP request per call on a fresh libcurl easy handle and words failures as the
 * curl command line does. perform_exchange turns the request's fields into handle options, runs
 * the transfer and fills the result from the callbacks and the final code. The handles are new
 * each time, but connections and DNS answers live in one process-wide share guarded by mutexes.
 * libcurl keeps bare pointers to the body, header lists, callbacks and result strings, so these
 * must stay alive and in place until curl_easy_perform returns.
 */
#include "http_utils/curl_exchange.h"

#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>

#include <sys/socket.h>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vantor::http_utils::curl {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Connections and DNS answers are shared between exchanges so that repeated calls to
// one host reuse their connection, as a long-lived program would.
class SharedPool {
 public:
  // The lock callbacks get `this` as their user data, so the object must not move or die while a
  // handle uses the share. They are set before the transfers of several threads can meet in it.
  SharedPool() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // Each kind of shared data has its own mutex, so a DNS lookup does not wait for the connection
    // cache. The modulo keeps the index inside the array whatever kind libcurl passes.
    static_cast<SharedPool*>(self)->mutexes_[static_cast<std::size_t>(data) % kSlots].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedPool*>(self)->mutexes_[static_cast<std::size_t>(data) % kSlots].unlock();
  }
  static constexpr std::size_t kSlots = 16;
  CURLSH* share_;
  std::array<std::mutex, kSlots> mutexes_;
};

SharedPool& shared_pool() {
  // Lives until exit on purpose: handles may still be in use by late threads.
  static SharedPool* pool = new SharedPool();
  return *pool;
}

// Serves both the body and the header lines. libcurl takes a return value other than the byte
// count as a write error and ends the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct ChunkSink {
  const std::function<bool(std::string_view)>* receiver;
};

std::size_t forward_body(char* data, std::size_t size, std::size_t count, void* sink) {
  const auto& receiver = *static_cast<ChunkSink*>(sink)->receiver;
  // Returning 0 for a chunk that has bytes is how a receiver's false stops the transfer; it ends
  // with CURLE_WRITE_ERROR (23), so a deliberate stop also looks like a failure to the caller.
  return receiver(std::string_view(data, size * count)) ? size * count : 0;
}

int ask_keep_going(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Nonzero makes libcurl abort with CURLE_ABORTED_BY_CALLBACK (42), hence the inverted answer.
  return (*static_cast<const std::function<bool()>*>(check))() ? 0 : 1;
}

// Opens a connection's socket only when the caller's check accepts the peer.
curl_socket_t open_allowed_socket(void* check, curlsocktype purpose, curl_sockaddr* address) {
  const auto& allow = *static_cast<const std::function<bool(const sockaddr*)>*>(check);
  // The check sees the numeric peer address after name resolution, just before connecting.
  // CURL_SOCKET_BAD refuses that peer, and the exchange fails to connect if no other address is
  // accepted.
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr || !allow(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl drops a custom header whose value is empty ("Name:" or "Name: " means "do not
// send Name"); its "Name;" form sends the header with an empty value, which is what a
// caller that lists the header means (an empty `x-api-key` must still reach the peer).
std::string header_line_for_libcurl(const std::string& header) {
  const std::size_t colon = header.find(':');
  // Lines without a colon, including ones already in the "Name;" form, and lines that start with
  // one pass unchanged.
  if (colon == std::string::npos || colon == 0) return header;
  if (header.find_first_not_of(" \t", colon + 1) != std::string::npos) return header;
  return header.substr(0, colon) + ";";
}

bool header_listed(const std::vector<std::string>& headers, std::string_view lower_name) {
  for (const std::string& header : headers) {
    // The name ends at ':' or at the ';' of the empty-value form, so "Content-Type: text/plain"
    // gives 12, the length of "content-type", and only then are letters compared. `lower_name`
    // must already be lower case, since only the header's side is folded.
    const std::size_t end = header.find_first_of(":;");
    if (end != lower_name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < end && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(header[i])) == lower_name[i];
    }
    if (same) return true;
  }
  return false;
}

// Methods whose request defines a meaning for a body: without one they still announce
// "Content-Length: 0", which strict servers (and proxies) require.
bool method_expects_body(std::string_view method) {
  std::string upper;
  for (char c : method) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return upper == "POST" || upper == "PUT" || upper == "PATCH";
}

}  // namespace

void ensure_global_init() {
  // Concurrent first callers wait here until the one initialisation is done, so no thread reaches
  // libcurl half set up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string error_text(int code, std::string_view error_buffer) {
  std::string_view message = error_buffer;
  std::string fallback;
  // libcurl leaves the buffer empty for some failures; the general text of the code stands in.
  // Code 28 then gives "curl: (28) Timeout was reached".
  if (message.empty()) {
    fallback = curl_easy_strerror(static_cast<CURLcode>(code));
    message = fallback;
  }
  return fmt::format("curl: ({}) {}", code, message);
}

std::string ExchangeResult::exit_status_text() const { return fmt::format("exit status: {}", code); }

ExchangeResult perform_exchange(const ExchangeRequest& request) {
  ensure_global_init();
  ExchangeResult result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.code = CURLE_FAILED_INIT;
    result.error = error_text(result.code, "");
    return result;
  }
  CURL* handle = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::string url(request.url);
  std::string method(request.method);

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Replaces only the method word; whether a body is sent is decided by the form and POSTFIELDS
  // options below. libcurl keeps this word on followed redirects too.
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsound with exchanges on
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SHARE, shared_pool().handle());
  // libcurl copies string options, so the temporary may die at once. A User-Agent line among the
  // request's headers replaces this value.
  curl_easy_setopt(handle, CURLOPT_USERAGENT, fmt::format("curl/{}", curl_version_info(CURLVERSION_NOW)->version).c_str());
  if (request.follow_redirects) curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // A negative limit leaves libcurl's own default in force.
  if (request.follow_redirects && request.max_redirects >= 0) curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects);
  // The stricter setting wins when both are set. Redirect targets have a protocol list of their
  // own, so it is narrowed as well.
  if (request.https_only) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else if (request.web_protocols_only) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.no_proxy) curl_easy_setopt(handle, CURLOPT_PROXY, "");
  if (request.allow_connect) {
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_allowed_socket);
    // The option takes a plain void*; the callback casts it back to const, so the request is not
    // modified.
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, const_cast<void*>(static_cast<const void*>(&request.allow_connect)));
  }
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.force_http11) curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Covers the whole transfer, connecting and followed redirects included; 0 leaves it without a
  // total limit.
  if (request.max_time_secs > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request.max_time_secs));
  }
  if (request.connect_timeout_secs > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout_secs));
  }
  // An idle connection older than this is not reused from the share but replaced by a new one; 0
  // keeps libcurl's default age.
  if (request.max_idle_connection_secs > 0) {
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(request.max_idle_connection_secs));
  }
  if (request.tcp_keepalive_secs > 0) {
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, static_cast<long>(request.tcp_keepalive_secs));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, static_cast<long>(request.tcp_keepalive_secs));
  }
  // A status of 400 or more then ends as CURLE_HTTP_RETURNED_ERROR (22) without its body; the
  // status itself is still reported.
  if (request.fail_on_http_error) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  std::vector<std::string> header_lines;
  header_lines.reserve(request.headers.size() + 1);
  for (const std::string& header : request.headers) header_lines.push_back(header_line_for_libcurl(header));
  // Static because POSTFIELDS keeps the pointer instead of copying the bytes.
  static const std::string kNoBody;
  const std::string* body = request.body;
  if (!body && request.form.empty() && method_expects_body(method)) {
    body = &kNoBody;
    // An empty body on its own would make libcurl announce a form; none was sent.
    if (!header_listed(request.headers, "content-type")) header_lines.emplace_back("Content-Type:");
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& header : header_lines) {
    curl_slist* appended = curl_slist_append(headers.get(), header.c_str());
    if (appended) {
      // Append returns the list's head, which is the same pointer from the second entry on.
      // Without release(), reset() would free the list it is about to own. A null return leaves
      // the old list intact and still owned.
      headers.release();
      headers.reset(appended);
    }
  }
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  // Entries have the form HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT. Only the connection's
  // destination changes; the Host header and the TLS name still come from the URL.
  for (const std::string& entry : request.connect_to) {
    if (curl_slist* appended = curl_slist_append(connect_to.get(), entry.c_str())) {
      connect_to.release();
      connect_to.reset(appended);
    }
  }
  if (connect_to) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
  std::unique_ptr<curl_mime, MimeDeleter> form;
  // A form takes precedence: when fields are present, `request.body` is not sent.
  if (!request.form.empty()) {
    form.reset(curl_mime_init(handle));
    for (const FormField& field : request.form) {
      curl_mimepart* part = curl_mime_addpart(form.get());
      curl_mime_name(part, field.name.c_str());
      if (field.from_file) {
        // The program refuses an unreadable file before it connects.
        if (!std::ifstream(field.value, std::ios::binary)) {
          result.code = CURLE_READ_ERROR;
          result.error = error_text(result.code, "");
          return result;
        }
        curl_mime_filedata(part, field.value.c_str());
      } else {
        // The explicit size lets a value contain NUL bytes.
        curl_mime_data(part, field.value.data(), field.value.size());
      }
      // Must follow curl_mime_filedata, which sets the part's file name from the path and would
      // overwrite this one.
      if (!field.file_name.empty()) curl_mime_filename(part, field.file_name.c_str());
      if (!field.content_type.empty()) curl_mime_type(part, field.content_type.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
  } else if (body) {
    // With the size given, a body may hold NUL bytes, and a size of 0 still announces an empty
    // body. The bytes are not copied, so the caller's string must stay unchanged during the
    // transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
  }
  // Declared outside the branch because the write callback reads it during curl_easy_perform. With
  // a receiver set, `result.body` stays empty.
  ChunkSink sink{&request.on_body_chunk};
  if (request.on_body_chunk) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &forward_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  } else {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
  }
  if (request.keep_going) {
    // Progress callbacks are off by default; without this, keep_going would never be asked.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &ask_keep_going);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::function<bool()>*>(&request.keep_going));
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &append_body);
  // Collects the header lines of every answer in the exchange, so after a followed redirect the
  // earlier answers' lines come first.
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result.headers);

  CURLcode code = curl_easy_perform(handle);
  // Read on failure as well: a transfer cut after the headers can carry status 200 beside a
  // nonzero code, and the status is 0 if no answer came. Success therefore has to be judged by the
  // code first.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  result.code = static_cast<int>(code);
  if (code != CURLE_OK) result.error = error_text(result.code, error_buffer.data());
  return result;
}

}  // namespace vantor::http_utils::curl
