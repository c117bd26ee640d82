// A test-only program: the real desktop shell on the real start-up, driven from the GTK
// thread once the start page has loaded. It checks what the page shows, a channel call
// through the bridge, a foreign frame and the asset protocol, prints one line
// "PROBE <json>" and closes the window. The shell tests run it under xvfb-run with a
// temporary home.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/main_context.h"
#include "app/startup.h"
#include "platform/dirs.h"
#include "shell/desktop/desktop_shell.h"
#include "support/stub_server.h"

namespace {

namespace fs = std::filesystem;
using vantor::Json;
using vantor::shell::desktop::DesktopShell;

// A 1 x 1 PNG.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The foreign page: reports what it can reach of the shell to its parent.
constexpr const char* kForeignFrame = R"html(<!doctype html><html><body><script>
const report = {
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantor),
  ipc: typeof window.__VANTOR_IPC__,
};
try {
  parent.document.dispatchEvent(new CustomEvent("vantor-ipc-request",
      { detail: JSON.stringify({ id: 999, command: "ipc_invoke", args: { channel: "app:get-version" } }) }));
  report.reachedParent = true;
} catch (error) {
  report.reachedParent = false;
}
parent.postMessage(JSON.stringify(report), "*");
</script></body></html>)html";

// The parent folders are made first because a stream does not create them, and binary mode keeps
// the bytes as they are.
void write_pixel(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPixel), sizeof kPixel);
}

