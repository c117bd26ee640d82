/*
 * Turns start arguments into absolute paths or web addresses, keeps them in a process-wide list,
 * and describes them as JSON when the page takes them. A later start sends its targets as one JSON
 * line over a Unix socket; a background thread in the running copy reads the line, adds the
 * targets to the same list and emits an event carrying their count. The list and the server state
 * each have their own mutex, because the serving thread adds targets while other threads may take
 * them. Files are read at take time, not when their names arrive. Serving starts at most once at a
 * time, and stopping it joins the thread.
 */
#include "commands/system/opened_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text_helpers.h"
#include "logging/logging.h"

namespace vantor::commands::system::opened_files {

namespace {

namespace fs = std::filesystem;

// A manuscript's text and a picture's bytes travel to the page whole: larger ones are
// said to be too large rather than copied.
constexpr std::uintmax_t kTextLimit = 8u << 20;
constexpr std::uintmax_t kPictureLimit = 32u << 20;
// What one later start may hand over: its targets' names, not their contents.
constexpr std::size_t kRequestLimit = 1u << 20;

// Guards the list from kept(); hold it for each access, since the serving thread appends through
// keep().
std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& kept() {
  static std::vector<std::string> targets;
  return targets;
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of UTF-8 names become where char is signed.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///home/a/b%20c.md" → "/home/a/b c.md"; a host other than none or localhost is
// not this machine's file, so nothing.
std::optional<std::string> file_address_path(std::string_view address) {
  address.remove_prefix(7);
  if (!address.starts_with('/')) {
    const std::size_t slash = address.find('/');
    if (slash == std::string_view::npos || address.substr(0, slash) != "localhost") return std::nullopt;
    address.remove_prefix(slash);
  }
  std::string path;
  for (std::size_t i = 0; i < address.size(); ++i) {
    // A percent sign without two hex digits after it stays as it is, so "100%.md" survives. For
    // "%20" the byte is 2 * 16 + 0 = 32, a space, and the index skips both digits.
    if (address[i] == '%' && i + 2 < address.size() && hex_value(address[i + 1]) >= 0 &&
        hex_value(address[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(address[i + 1]) * 16 + hex_value(address[i + 2])));
      i += 2;
    } else {
      path.push_back(address[i]);
    }
  }
  return path;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Expects a lowercased extension with its dot; null means the file is not a picture the page is
// given inline.
const char* picture_type(const std::string& extension) {
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".gif") return "image/gif";
  if (extension == ".webp") return "image/webp";
  if (extension == ".bmp") return "image/bmp";
  return nullptr;
}

bool is_manuscript(const std::string& extension) {
  return extension == ".md" || extension == ".markdown" || extension == ".txt";
}

// What the knowledge base imports as a document.
bool is_document(const std::string& extension) {
  static constexpr std::array kDocuments = {".pdf",  ".docx", ".doc",  ".pptx", ".xlsx", ".xls", ".csv", ".epub",
                                            ".html", ".htm",  ".rtf",  ".odt",  ".eml",  ".json", ".xml"};
  // Each entry is compared with a std::string, so the text is compared and not the pointers.
  return std::ranges::find(kDocuments, extension) != kDocuments.end();
}

// One target as the page opens it.
Json described(const std::string& target) {
  Json item = {{"target", target}};
  // Addresses are sorted out before any path handling, because as a path they would be looked up
  // on disk and reported as missing.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    item["kind"] = "link";
    item["url"] = target;
    item["name"] = target;
    return item;
  }
  const fs::path path(target);
  item["name"] = path.filename().string();
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) {
    // A failed status query counts as missing as well; something that exists but is no regular
    // file, such as a folder, is unsupported. Neither gets a "path".
    item["kind"] = error || !fs::exists(status) ? "missing" : "unsupported";
    return item;
  }
  item["path"] = path.string();
  const std::string extension = lower(path.extension().string());
  // When the size cannot be read, file_size returns the largest uintmax_t, so a manuscript or
  // picture then counts as too large and is not read.
  const std::uintmax_t size = fs::file_size(path, error);
  if (is_manuscript(extension)) {
    std::string text = size <= kTextLimit ? read_whole(path) : std::string();
    if (size > kTextLimit || !is_valid_utf8(text)) {
      item["kind"] = "unsupported";
      item["reason"] = size > kTextLimit ? "too-large" : "not-text";
      return item;
    }
    item["kind"] = "manuscript";
    item["text"] = std::move(text);
    return item;
  }
  if (const char* type = picture_type(extension)) {
    if (size > kPictureLimit) {
      item["kind"] = "unsupported";
      item["reason"] = "too-large";
      return item;
    }
    item["kind"] = "picture";
    // Base64 makes four characters of every three bytes, so a picture at the 32 MiB limit becomes
    // about 43 MiB of text.
    item["dataUrl"] = std::string("data:") + type + ";base64," + encode_base64(read_whole(path));
    return item;
  }
  item["kind"] = is_document(extension) ? "document" : "unsupported";
  return item;
}

// State of the one socket server, used under served_mutex(). A joinable thread means that it is
// running; writing to stop_write ends its loop.
struct Served {
  int listener = -1;
  int stop_write = -1;
  std::thread thread;
};

std::mutex& served_mutex() {
  static std::mutex mutex;
  return mutex;
}

Served& served() {
  static Served state;
  return state;
}

// Zeroed first and copied one byte short of the field, so the path always ends in a null byte.
// Callers check fits_socket_path() before, or a long path would be cut to a different name.
sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

bool fits_socket_path(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

// Only a program of the same user may hand over files: the socket lies in the private
// store folder, and the peer's user is checked as well.
bool peer_is_this_user(int connection) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// Answers one request, a line such as {"open":["/home/a/b.md"]}. It runs on the serving thread, so
// other connections wait until it returns.
void serve_connection(const state::AppHandle& app, int connection) {
  std::string request;
  std::array<char, 4096> buffer{};
  // Reads until a newline, the size limit, the end of the stream or five seconds of silence. The
  // limit is tested between reads, so the request can exceed it by less than one buffer.
  while (request.size() <= kRequestLimit && request.find('\n') == std::string::npos) {
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) break;
    const ssize_t got = ::read(connection, buffer.data(), buffer.size());
    if (got <= 0) break;
    request.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // Parsing without exceptions gives a discarded value for broken or cut-off JSON; that is no
  // object, so no targets are found and the sender gets "ok": false.
  const Json parsed = Json::parse(request.substr(0, request.find('\n')), nullptr, false);
  std::vector<std::string> targets;
  if (parsed.is_object() && parsed.contains("open") && parsed["open"].is_array()) {
    for (const Json& target : parsed["open"]) {
      if (target.is_string() && !target.get_ref<const std::string&>().empty()) targets.push_back(target);
    }
  }
  const std::string answer = targets.empty() ? "{\"ok\":false}\n" : "{\"ok\":true}\n";
  (void)::write(connection, answer.data(), answer.size());
  if (targets.empty()) return;
  keep(targets);
  // Sent after keep(), so a page that reacts to the event at once finds the targets in take().
  state::emit_best_effort(app, kOpenRequestedEvent, Json{{"count", targets.size()}});
}

}  // namespace

std::vector<std::string> arguments_to_open(const std::vector<std::string>& arguments, const fs::path& started_in) {
  std::vector<std::string> targets;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    if (argument.starts_with("http://") || argument.starts_with("https://")) {
      targets.push_back(argument);
      continue;
    }
    if (argument.starts_with("file://")) {
      if (auto path = file_address_path(argument)) targets.push_back(fs::path(*path).lexically_normal().string());
      continue;
    }
    const fs::path path(argument);
    // Started in /home/a, "../b.md" becomes "/home/b.md". The path must be absolute here, because
    // the copy that opens it may have another working folder. Normalising is purely textual: links
    // are not followed and the file need not exist.
    targets.push_back((path.is_absolute() ? path : started_in / path).lexically_normal().string());
  }
  return targets;
}

