#include "shell/desktop/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/async.h"
#include "persistence/store_paths.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "shell/asset_scope.h"
#include "workspace/physical_paths.h"
#include "shell/bridge.h"
#include "shell/window_placement.h"
#include "shell/frontend_protocol.h"
#include "shell/navigation_policy.h"
#include "shell/preferred_languages.h"
#include "workspace/local_paths.h"

namespace vantor::shell::desktop {

namespace {

constexpr const char* kAppScheme = "vantor";
constexpr std::string_view kAppOrigin = "vantor://app";
// The client script's word to the shell that the page took up or gave up an event.
constexpr std::string_view kListenCommand = "vantor:listen";
constexpr const char* kAssetScheme = "vantor-asset";
constexpr std::string_view kAssetOrigin = "vantor-asset://asset";
constexpr const char* kStartUri = "vantor://app/index.html";
// The bridge lives in a script world of its own: pages, and frames of other origins in
// particular, cannot reach its message handler.
constexpr const char* kBridgeWorld = "vantor-bridge";
constexpr const char* kHandlerName = "vantor";
// Hands an event's JSON text to the client script, run in the bridge's world.
constexpr const char* kDispatchEventBody =
    "document.dispatchEvent(new CustomEvent(\"vantor-ipc-event\", { detail }));";

// Installed in the bridge's world of the top frame of the front end's pages only: relays
// the page's requests, posted as DOM events, to the shell and the answers back.
constexpr const char* kRelayScript = R"js((() => {
  if (window.top !== window || location.protocol !== "vantor:" || location.host !== "app") return;
  const handler = window.webkit.messageHandlers.vantor;
  const answer = (id, ok, value, kind) => document.dispatchEvent(
      new CustomEvent("vantor-ipc-reply", { detail: JSON.stringify({ id, ok, value, kind }) }));
  // The shell's refusal is {error, errorKind} as JSON text; any other rejection is text.
  const refused = (id, error) => {
    const text = String(error && error.message ? error.message : error);
    let told = null;
    try { told = JSON.parse(text); } catch (_) {}
    if (told && typeof told === "object" && typeof told.error === "string") answer(id, false, told.error, told.errorKind);
    else answer(id, false, text);
  };
  document.addEventListener("vantor-ipc-request", (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch (error) { return; }
    if (!request || typeof request.command !== "string") return;
    handler.postMessage(JSON.stringify({ command: request.command, args: request.args ?? {} })).then(
        (text) => answer(request.id, true, JSON.parse(text)),
        (error) => refused(request.id, error));
  });
})();)js";

// The page's side, in its own world of the same top frame: `window.__VANTOR_IPC__`
// with invoke(command, args) and listen(event, handler).
constexpr const char* kClientScript = R"js((() => {
  if (window.top !== window || location.protocol !== "vantor:" || location.host !== "app") return;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  document.addEventListener("vantor-ipc-reply", (event) => {
    const reply = JSON.parse(String(event.detail));
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(Object.assign(new Error(reply.value), typeof reply.kind === "string" ? { errorKind: reply.kind } : {}));
  });
  document.addEventListener("vantor-ipc-event", (event) => {
    const message = JSON.parse(String(event.detail));
    for (const handler of [...(listeners.get(message.event) ?? [])]) {
      try { handler(message.payload); } catch (error) { console.error(error); }
    }
  });
  const ipc = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent("vantor-ipc-request",
            { detail: JSON.stringify({ id, command, args: args ?? {} }) }));
      });
    },
    // The shell sends the page only the events it listens for: it hears of the first
    // handler of a name and of the last one going.
    listen(event, handler) {
      if (!listeners.has(event)) {
        listeners.set(event, new Set());
        ipc.invoke("vantor:listen", { event, listening: true }).catch(() => {});
      }
      listeners.get(event).add(handler);
      return () => {
        const handlers = listeners.get(event);
        if (!handlers || !handlers.delete(handler) || handlers.size > 0) return;
        listeners.delete(event);
        ipc.invoke("vantor:listen", { event, listening: false }).catch(() => {});
      };
    },
  };
  Object.defineProperty(window, "__VANTOR_IPC__", { value: Object.freeze(ipc) });
})();)js";

