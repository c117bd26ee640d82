#!/usr/bin/env python3
"""The Debian package, built from this build's programs, installed and removed again.

    installed_package_test.py <source folder> <build folder> <version> <screenshot folder>

The package is installed with `dpkg --root` into a throw-away root, never into the
machine's own: a real install would take the machine's dpkg lock and /usr/bin/vantor from
every other checkout testing at the same time, and a failed run would leave it behind.
The installed programs run in a mount namespace of their own, where that root's /usr lies
over the machine's (so /usr/bin/vantor is the package's, beside the machine's libraries)
and the checkout, build folder included, is an empty folder: they answer from the
installed files alone. Nothing of it outlives the test.

Needs root (the namespace's mounts); says it is skipped otherwise.
"""

import base64
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SOURCE, BUILD, VERSION, SHOTS = sys.argv[1:5]
# Generous: a loaded two-core machine starts a web view slowly.
DEADLINE = 120


def skip(reason):
    print(f"the installed-package test is skipped: {reason}")
    sys.exit(0)


def fail(text):
    print(f"FAIL: {text}", file=sys.stderr)
    sys.exit(1)


def run(argv, check=True, **options):
    done = subprocess.run(argv, capture_output=True, text=True, **options)
    if check and done.returncode != 0:
        fail(f"{' '.join(argv)} ended with {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done


if os.geteuid() != 0:
    skip("it needs root for the mount namespace the installed programs run in")
tools = ["dpkg", "dpkg-deb", "cpack", "lintian", "desktop-file-validate", "appstreamcli", "unshare",
         "Xvfb", "xwininfo", "xprop", "gtk-launch", "hardening-check", "WebKitWebDriver", "ffmpeg", "node"]
missing = [tool for tool in tools if shutil.which(tool) is None]
if missing:
    skip(f"{', '.join(missing)} not found (run scripts/setup)")

work = tempfile.mkdtemp(prefix="vantor-package-")
root = os.path.join(work, "root")
children = []


def cleanup():
    for child in children:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    shutil.rmtree(work, ignore_errors=True)


# Runs argv as the installed program would run: the package's /usr over the machine's,
# the checkout (and the build folder, wherever it is) out of reach.
def installed(argv):
    # The build folder first: it may lie inside the checkout.
    hidden = [os.path.realpath(BUILD), os.path.realpath(SOURCE)]
    script = ('set -e; mount -t overlay overlay -o lowerdir="$1/usr":/usr /usr; shift; '
              'for folder in "$1" "$2"; do mount -t tmpfs -o size=1m tmpfs "$folder"; done; shift 2; exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root, *hidden, *argv]


def home_env(home):
    env = {
        "PATH": "/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
    }
    os.makedirs(home, exist_ok=True)
    return env


def files_under(folder):
    found = set()
    for base, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(base, name)
            if not os.path.isdir(path) or os.path.islink(path):
                found.add(os.path.relpath(path, folder))
    return found


# --- the package: built once from the programs the build made --------------------------

def build_package():
    built = run([os.path.join(SOURCE, "scripts", "pack-built"), BUILD])
    deb = built.stdout.strip().splitlines()[-1]
    expected = f"vantor_{VERSION}_amd64.deb"
    if os.path.basename(deb) != expected:
        fail(f"the package is {deb}, not {expected}")
    return deb


def check_control(deb):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends", "Recommends"]).stdout.splitlines():
        name, _, value = line.partition(": ")
        fields[name] = value
    if fields.get("Version") != VERSION:
        fail(f"the package's version is {fields.get('Version')}, not {VERSION}")
    depends = [item.strip().split(" ")[0] for item in fields.get("Depends", "").split(",")]
    # A CJK font among them: installed without Recommends, the window's Chinese is no boxes.
    for needed in ["bubblewrap", "ffmpeg", "nodejs", "fonts-noto-cjk", "libc6", "libwebkit2gtk-4.1-0", "libsqlite3-0"]:
        if needed not in depends:
            fail(f"Depends lacks {needed}: {fields.get('Depends')}")
    # Every dependency is a package this machine has installed, so the list names real ones.
    for name in depends:
        status = run(["dpkg-query", "-W", "-f=${Status}", name], check=False).stdout
        if status != "install ok installed":
            fail(f"Depends names {name}, which is not installed here ({status or 'unknown'})")
    for optional in ["zenity", "xclip", "wl-clipboard"]:
        if optional not in fields.get("Recommends", ""):
            fail(f"Recommends lacks {optional}: {fields.get('Recommends')}")
    scripts = run(["dpkg-deb", "-I", deb]).stdout
    for script in ["preinst", "postinst", "prerm", "postrm"]:
        if f" {script} " in scripts:
            fail(f"the package has a {script} script it does not need")


def check_lintian(deb):
    # lintian refuses nothing as root, but says so on standard error.
    done = run(["lintian", "--tag-display-limit", "0", deb], check=False)
    errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
    if errors or done.returncode not in (0, 2):
        fail("lintian:\n" + done.stdout + done.stderr)
    for line in done.stdout.splitlines():
        print(f"lintian: {line}")


# --- installed into the throw-away root --------------------------------------------------

def dpkg(*args):
    # Only this package is in the throw-away root's database: what it depends on is
    # checked against the machine above, and its files come from the machine's /usr.
    return run(["dpkg", f"--root={root}", "--force-depends", "--force-not-root", *args])


def install(deb):
    for folder in ["info", "updates", "triggers"]:
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", folder))
    for name in ["status", "available"]:
        open(os.path.join(root, "var", "lib", "dpkg", name), "w").close()
    dpkg("-i", deb)
    # An upgrade over itself.
    dpkg("-i", deb)
    listed = run(["dpkg", f"--root={root}", "-L", "vantor"]).stdout.split()
    for path in ["/usr/bin/vantor", "/usr/bin/ombrette", "/usr/lib/vantor/vantor", "/usr/lib/vantor/vantor-desktop",
                 "/usr/lib/vantor/vantor-keeper",
                 "/usr/lib/vantor/modules/vantor-pdf-text", "/usr/share/vantor/remotion/render.mjs",
                 "/usr/share/applications/vantor.desktop", "/usr/share/metainfo/io.vantor.Vantor.metainfo.xml",
                 *[f"/usr/share/icons/hicolor/{size}x{size}/apps/vantor.png" for size in [16, 24, 32, 48, 64, 128, 256, 512]],
                 "/usr/share/icons/hicolor/scalable/apps/vantor.svg",
                 "/usr/share/doc/vantor/copyright", "/usr/share/doc/vantor/third-party-notices.txt",
                 "/usr/share/man/man1/vantor.1.gz"]:
        if path not in listed:
            fail(f"the package does not install {path}")
    return listed


def check_notices():
    # The copyright file in Debian's machine-readable format, with a stanza for every
    # package the bundle carries and every library compiled in, and the notices beside it.
    doc = os.path.join(root, "usr", "share", "doc", "vantor")
    copyright = open(os.path.join(doc, "copyright"), encoding="utf-8").read()
    paragraphs = copyright.rstrip("\n").split("\n\n")
    if not paragraphs[0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"):
        fail("the copyright file is not in the machine-readable format")
    files = {}
    for paragraph in paragraphs[1:]:
        fields = {line.split(":", 1)[0]: line.split(":", 1)[1].strip()
                  for line in paragraph.splitlines() if line and not line.startswith(" ")}
        if not {"Files", "Copyright", "License"} <= fields.keys():
            fail(f"a copyright stanza lacks Files, Copyright or License:\n{paragraph[:400]}")
        files[fields["Files"]] = fields
    notices = open(os.path.join(doc, "third-party-notices.txt"), encoding="utf-8").read()
    bundled = json.load(open(os.path.join(SOURCE, "frontend", "dist", "third-party-notices.json"), encoding="utf-8"))
    for notice in bundled["notices"]:
        if notice["inside"] == "bundle" and f"frontend/node_modules/{notice['name']}/*" not in files:
            fail(f"the copyright file has no stanza for {notice['name']}")
        if f"\n{notice['name']}" not in notices:
            fail(f"third-party-notices.txt does not name {notice['name']}")
    if "*" not in files or "LicenseRef-" not in files["*"]["License"]:
        fail("the copyright file does not state the program's own licence")


def check_hardening():
    # Debian's default hardening on every program and module the package installs.
    # Control flow integrity is not asked: Debian 12's own start files (crt1.o, crti.o)
    # carry no IBT mark, so no program linked on it can have one. The mail module's only
    # copies are std::string's, whose sizes the compiler cannot know, so it has nothing
    # that fortification would check.
    programs = ["/usr/lib/vantor/vantor", "/usr/lib/vantor/vantor-desktop", "/usr/lib/vantor/vantor-keeper",
                "/usr/lib/vantor/modules/vantor-pdf-text", "/usr/bin/ombrette"]
    for program in programs + ["/usr/lib/vantor/modules/vantor-mail-text.so"]:
        options = ["--nocfprotection"] + (["--nofortify"] if program.endswith("vantor-mail-text.so") else [])
        done = run(["hardening-check", *options, root + program], check=False)
        if done.returncode != 0:
            fail(f"hardening-check {program}:\n{done.stdout}{done.stderr}")


def check_desktop_files():
    desktop = os.path.join(root, "usr", "share", "applications", "vantor.desktop")
    done = run(["desktop-file-validate", desktop], check=False)
    # Hints are advice; warnings and errors are not.
    problems = [line for line in (done.stdout + done.stderr).splitlines() if ": hint:" not in line and line.strip()]
    if done.returncode != 0 or problems:
        fail("desktop-file-validate:\n" + done.stdout + done.stderr)
    entry = open(desktop, encoding="utf-8").read()
    for line in ["Exec=vantor %U", "Icon=vantor", "Terminal=false", "StartupWMClass=Vantor", "Categories=Office;"]:
        if line not in entry.splitlines():
            fail(f"vantor.desktop lacks {line}")
    metainfo = os.path.join(root, "usr", "share", "metainfo", "io.vantor.Vantor.metainfo.xml")
    run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
    # The newest release's date and words, in the metadata and the changelog, are the
    # release notes' own for this version.
    notes = open(os.path.join(SOURCE, "packaging", "release-notes.md"), encoding="utf-8").read()
    heading = next(line for line in notes.splitlines() if line.startswith("## "))
    date = heading.split("(")[1].rstrip(")")
    first_item = notes.split(heading, 1)[1].strip().splitlines()[0][2:]
    if heading.split()[1] != VERSION:
        fail(f"the newest release notes are for {heading}, not {VERSION}")
    text = open(metainfo, encoding="utf-8").read()
    if f'<release version="{VERSION}" date="{date}">' not in text or first_item.replace("&", "&amp;") not in text:
        fail(f"the metainfo's release {VERSION} is not the release notes' one:\n{text}")
    if "<project_license>" not in text or "<developer_name>" not in text:
        fail("the metainfo names no licence or developer")
    changelog = run(["gzip", "-dc", os.path.join(root, "usr", "share", "doc", "vantor", "changelog.gz")]).stdout
    if not changelog.startswith(f"vantor ({VERSION}) unstable") or f"  * {first_item}" not in changelog:
        fail(f"the changelog's newest entry is not the release notes' one:\n{changelog[:600]}")


# --- the installed programs ----------------------------------------------------------------

def ipc(process, request_id, channel, payload, wait=60):
    line = json.dumps({"id": request_id, "command": "ipc_invoke", "args": {"channel": channel, "payload": payload}})
    process.stdin.write(line + "\n")
    process.stdin.flush()
    end = time.monotonic() + wait
    while time.monotonic() < end:
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if not ready:
            continue
        answer = process.stdout.readline()
        if not answer:
            fail(f"vantor --headless ended while {channel} was asked: {process.stderr.read()}")
        parsed = json.loads(answer)
        if parsed.get("id") == request_id:
            return parsed
    fail(f"{channel} had no answer in {wait} s")


def check_headless(home):
    env = home_env(home)
    done = run(installed(["/usr/bin/vantor", "--version"]), env=env)
    if done.stdout.strip() != f"vantor {VERSION}":
        fail(f"/usr/bin/vantor --version says {done.stdout!r}")

    done = run(installed(["/usr/bin/ombrette", "--help"]), env=env)
    if "--state-path" not in done.stdout + done.stderr:
        fail(f"/usr/bin/ombrette --help says {done.stdout!r} {done.stderr!r}")

    # A workspace with one picture, and a video manuscript showing it: the render runs the
    # shipped render script, which only the installed share/vantor holds here.
    workspace = os.path.join(home, ".vantor")
    os.makedirs(os.path.join(workspace, "media"))
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "Vantor"))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "Vantor", "vantor-state.json"), "w") as state:
        json.dump({"activeSpaceId": "default", "settings": {"ai_model_defaults_initialized_at": "1"},
                   "assistantState": {"enabled": False, "autoStart": False}}, state)
    picture = os.path.join(workspace, "media", "green.png")
    run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=lime:s=64x64", "-frames:v", "1",
         picture])

    process = subprocess.Popen(installed(["vantor", "--headless"]), env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    children.append(process)
    version = ipc(process, 1, "app:get-version", {})
    if version.get("ok") != VERSION:
        fail(f"app:get-version answered {version}")
    created = ipc(process, 2, "manuscripts:create-file", {"name": "clip", "kind": "video"})
    if "ok" not in created:
        fail(f"manuscripts:create-file answered {created}")
    scene = {"width": 160, "height": 160, "fps": 10, "renderMode": "full",
             "scenes": [{"clipId": "c1", "src": picture, "startFrame": 0, "durationInFrames": 5}]}
    saved = ipc(process, 3, "manuscripts:save-remotion-scene", {"filePath": "clip", "scene": scene})
    if "ok" not in saved:
        fail(f"manuscripts:save-remotion-scene answered {saved}")
    rendered = ipc(process, 4, "manuscripts:render-remotion-video", {"filePath": "clip"}, wait=DEADLINE)
    if "ok" not in rendered:
        fail(f"the installed program did not render with the installed script: {rendered}")
    output = rendered["ok"]["outputPath"]
    if not os.path.isfile(output) or os.path.getsize(output) == 0:
        fail(f"the render wrote no video at {output}")
    process.stdin.close()
    if process.wait(timeout=DEADLINE) != 0:
        fail(f"vantor --headless ended with {process.returncode}: {process.stderr.read()}")


def check_start_failure_shown(home):
    # Started from the menu there is no terminal: a window that cannot open says why in a
    # desktop notification (a stand-in notify-send records it).
    env = home_env(home)
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    said = os.path.join(work, "notified.txt")
    with open(os.path.join(tools, "notify-send"), "w") as stand_in:
        stand_in.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{said}"\n')
    os.chmod(os.path.join(tools, "notify-send"), 0o755)
    env.update({"PATH": tools + ":" + env["PATH"], "DISPLAY": ":97531"})
    done = run(installed(["/usr/bin/vantor"]), check=False, env=env, stdin=subprocess.DEVNULL, timeout=DEADLINE)
    shown = open(said).read() if os.path.exists(said) else ""
    if done.returncode == 0 or "cannot open the window: cannot open the display" not in shown:
        fail(f"a window that cannot open ended with {done.returncode} and notified {shown!r}: {done.stderr}")


SCREENSHOT_SPECK = """const done = arguments[arguments.length - 1];
const speck = document.createElement("div");
speck.id = "__vantor_screenshot_speck";
speck.setAttribute("aria-hidden", "true");
speck.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0";
document.documentElement.append(speck);
let step = 0;
const move = () => {
  if (!speck.isConnected) return;
  speck.style.transform = "translateX(" + (++step % 2) + "px)";
  requestAnimationFrame(move);
};
requestAnimationFrame(() => requestAnimationFrame(() => { move(); done(true); }));"""


def webdriver(base, method, route, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + route, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=DEADLINE) as answer:
            return json.loads(answer.read())["value"]
    except urllib.error.HTTPError as error:
        return json.loads(error.read())["value"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# The icons the window gives the X server (_NET_WM_ICON): {size: first pixel as ARGB}.
def window_icons(env, window):
    done = run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=env, check=False)
    values = [int(value) for value in done.stdout.partition("=")[2].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        icons[width] = pixels[(height // 2) * width + width // 2] if pixels else None
        values = values[2 + width * height:]
    return icons


def check_window(home, menu_home):
    env = home_env(home)
    # The user's own icon theme holds a red "vantor" at 48 px: the window shows the theme's
    # icon by name, so that is what the X server must get at that size.
    marker = os.path.join(home, ".local", "share", "icons", "hicolor", "48x48", "apps")
    os.makedirs(marker)
    run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=48x48", "-frames:v", "1",
         os.path.join(marker, "vantor.png")])
    read_end, write_end = os.pipe()
    display = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten",
                                "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    children.append(display)
    os.close(write_end)
    ready, _, _ = select.select([read_end], [], [], DEADLINE)
    number = os.read(read_end, 64).decode().strip() if ready else ""
    if not number:
        fail("Xvfb gave no display")
    env.update({"DISPLAY": f":{number}", "NO_AT_BRIDGE": "1"})

    port = free_port()
    log = open(os.path.join(work, "window.log"), "w")
    driver = subprocess.Popen(installed(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"]), env=env,
                              cwd=home, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    children.append(driver)
    base = f"http://127.0.0.1:{port}"
    end = time.monotonic() + DEADLINE
    while True:
        try:
            webdriver(base, "GET", "/status")
            break
        except OSError:
            if time.monotonic() > end or driver.poll() is not None:
                fail("WebKitWebDriver did not answer:\n" + open(log.name).read())
            time.sleep(0.2)

    # The program the menu entry starts hands over to this one, with the same arguments;
    # the switch lets the driver in.
    capabilities = {"webkitgtk:browserOptions": {"binary": "/usr/lib/vantor/vantor-desktop", "args": ["--automation"]}}
    session = webdriver(base, "POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
    if "sessionId" not in session:
        fail(f"no window session: {session}\n" + open(log.name).read())
    route = f"/session/{session['sessionId']}"
    end = time.monotonic() + DEADLINE
    while True:
        found = webdriver(base, "POST", route + "/element", {"using": "css selector", "value": "#first-start-title"})
        if isinstance(found, dict) and "error" not in found:
            break
        if time.monotonic() > end:
            fail("the installed window showed no first-start screen:\n" + open(log.name).read()[-4000:])
        time.sleep(0.5)
    # The window's class is the menu entry's StartupWMClass, so the dock shows it there.
    tree = window_classes(env)
    if '"Vantor": ("vantor" "Vantor")' not in tree:
        fail("no window of class vantor:\n" + tree)
    icons = window_icons(env, sorted(vantor_windows(env))[0])
    if not any(size >= 48 for size in icons) or max(icons) > 256:
        fail(f"the window's icons are {sorted(icons)} px: a task bar needs one of 48 px or more, none above 256")
    centre = icons.get(48)
    if centre is None or not ((centre >> 16) & 0xFF > 0xF0 and (centre >> 8) & 0xFF < 0x10 and centre & 0xFF < 0x10):
        fail(f"the window's 48 px icon is not the theme's (its centre is {icons.get(48)!r:}): {sorted(icons)}")
    address = webdriver(base, "GET", route + "/url")
    if not address.endswith("#/setup"):
        fail(f"the installed window opened {address}, not the first-start screen")
    os.makedirs(SHOTS, exist_ok=True)
    # The snapshot is taken after the window's next presentation, and a window painted
    # without compositing presents only what changed: on a still page it would wait for
    # ever. So while it waits the page moves a speck that draws nothing, every frame, as
    # the front end's window harness does.
    webdriver(base, "POST", route + "/execute/async", {"script": SCREENSHOT_SPECK, "args": []})
    with open(os.path.join(SHOTS, "installed-first-start.png"), "wb") as shot:
        shot.write(base64.b64decode(webdriver(base, "GET", route + "/screenshot")))
    webdriver(base, "POST", route + "/execute/sync",
              {"script": "document.getElementById('__vantor_screenshot_speck')?.remove();", "args": []})
    check_opened_with(env, home, base, route)
    webdriver(base, "DELETE", route)
    # The window goes with its driver, and the next one is told apart by its class alone.
    os.killpg(driver.pid, signal.SIGTERM)
    driver.wait(timeout=DEADLINE)
    end = time.monotonic() + DEADLINE
    while vantor_windows(env):
        if time.monotonic() > end:
            fail("the driven window outlived its driver:\n" + window_classes(env))
        time.sleep(0.5)
    check_menu_start(menu_home, env["DISPLAY"])


# A note opened with the menu entry while the window runs (gtk-launch, as a file manager's
# "Open with" does): the running window offers it and opens it in Manuscripts.
def check_opened_with(env, home, base, route):
    note = os.path.join(home, "Documents", "launcher-note.md")
    os.makedirs(os.path.dirname(note), exist_ok=True)
    with open(note, "w", encoding="utf-8") as file:
        file.write("# 从启动器打开\n\n这是一篇笔记。\n")
    done = run(installed(["gtk-launch", "vantor", note]), check=False, env=env, cwd=home,
               stdin=subprocess.DEVNULL, timeout=DEADLINE)
    if done.returncode != 0:
        fail(f"gtk-launch vantor {note} ended with {done.returncode}: {done.stdout}{done.stderr}")

    def find(xpath, what):
        end = time.monotonic() + DEADLINE
        while True:
            found = webdriver(base, "POST", route + "/element", {"using": "xpath", "value": xpath})
            if isinstance(found, dict) and "error" not in found:
                return next(iter(found.values()))
            if time.monotonic() > end:
                fail(f"the running window shows no {what}")
            time.sleep(0.5)

    button = find('//dialog[@open]//li[contains(., "launcher-note.md")]//button', "offer to open the launched note")
    webdriver(base, "POST", route + f"/element/{button}/click", {})
    find('//main//*[contains(text(), "这是一篇笔记。")]', "note opened in Manuscripts")
    # The program the launcher started handed the note over and ended; only the first
    # window is there.
    if len(vantor_windows(env)) != 1:
        fail("opening a file with the launcher left a second window:\n" + window_classes(env))


def window_classes(env):
    return run(["xwininfo", "-root", "-tree"], env=env).stdout


# The top-level windows titled Vantor of class (vantor, Vantor), by id.
def vantor_windows(env):
    return {line.split()[0] for line in window_classes(env).splitlines() if '"Vantor": ("vantor" "Vantor")' in line}


def check_menu_start(home, display):
    # As the menu starts it: the entry's Exec line, no terminal, nothing on standard input;
    # /usr/bin/vantor hands over to the window program beside the program it links to.
    env = home_env(home)
    env.update({"DISPLAY": display, "NO_AT_BRIDGE": "1"})
    desktop = os.path.join(root, "usr", "share", "applications", "vantor.desktop")
    command = next(line[5:] for line in open(desktop, encoding="utf-8").read().splitlines() if line.startswith("Exec="))
    argv = [word for word in command.split() if not word.startswith("%")]
    log = open(os.path.join(work, "menu.log"), "w")
    program = subprocess.Popen(installed(argv), env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               start_new_session=True)
    children.append(program)
    end = time.monotonic() + DEADLINE
    while not vantor_windows(env):
        if time.monotonic() > end or program.poll() is not None:
            fail(f"the menu's command {argv} opened no window ({program.poll()}):\n" + window_classes(env) +
                 open(log.name).read()[-4000:])
        time.sleep(0.5)
    os.killpg(program.pid, signal.SIGTERM)
    program.wait(timeout=DEADLINE)


def check_removal(listed, homes):
    kept = {home: files_under(home) for home in homes}
    dpkg("--purge", "vantor")
    left = [path for path in listed if os.path.lexists(root + path) and not os.path.isdir(root + path)]
    left += [path for path in listed if os.path.isdir(root + path) and path.startswith(("/usr/lib/vantor", "/usr/share/vantor", "/usr/share/doc/vantor"))]
    if left:
        fail(f"the purge left {left}")
    for home, before in kept.items():
        after = files_under(home)
        if not before or before - after:
            fail(f"the purge took the user's data in {home}: {sorted(before - after)}")


try:
    deb = build_package()
    check_control(deb)
    check_lintian(deb)
    listed = install(deb)
    check_notices()
    check_hardening()
    check_desktop_files()
    homes = [os.path.join(work, name) for name in ["headless-home", "window-home", "menu-home"]]
    check_headless(homes[0])
    check_window(homes[1], homes[2])
    check_start_failure_shown(os.path.join(work, "no-display-home"))
    check_removal(listed, homes)
    print("the package builds, installs, runs from its own files and is removed cleanly")
finally:
    cleanup()