void keep(const std::vector<std::string>& targets) {
  std::lock_guard lock(kept_mutex());
  kept().insert(kept().end(), targets.begin(), targets.end());
}

Result<void> hand_to_running_copy(const fs::path& store_folder, const std::vector<std::string>& targets) {
  const fs::path path = store_folder / kSocketName;
  if (!fits_socket_path(path)) return fail("the store folder's path is too long for its socket");
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return fail(std::strerror(errno));
  const sockaddr_un address = socket_address(path);
  if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const std::string error = std::strerror(errno);
    ::close(connection);
    return fail(error);
  }
  // The newline ends the request for the reader, which would otherwise wait for more until its
  // timeout.
  const std::string request = dump_compact(Json{{"open", targets}}) + "\n";
  const bool sent = ::write(connection, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  std::string answer;
  std::array<char, 256> buffer{};
  pollfd ready{connection, POLLIN, 0};
  // Ten seconds is longer than the five the server may spend waiting on a silent connection ahead
  // of this one.
  if (sent && ::poll(&ready, 1, 10'000) > 0) {
    const ssize_t got = ::read(connection, buffer.data(), buffer.size());
    if (got > 0) answer.assign(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(connection);
  if (answer.find("\"ok\":true") == std::string::npos) return fail("the running copy did not take the files");
  return {};
}

void start_serving(std::shared_ptr<const state::AppHandle> app, const fs::path& store_folder) {
  std::lock_guard lock(served_mutex());
  Served& state = served();
  if (state.thread.joinable()) return;
  const fs::path path = store_folder / kSocketName;
  if (!fits_socket_path(path)) return;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  // This copy holds the folder's lock, so a socket left there is an ended copy's.
  ::unlink(path.c_str());
  const sockaddr_un address = socket_address(path);
  // The mask gives the socket file no rights for group and others from the moment bind creates it.
  // It applies to the whole process, so it is put back right after.
  const mode_t previous = ::umask(0077);
  const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::umask(previous);
  std::array<int, 2> stop{-1, -1};
  if (!bound || ::listen(listener, 8) != 0 || ::pipe2(stop.data(), O_CLOEXEC) != 0) {
    logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn, "open_requests",
                              "open_requests.socket_failed",
                              "files given to later starts will not reach this copy", Json{{"error", std::strerror(errno)}});
    ::close(listener);
    return;
  }
  state.listener = listener;
  state.stop_write = stop[1];
  // The thread works on its own copies and never touches Served, so it needs no served_mutex. It
  // closes the listener and the pipe's read end and removes the socket file when its loop ends.
  state.thread = std::thread([app = std::move(app), listener, stop_read = stop[0], path] {
    for (;;) {
      std::array<pollfd, 2> ready{pollfd{listener, POLLIN, 0}, pollfd{stop_read, POLLIN, 0}};
      // An interrupted poll leaves revents at zero, so the loop simply starts again.
      if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) break;
      if (ready[1].revents != 0) break;
      if ((ready[0].revents & POLLIN) == 0) continue;
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (peer_is_this_user(connection)) serve_connection(*app, connection);
      ::close(connection);
    }
    ::close(stop_read);
    ::close(listener);
    ::unlink(path.c_str());
  });
}

void stop_serving() {
  std::lock_guard lock(served_mutex());
  Served& state = served();
  if (!state.thread.joinable()) return;
  (void)::write(state.stop_write, "x", 1);
  // Joining under the lock cannot deadlock, as the thread never takes served_mutex. It can wait
  // for a connection still being served. The write end is closed only once the thread is done.
  state.thread.join();
  ::close(state.stop_write);
  // Back to an unjoinable thread, which lets start_serving() run again.
  state = {};
}

Json take() {
  std::vector<std::string> targets;
  {
    std::lock_guard lock(kept_mutex());
    // Swapping empties the list in one step, so each target is delivered once. The lock is
    // released before the files are read, so slow disk access does not hold up keep().
    targets.swap(kept());
  }
  Json files = Json::array();
  for (const std::string& target : targets) files.push_back(described(target));
  return Json{{"files", std::move(files)}};
}

}  // namespace vantor::commands::system::opened_files