// Runs `task` on the GTK thread's loop, never on the caller's thread: a pool thread
// must not touch GTK or WebKit even when the loop is not running.
void on_gtk_thread(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Answers the page's message with the JSON text of the value, or rejects it with the
// JSON text of {error, errorKind}, which the relay script takes apart.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, const Result<Json>& answer) {
  if (!answer) {
    const std::string refusal = dump_compact(
        Json{{"error", std::string(answer.error().message())}, {"errorKind", error_kind_name(answer.error().kind())}});
    webkit_script_message_reply_return_error_message(reply, refusal.c_str());
    return;
  }
  const std::string json = dump_compact(*answer);
  JSCValue* result = jsc_value_new_string(js, json.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

bool has_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string body, const std::string& mime_type) {
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Works out the answer on the blocking pool and finishes the request on the GTK thread.
void answer_later(WebKitURISchemeRequest* request,
                  std::function<std::tuple<int, std::string, std::string>()> work) {
  g_object_ref(request);
  base::post_blocking([request, work = std::move(work)] {
    auto answer = std::make_shared<std::tuple<int, std::string, std::string>>(work());
    on_gtk_thread([request, answer] {
      auto& [status, body, mime_type] = *answer;
      finish_request(request, status, std::move(body), mime_type);
      g_object_unref(request);
    });
  });
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without a GPU render node the web process's GL is a software rasterizer, and painting
// through it costs many times what the CPU painter does (a frame after a long answer took
// hundreds of milliseconds there). Compositing the page's layers through it costs as much
// again: the rasterizer compiles each new kind of draw the first time it meets it, some
// 400 ms in the frame that first shows a long answer in a new window. So the page is
// painted on the CPU and not composited, which draws only what changed. A value the user
// set is kept.
void paint_on_cpu_without_gpu() {
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return;
  }
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

// The page lives as long as the window, and a streaming answer keeps its script heap's
// collector busy with eden collections, which keep whatever they promoted. A full
// collection comes when the heap outgrows its limit, or from an idle timer. On a machine
// of 16 GB or more the engine sets that limit at about four times what survived the last
// full collection, and on a busy machine the timer does not get to run: through twelve
// 1 MiB answers the heap then grew from 14 to some 400 MB without one full collection,
// each eden pause longer than the last. Letting it grow to about twice what survived keeps
// the full collections coming and halves the time paused. Below 32 MB, though, the limit
// stays at 32 MB whatever survived: while a page of 10 MB live streams its first answer at
// a model's pace, what eden collections promote of each delta's garbage piles up with few
// full collections or none, the heap reaches 40 to 60 MB, and the page keeps those pages.
// A floor of 8 MB leaves the limit at twice what survived from the start. Even so, eden
// collections alone could carry the heap through several answers streamed at a model's
// pace: its largest reached 65 to 83 MB and the page kept some 14 MB more for each of
// the answers that went without a full collection. Every collection is a full one
// instead: each of them a few milliseconds at this page's size, the largest heap stays
// near 44 MB and the page's memory grows with what it holds. A value the user set is
// kept.
void bound_script_heap_growth() {
  g_setenv("JSC_heapGrowthMaxIncrease", "1", FALSE);
  g_setenv("JSC_largeHeapSize", "8388608", FALSE);
  g_setenv("JSC_useGenerationalGC", "0", FALSE);
}

// The engine compiles the page's hottest functions again through its optimising tiers
// (DFG, and FTL above it), whose compilers' allocations, compiled code and profiles the web
// process keeps. For this page that is most of what its first long answer adds and keeps:
// streamed at a model's pace, the first 1 MiB answer took the page's own memory up by
// about 26 MB, 14 MB with the optimising tiers left out, and twelve such answers by 4.1
// against 3.0 MB for each MB answered. The page's work on a delta or a frame is short and
// the baseline tier runs it quickly enough: the end of a 1 MiB answer shows a few
// milliseconds later after the stream ends, well within a frame or two, and a key typed
// while it streams is drawn a few milliseconds later at the median, no later at the worst.
// A value the user set is kept.
void compile_without_the_optimising_tiers() { g_setenv("JSC_useDFGJIT", "0", FALSE); }

}  // namespace

struct DesktopShell::Impl {
  Impl(app::ApplicationContext app_context, DesktopOptions shell_options)
      : context(std::move(app_context)),
        options(shell_options),
        scope(context.config.security.asset_protocol_scope, current_path_variables(),
              {persistence::build_store_path().parent_path()}, &workspace::user_folders) {}

  app::ApplicationContext context;
  DesktopOptions options;
  AssetScope scope;
  std::unique_ptr<Bridge> bridge;
  std::weak_ptr<DesktopShell> self;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void()> page_loaded;
  // Where the window is now, noted as it moves and written a moment after it settles.
  WindowPlacement placement;
  guint placement_save = 0;
  // The events the page shown listens for, as its client script tells; a new page
  // starts with none.
  mutable std::mutex listened_mutex;
  std::set<std::string, std::less<>> listened;
  // The page's commands being worked on on the pool, counted on the GTK thread, and
  // whether the window closes once the last of them has answered.
  int answers_in_flight = 0;
  bool close_when_answered = false;

  void close_window() const {
    if (window) gtk_window_close(GTK_WINDOW(window));
  }

  bool showing_app_page() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && has_origin(uri, kAppOrigin);
  }

  std::map<std::string, PluginCommand, std::less<>> window_commands();
  void create_window();
  void restore_placement(const app::WindowConfig& config);
  void follow_placement();
  void save_placement_soon();
  void save_placement_now();
  void allow_automation(WebKitWebContext* web_context);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
};

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

namespace {

// The sizes a task bar, a window switcher and a title bar ask for. X11 window managers
// drop an icon as large as the embedded 1080 px picture, and GTK's own list from a theme
// (every size the theme has, in no set order, cut at the first that overflows) may leave
// out the 48 px one, so the window gives these and no others.
constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The installed theme's "vantor" icon where there is one, drawn from the theme's own
// files at each size; elsewhere (a build run from its folder) the embedded picture.
void set_window_icon(GtkWindow* window, const app::WindowIcon& icon) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  GList* sizes = nullptr;
  if (gtk_icon_theme_has_icon(theme, "vantor")) {
    for (const int size : kWindowIconSizes) {
      GdkPixbuf* drawn = gtk_icon_theme_load_icon(theme, "vantor", size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
      if (drawn != nullptr) sizes = g_list_append(sizes, drawn);
    }
  }
  if (sizes == nullptr && !icon.rgba.empty()) {
    GdkPixbuf* whole = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4), nullptr, nullptr);
    for (const int size : kWindowIconSizes) {
      sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(whole, size, size, GDK_INTERP_HYPER));
    }
    g_object_unref(whole);
  }
  if (sizes == nullptr) return;
  gtk_window_set_icon_list(window, sizes);
  g_list_free_full(sizes, g_object_unref);
}

}  // namespace