// Runs the task once on the main loop after the delay. GLib takes only a plain function and a
// pointer, so the task moves to the heap; G_SOURCE_REMOVE ends the timer after one run, and the
// destroy function then frees the task.
void after(unsigned milliseconds, std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs the checks as a chain of callbacks: each step starts a script, waits for its result, stores
// it in the report under its own key and calls the next step, down to finish. The callbacks hold a
// bare this, so the probe must outlive the main loop; main keeps it in a shared pointer for that.
struct Probe {
  std::shared_ptr<DesktopShell> shell;
  std::string frame_url;
  fs::path inside, outside, linked;
  Json report = Json::object();
  // Keeps a later page load, such as one after a navigation, from starting the chain a second
  // time.
  bool started = false;
  // Both the end of the chain and the deadline in main call finish; this lets only the first print
  // and close.
  bool finished = false;

  // Evaluates `expression` every 100 ms until it gives something other than null.
  void wait_for(const std::string& expression, int attempts, std::function<void(Json)> done) {
    // A failed script is retried just like a null, since the page may not be ready yet. The
    // attempts count the retries after the first try: 200 means up to 201 evaluations with 200
    // pauses of 100 ms, about 20 seconds plus the time the scripts take.
    shell->evaluate_script(expression, [this, expression, attempts, done](vantor::Result<std::string> result) {
      if (result && *result != "null") {
        done(Json::parse(*result, nullptr, false));
      } else if (attempts <= 0) {
        // Giving up still calls done, with the reason as a string in place of the answer, so one
        // failed check does not stop the later ones.
        done(Json(result ? "timed out" : "script failed: " + result.error().message()));
      } else {
        after(100, [this, expression, attempts, done] { wait_for(expression, attempts - 1, done); });
      }
    });
  }

  // The script's own outcome is dropped and next runs either way; a failure shows up when the
  // following wait_for finds no result. The scripts passed in end with true, so they evaluate to a
  // plain value and not to a promise or an element.
  void start(const std::string& script, std::function<void()> next) {
    shell->evaluate_script(script, [next](vantor::Result<std::string>) { next(); });
  }

  void finish() {
    if (finished) return;
    finished = true;
    std::printf("PROBE %s\n", report.dump().c_str());
    // Output to a pipe is buffered, so the line is pushed out before the shell begins to close.
    std::fflush(stdout);
    shell->close();
  }

  // The engine's options (JSC_*) in the environment of the web processes this program
  // started, as each inherited it.
  static Json engine_environment() {
    Json found = Json::object();
    const std::string parent = std::to_string(getpid());
    std::error_code error;
    // Processes can vanish while /proc is being read; with the error code an iteration failure
    // ends the loop instead of throwing.
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
      const fs::path dir = entry->path();
      std::ifstream status(dir / "status");
      std::string name, ppid;
      // A line such as "PPid:", a tab and "4321" splits into that key and the value 4321. Entries
      // that are not processes have no status file, leave ppid empty and are skipped below.
      for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key, value;
        fields >> key >> value;
        if (key == "Name:") name = value;
        if (key == "PPid:") ppid = value;
      }
      // The kernel keeps only the first 15 characters of a process name, so WebKitWebProcess
      // appears without its last letter. Only direct children of this program count.
      if (ppid != parent || !name.starts_with("WebKitWebProces")) continue;
      std::ifstream environ(dir / "environ", std::ios::binary);
      // Entries in environ are separated by NUL bytes, not line ends. The split is at the first
      // equals sign, so "JSC_a=b=c" gives the name JSC_a and the value b=c.
      for (std::string variable; std::getline(environ, variable, '\0');) {
        const auto equals = variable.find('=');
        if (variable.starts_with("JSC_") && equals != std::string::npos) {
          found[variable.substr(0, equals)] = variable.substr(equals + 1);
        }
      }
    }
    return found;
  }

  void run() {
    wait_for(R"js((() => {
        // The shell shows the version once the back end has answered it.
        const version = document.getElementById("version");
        if (!version || !version.textContent) return null;
        return { version: version.textContent, title: document.title,
                 width: window.innerWidth, height: window.innerHeight };
      })())js",
             200, [this](Json page) {
               report["page"] = page;
               // Read once the page has answered, so its web process has surely started.
               report["engine"] = engine_environment();
               bridge_exposure();
             });
  }

  void bridge_exposure() {
    // The expression gives an object straight away, never null, so a single retry covers no more
    // than a failed evaluation.
    wait_for(R"js(({ ipc: typeof window.__VANTOR_IPC__,
        handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantor) }))js",
             1, [this](Json exposure) {
               report["top"] = exposure;
               calls();
             });
  }

  void calls() {
    // allSettled waits for all three calls and keeps their order, so a refused call becomes an
    // error entry and does not hide the others. The variable stays null until then, which is what
    // wait_for polls on.
    start(R"js(window.__probeCalls = null;
        Promise.allSettled([
          window.__VANTOR_IPC__.invoke("ipc_invoke", { channel: "app:get-version", payload: {} }),
          window.__VANTOR_IPC__.invoke("plugin:app|version"),
          window.__VANTOR_IPC__.invoke("plugin:window|maximize"),
        ]).then((results) => { window.__probeCalls = results.map((r) =>
            r.status === "fulfilled" ? { ok: r.value } : { error: String(r.reason.message) }); });
        true)js",
          [this] {
            wait_for("window.__probeCalls", 100, [this](Json calls) {
              report["calls"] = calls;
              event();
            });
          });
  }

  // An event the back end emits reaches the page's listeners.
  void event() {
    start("window.__probeEvent = null; window.__VANTOR_IPC__.listen('probe:event', (p) => { window.__probeEvent = p; });"
          " true",
          [this] {
            // Sent only after the script that adds the listener has been evaluated, as an event
            // emitted earlier would find nobody listening. The text mixes non-ASCII letters,
            // quotes and a closing script tag, which would come out damaged if the payload were
            // not escaped on its way into the page.
            shell->emit("probe:event", Json{{"text", "事件 \"quoted\" </script>"}});
            wait_for("window.__probeEvent", 100, [this](Json payload) {
              report["event"] = payload;
              foreign_frame();
            });
          });
  }

  void foreign_frame() {
    // A page whose policy refuses the frame reports the refusal instead.
    start("window.__probeFrame = null; window.addEventListener('message', (e) => { window.__probeFrame = e.data; });"
          "document.addEventListener('securitypolicyviolation', (e) => {"
          " window.__probeFrame = { refused: e.effectiveDirective }; });"
          "const frame = document.createElement('iframe'); frame.src = " +
              Json(frame_url).dump() + "; document.body.append(frame); true",
          [this] {
            wait_for("window.__probeFrame", 100, [this](Json frame) {
              // The frame posts its report as JSON text, which is parsed here, while a policy
              // refusal is already an object and is kept as it is.
              report["frame"] = frame.is_string() ? Json::parse(frame.get<std::string>(), nullptr, false) : frame;
              assets();
            });
          });
  }

  void assets() {
    // Loading and failing both resolve, so the combined promise completes either way, and the
    // results keep the order inside, outside, linked: "load" or "error" for each. Dumping a path
    // as JSON makes it a properly quoted script string.
    start("window.__probeImages = null; const load = (p) => new Promise((resolve) => { const image = new Image();"
          " image.onload = () => resolve('load'); image.onerror = () => resolve('error');"
          " image.src = 'vantor-asset://asset/' + encodeURIComponent(p); });"
          "Promise.all([load(" +
              Json(inside.string()).dump() + "), load(" + Json(outside.string()).dump() + "), load(" +
              Json(linked.string()).dump() + ")]).then((r) => { window.__probeImages = r; }); true",
          [this] {
            wait_for("window.__probeImages", 100, [this](Json images) {
              report["images"] = images;
              foreign_navigation();
            });
          });
  }

  // The window itself may not leave the front end: another origin goes to the browser.
  void foreign_navigation() {
    start("location.href = " + Json(frame_url + "?top").dump() + "; true", [this] {
      // The assignment only asks for the navigation, so the address is read after two seconds,
      // once the change has had time to happen or be turned away.
      after(2000, [this] {
        wait_for("location.href", 10, [this](Json location) {
          report["location"] = location;
          finish();
        });
      });
    });
  }
};

}  // namespace