DesktopShell::DesktopShell(app::ApplicationContext context, DesktopOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), options)) {}

DesktopShell::~DesktopShell() = default;

Result<std::shared_ptr<DesktopShell>> DesktopShell::create(app::ApplicationContext context, DesktopOptions options) {
  // The window's class ("vantor", "Vantor") and application id ("vantor") name the
  // installed vantor.desktop, so the desktop shows the window under its menu entry and
  // icon, whichever of the two programs was started.
  g_set_prgname("vantor");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gtk_window_set_default_icon_name("vantor");
  // Before the web process starts: it inherits the choice from this environment.
  paint_on_cpu_without_gpu();
  bound_script_heap_growth();
  compile_without_the_optimising_tiers();
  std::shared_ptr<DesktopShell> shell(new DesktopShell(std::move(context), options));
  shell->impl_->self = shell;
  shell->impl_->context.assets->setup();
  return shell;
}

std::map<std::string, PluginCommand, std::less<>> DesktopShell::Impl::window_commands() {
  // Each runs on the GTK thread (see handle_message).
  auto window_of = [this] { return GTK_WINDOW(window); };
  std::map<std::string, PluginCommand, std::less<>> commands;
  commands["plugin:app|shell_version"] = [](const Json&) -> Result<Json> {
    return fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                       webkit_get_micro_version());
  };
  commands["plugin:window|minimize"] = [window_of](const Json&) -> Result<Json> {
    gtk_window_iconify(window_of());
    return Json(nullptr);
  };
  auto toggle_maximize = [window_of](const Json&) -> Result<Json> {
    if (gtk_window_is_maximized(window_of())) {
      gtk_window_unmaximize(window_of());
    } else {
      gtk_window_maximize(window_of());
    }
    return Json(nullptr);
  };
  commands["plugin:window|toggle_maximize"] = toggle_maximize;
  commands["plugin:window|internal_toggle_maximize"] = toggle_maximize;
  commands["plugin:window|is_maximized"] = [window_of](const Json&) -> Result<Json> {
    return static_cast<bool>(gtk_window_is_maximized(window_of()));
  };
  commands["plugin:window|title"] = [window_of](const Json&) -> Result<Json> {
    const char* title = gtk_window_get_title(window_of());
    return std::string(title ? title : "");
  };
  commands["plugin:window|close"] = [window_of](const Json&) -> Result<Json> {
    gtk_window_close(window_of());
    return Json(nullptr);
  };
  commands["plugin:window|start_dragging"] = [window_of](const Json&) -> Result<Json> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_of()));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag the window with");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_of(), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  };
  commands["plugin:notification|is_permission_granted"] = [](const Json&) -> Result<Json> { return true; };
  commands["plugin:notification|request_permission"] = [](const Json&) -> Result<Json> { return "granted"; };
  commands["plugin:notification|permission_state"] = [](const Json&) -> Result<Json> { return "granted"; };
  commands["plugin:notification|notify"] = [](const Json& args) -> Result<Json> {
    const Json options = args.contains("options") ? args["options"] : args;
    if (!options.is_object() || !options.contains("title") || !options["title"].is_string()) {
      return fail("a notification needs a title");
    }
    platform::notifications::SystemNotification notification{options["title"].get<std::string>(), {}, {}};
    if (options.contains("body") && options["body"].is_string()) notification.body = options["body"].get<std::string>();
    if (auto shown = platform::notifications::show_system_notification(notification); !shown) {
      return fail(shown.error());
    }
    return Json(nullptr);
  };
  return commands;
}

void DesktopShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_string(value);
  auto call = read_bridge_call(text ? text : "");
  g_free(text);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().message().c_str());
    return;
  }
  // The relay runs only in the top frame of the front end's pages; the page shown must
  // still be one of them when the message arrives.
  const bool from_app_pages = showing_app_page();
  const std::string label = context.config.windows.front().label;
  JSCContext* js = jsc_value_get_context(value);
  if (call->command == kListenCommand && from_app_pages) {
    const auto event = call->args.find("event");
    const auto listening = call->args.find("listening");
    if (event == call->args.end() || !event->is_string() || listening == call->args.end() ||
        !listening->is_boolean()) {
      webkit_script_message_reply_return_error_message(reply, "listen needs an event name and a flag");
      return;
    }
    {
      std::lock_guard lock(listened_mutex);
      if (listening->get<bool>()) {
        listened.insert(event->get<std::string>());
      } else {
        listened.erase(event->get<std::string>());
      }
    }
    send_reply(reply, js, Json(nullptr));
    return;
  }
  if (call->command.starts_with("plugin:") || !from_app_pages) {
    // Plug-in commands touch the window: they run here, on the GTK thread.
    send_reply(reply, js, bridge->dispatch(*call, label, from_app_pages));
    return;
  }
  // The application's commands may block (channel handlers): they run on the pool.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  ++answers_in_flight;
  base::post_blocking([this, keep = self.lock(), call = std::move(*call), label, reply, js] {
    auto answer = std::make_shared<Result<Json>>(bridge->dispatch(call, label, true));
    on_gtk_thread([this, keep, answer, reply, js] {
      send_reply(reply, js, *answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      if (--answers_in_flight == 0 && close_when_answered) close_window();
    });
  });
}