int main() {
  const fs::path home = vantor::platform::dirs::home_dir();
  auto probe = std::make_shared<Probe>();
  probe->inside = home / ".vantor" / "pixel.png";
  probe->outside = home / ".ssh" / "pixel.png";
  probe->linked = home / ".vantor" / "linked.png";
  write_pixel(probe->inside);
  write_pixel(probe->outside);
  std::error_code ignored;
  // The link has a name inside .vantor but a target in .ssh, so it tests whether the target is
  // what counts. An error is ignored, for instance when the link is already there.
  fs::create_symlink(probe->outside, probe->linked, ignored);

  vantor::testing::StubServer foreign;
  // The route is added before the server starts, so the first request can already be answered.
  foreign.server().Get("/frame", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kForeignFrame, "text/html");
  });
  foreign.start();
  probe->frame_url = foreign.base_url() + "/frame";

  auto context = vantor::app::create_shell_context(vantor::app::frontend_asset_table());
  auto shell = DesktopShell::create(std::move(context));
  // Without a shell there is nothing to probe: the program ends with 1 and prints no PROBE line.
  if (!shell) {
    std::fprintf(stderr, "desktop probe: %s\n", shell.error().message().c_str());
    return 1;
  }
  probe->shell = *shell;
  probe->shell->set_page_loaded_callback([probe] {
    if (probe->started) return;
    probe->started = true;
    probe->run();
  });
  // The deadline for the whole run. If some step never calls back, whatever the report holds by
  // then is printed with timeout set, and the shell is closed instead of hanging.
  after(90'000, [probe] {
    probe->report["timeout"] = true;
    probe->finish();
  });
  const int code = vantor::app::run_application(
      probe->shell, [&](const vantor::state::CommandRegistry& commands) { return probe->shell->run(commands); });
  // The page callback given to the shell holds the probe, and the probe holds the shell; letting
  // go here breaks that ring so that both can be destroyed.
  probe->shell.reset();
  return code;
}