// A WebDriver session asks the context for a browsing context to drive; the window has
// one, its own view, so that is the one handed over and no second window opens.
void DesktopShell::Impl::allow_automation(WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(
      web_context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const app::SemanticVersion& version = impl->context.config.package.version;
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, impl->context.config.package.product_name.c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                            static_cast<guint64>(version.minor), static_cast<guint64>(version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer view_owner) -> WebKitWebView* {
                           return static_cast<Impl*>(view_owner)->view;
                         }),
                         impl);
      }),
      this);
}

namespace {

// The page starts in the system's language until the user picks one, and reads it from
// `navigator.languages`. Handed over as LANGUAGE, LC_ALL, LC_MESSAGES and LANG name it
// (GLib reads them as the message catalogs do), so it holds also where that locale is not
// generated and the C library, which WebKit would otherwise ask, falls back to "C".
void hand_over_system_languages(WebKitWebContext* web_context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  const std::vector<std::string> tags = language_tags(names);
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, list.data());
}

}  // namespace

void DesktopShell::Impl::create_window() {
  WebKitWebContext* web_context = webkit_web_context_new();
  hand_over_system_languages(web_context);
  if (options.automation) allow_automation(web_context);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  webkit_web_context_register_uri_scheme(
      web_context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        answer_later(request, [assets = impl->context.assets, uri, path = std::string(path ? path : "")]() {
          if (!has_origin(uri, kAppOrigin)) return std::tuple<int, std::string, std::string>{404, "not found", "text/plain"};
          auto response = serve_frontend_request(*assets, path);
          if (!response) return std::tuple<int, std::string, std::string>{404, "not found", "text/plain"};
          return std::tuple<int, std::string, std::string>{200, std::move(response->body), response->mime_type};
        });
      },
      this, nullptr);

  webkit_web_context_register_uri_scheme(
      web_context, kAssetScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        answer_later(request, [impl, self = impl->self.lock(), uri]() {
          using Answer = std::tuple<int, std::string, std::string>;
          if (!has_origin(uri, kAssetOrigin)) return Answer{404, "not found", "text/plain"};
          auto file = impl->scope.resolve_address(uri);
          if (!file) {
            return file.error() == AssetRefusal::outside_scope ? Answer{403, "forbidden", "text/plain"}
                                                               : Answer{404, "not found", "text/plain"};
          }
          auto content = read_whole_file(*file);
          if (!content) return Answer{404, "not found", "text/plain"};
          // Text of any kind goes out as plain text, so a local page never runs as one.
          return Answer{200, std::move(*content), workspace::guess_mime_and_kind(*file).mime_type};
        });
      },
      this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* const allow_list[] = {"vantor://app/*", nullptr};
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, allow_list, nullptr);
  WebKitUserScript* client =
      webkit_user_script_new(kClientScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, client);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(client);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::vantor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->handle_message(value, reply);
                     return TRUE;
                   }),
                   this);

  // An automation session drives only a view made for it.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", content, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);

  // Only the front end's own pages and files show in the window. A navigation anywhere
  // else is refused before its request is sent; a web address the user clicked opens in
  // the user's browser instead. The answer to a main-frame request from elsewhere is
  // refused as well, should a navigation get past the first check.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                       const std::string uri =
                           webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                       if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
                           judge_navigation(uri, false) == NavigationVerdict::stay) {
                         return FALSE;
                       }
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const NavigationVerdict verdict =
                         judge_navigation(uri, webkit_navigation_action_is_user_gesture(action));
                     // A new window never opens: the app has one.
                     if (verdict == NavigationVerdict::stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     if (verdict == NavigationVerdict::open_in_browser) {
                       base::post_blocking([uri] { (void)platform::opener::open_with_default_application(uri); });
                     }
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       // The page before is gone with its listeners.
                       std::lock_guard lock(impl->listened_mutex);
                       impl->listened.clear();
                     }
                     if (event == WEBKIT_LOAD_FINISHED && impl->showing_app_page() && impl->page_loaded) {
                       impl->page_loaded();
                     }
                   }),
                   this);

  const app::WindowConfig& config = context.config.windows.front();
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  restore_placement(config);
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(config.min_width);
  limits.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  set_window_icon(GTK_WINDOW(window), context.default_window_icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  follow_placement();
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     impl->save_placement_now();
                     impl->window = nullptr;
                     impl->view = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  webkit_web_view_load_uri(view, kStartUri);
  gtk_widget_show_all(window);
}

namespace {

// Whether some of the rectangle lies on a screen now attached: a window saved on a
// monitor since unplugged opens where the window manager puts it instead.
bool on_a_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const GdkRectangle wanted{x, y, width, height};
  for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return true;
  }
  return false;
}

// The screens attached now, named as the placement file keys them.
std::string attached_screens() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  std::vector<ScreenArea> screens;
  for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    screens.push_back({area.x, area.y, area.width, area.height});
  }
  return screens_key(std::move(screens));
}

// The usable part (without panels and docks) of the screen the window will open on: the
// one under its saved position, else the primary one.
std::optional<ScreenArea> usable_area(const WindowPlacement& placement) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = placement.x && placement.y
                            ? gdk_display_get_monitor_at_point(display, *placement.x + placement.width / 2,
                                                               *placement.y + placement.height / 2)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return ScreenArea{area.x, area.y, area.width, area.height};
}

}  // namespace

void DesktopShell::Impl::restore_placement(const app::WindowConfig& config) {
  const int min_width = static_cast<int>(config.min_width);
  const int min_height = static_cast<int>(config.min_height);
  placement.width = static_cast<int>(config.width);
  placement.height = static_cast<int>(config.height);
  const auto saved = config.resizable ? read_window_placement(min_width, min_height, attached_screens()) : std::nullopt;
  if (saved) placement = *saved;
  if (!placement.x || !placement.y ||
      !on_a_monitor(*placement.x, *placement.y, placement.width, placement.height)) {
    placement.x.reset();
    placement.y.reset();
  }
  // A window left on a larger screen, or a default larger than this one, would open with
  // its edges and its controls out of reach.
  if (const auto usable = usable_area(placement)) fit_to_screen(placement, *usable, min_width, min_height);
  gtk_window_set_default_size(GTK_WINDOW(window), placement.width, placement.height);
  if (placement.x && placement.y) gtk_window_move(GTK_WINDOW(window), *placement.x, *placement.y);
  if (placement.maximized) gtk_window_maximize(GTK_WINDOW(window));
}

void DesktopShell::Impl::follow_placement() {
  // A maximized window keeps the size it had before, so un-maximizing after the next
  // start gives that size back.
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     if (!impl->placement.maximized) {
                       WindowPlacement& now = impl->placement;
                       int left = 0;
                       int top = 0;
                       gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
                       gtk_window_get_position(GTK_WINDOW(widget), &left, &top);
                       now.x = left;
                       now.y = top;
                     }
                     impl->save_placement_soon();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     impl->placement.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     impl->save_placement_soon();
                     return FALSE;
                   }),
                   this);
}

void DesktopShell::Impl::save_placement_soon() {
  // A drag sends a stream of moves: the file is written once it has settled.
  if (placement_save != 0) g_source_remove(placement_save);
  placement_save = g_timeout_add(
      400,
      +[](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->placement_save = 0;
        write_window_placement(impl->placement, attached_screens());
        return G_SOURCE_REMOVE;
      },
      this);
}

void DesktopShell::Impl::save_placement_now() {
  if (placement_save == 0) return;
  g_source_remove(placement_save);
  placement_save = 0;
  write_window_placement(placement, attached_screens());
}

int DesktopShell::run(const state::CommandRegistry& commands) {
  impl_->bridge = std::make_unique<Bridge>(impl_->context, commands, impl_->window_commands());
  impl_->create_window();
  gtk_main();
  return 0;
}

void DesktopShell::set_page_loaded_callback(std::function<void()> loaded) {
  impl_->page_loaded = std::move(loaded);
}

bool DesktopShell::listens(std::string_view name) const {
  std::lock_guard lock(impl_->listened_mutex);
  return impl_->listened.contains(name);
}

void DesktopShell::emit(std::string_view name, const Json& payload) const {
  // Each event is a script run in the page: none for an event it does not listen for.
  if (!listens(name)) return;
  dispatch_event_detail(dump_compact(Json{{"event", name}, {"payload", payload}}));
}

void DesktopShell::emit_json_text(std::string_view name, std::string_view payload_text) const {
  if (!listens(name)) return;
  // The same text the value's dump gives (keys in sorted order), around the payload's own.
  std::string detail = "{\"event\":" + dump_compact(Json(std::string(name))) + ",\"payload\":";
  detail += payload_text;
  detail += '}';
  dispatch_event_detail(detail);
}

void DesktopShell::dispatch_event_detail(const std::string& detail) const {
  // The event's text goes in as the argument of one unchanging function, not written into
  // a script of its own: the engine keeps the source of each script it ran in its code
  // cache, and parses it whole first, so a long answer's events were held there again.
  on_gtk_thread([weak = impl_->self, detail] {
    auto self = weak.lock();
    if (!self || !self->impl_->showing_app_page()) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // A string variant must be UTF-8; a text that is not has its bad bytes replaced.
    const auto size = static_cast<gssize>(detail.size());
    GVariant* text = g_utf8_validate(detail.data(), size, nullptr)
                         ? g_variant_new_string(detail.c_str())
                         : g_variant_new_take_string(g_utf8_make_valid(detail.data(), size));
    g_variant_builder_add(&arguments, "{sv}", "detail", text);
    webkit_web_view_call_async_javascript_function(self->impl_->view, kDispatchEventBody, -1,
                                                   g_variant_builder_end(&arguments), kBridgeWorld, nullptr,
                                                   nullptr, nullptr, nullptr);
  });
}

void DesktopShell::evaluate_script(std::string script, ScriptDone done) const {
  on_gtk_thread([weak = impl_->self, script = std::move(script), done = std::move(done)] {
    auto self = weak.lock();
    if (!self || !self->impl_->view) {
      done(fail("no window"));
      return;
    }
    auto* held = new ScriptDone(done);
    webkit_web_view_evaluate_javascript(
        self->impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ScriptDone> callback(static_cast<ScriptDone*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string message = error ? error->message : "script failed";
            if (error) g_error_free(error);
            (*callback)(fail(message));
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          std::string text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*callback)(text);
        },
        held);
  });
}

void DesktopShell::close() const {
  on_gtk_thread([weak = impl_->self] {
    if (auto self = weak.lock()) self->impl_->close_window();
  });
}

void DesktopShell::close_once_answered() const {
  on_gtk_thread([weak = impl_->self] {
    auto self = weak.lock();
    if (!self) return;
    Impl& impl = *self->impl_;
    if (impl.answers_in_flight == 0) {
      impl.close_window();
      return;
    }
    impl.close_when_answered = true;
    // A command that takes long does not hold the window open: it gets the grace any
    // quit gives the answers still being worked on.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(app::kShutdownAnswerGrace.count()),
        [](gpointer data) -> gboolean {
          if (auto held = static_cast<std::weak_ptr<DesktopShell>*>(data)->lock()) held->impl_->close_window();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<DesktopShell>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<DesktopShell>*>(data); });
  });
}

}  // namespace vantor::shell::desktop
