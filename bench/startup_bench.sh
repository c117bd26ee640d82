#!/usr/bin/env bash
# Start-up figures of the headless shell, each the median of several runs in a fresh,
# empty home (no store, no sign-in):
#   - `vantor --version` start to exit (the program's own floor),
#   - `vantor --headless` start to the first answered channel, and that against the floor
#     (the ratio of the medians, and the median of each run's ratio to the --version run
#     beside it),
#   - exit after standard input closes,
#   - resident memory once idle after the first answer,
#   - shared libraries mapped, and whether any window library, the image library or a
#     document reader's or the microphone's library (each opened only when first
#     needed) is among them.
# Usage: bench/startup_bench.sh [path/to/vantor] [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-${VANTOR_BUILD_DIR:-$root/build}/src/vantor}"
runs="${2:-9}"
exec python3 - "$binary" "$runs" <<'PY'
import json, os, select, shutil, statistics, subprocess, sys, tempfile, time

binary, runs = sys.argv[1], int(sys.argv[2])
WINDOW_LIBS = ("libgtk", "libgdk-", "libwebkit", "libjavascriptcore", "libsoup")
IMAGE_LIBS = ("libvips",)
READER_LIBS = ("libpoppler", "libgmime", "libglib-2.0", "libgumbo", "libportaudio", "libasound", "libjack")

def fresh_env(home):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"),
           "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
           "TMPDIR": home}
    for name in env.values():
        if name.startswith(home):
            os.makedirs(name, exist_ok=True)
    return env

def version_run():
    home = tempfile.mkdtemp(prefix="vantor-bench-")
    try:
        start = time.monotonic()
        subprocess.run([binary, "--version"], env=fresh_env(home), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.monotonic() - start
    finally:
        shutil.rmtree(home, ignore_errors=True)

def read_lines(stream, deadline):
    # Reads what is there, as a front end does: reading a byte at a time made every line
    # written before the answer cost the bench about a microsecond a byte, which the
    # program's own time was charged with.
    data = b""
    while True:
        while b"\n" in data:
            line, data = data.split(b"\n", 1)
            yield line
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise RuntimeError("no answer in time")
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            raise RuntimeError("output ended")
        data += chunk

def headless_run():
    home = tempfile.mkdtemp(prefix="vantor-bench-")
    try:
        start = time.monotonic()
        child = subprocess.Popen([binary, "--headless"], env=fresh_env(home), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        child.stdin.write(b'{"id":1,"command":"ipc_invoke","args":{"channel":"nope:x"}}\n')
        child.stdin.flush()
        for line in read_lines(child.stdout, start + 60):
            if json.loads(line).get("id") == 1:
                break
        answered = time.monotonic() - start
        time.sleep(0.5)  # idle: the start jobs have settled
        rss_kib, libs, window = 0, set(), []
        with open(f"/proc/{child.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    rss_kib = int(line.split()[1])
        with open(f"/proc/{child.pid}/maps") as maps:
            for line in maps:
                path = line.split()[-1] if len(line.split()) >= 6 else ""
                if ".so" in path:
                    libs.add(path)
        window = sorted({os.path.basename(p) for p in libs if any(w in p for w in WINDOW_LIBS)})
        image = sorted({os.path.basename(p) for p in libs if any(w in p for w in IMAGE_LIBS)})
        readers = sorted({os.path.basename(p) for p in libs if any(w in p for w in READER_LIBS)})
        closed = time.monotonic()
        child.stdin.close()
        # Drain what is still written so the child never blocks on a full pipe.
        while child.poll() is None:
            if select.select([child.stdout], [], [], 0.01)[0]:
                if not os.read(child.stdout.fileno(), 65536):
                    child.wait()
        exited = time.monotonic() - closed
        return answered, exited, rss_kib / 1024.0, len(libs), window, image, readers
    finally:
        shutil.rmtree(home, ignore_errors=True)

version_run()  # warm-up
headless_run()
# The two kinds of run alternate, so that both see the same load on a shared machine.
versions, headless = [], []
for _ in range(runs):
    versions.append(version_run())
    headless.append(headless_run())
med = statistics.median
version_ms = med(versions) * 1000
answer_ms = med(h[0] for h in headless) * 1000
exit_ms = med(h[1] for h in headless) * 1000
rss_mb = med(h[2] for h in headless)
print(f"runs                         {runs} (medians)")
print(f"--version start to exit      {version_ms:8.1f} ms")
# Each headless run against the --version run just before it: a change of load between
# pairs moves both sides of a pair alike.
pair_ratio = med(h[0] / v for h, v in zip(headless, versions))
print(f"--headless start to answer   {answer_ms:8.1f} ms   ({answer_ms / version_ms:.2f}x --version; "
      f"median of pairs {pair_ratio:.2f}x)")
print(f"exit after stdin closes      {exit_ms:8.1f} ms")
print(f"idle resident memory         {rss_mb:8.1f} MB")
print(f"shared libraries mapped      {headless[-1][3]:8d}")
print(f"window libraries mapped      {', '.join(headless[-1][4]) or 'none'}")
print(f"image library mapped         {', '.join(headless[-1][5]) or 'none'}")
print(f"reader/audio libraries       {', '.join(headless[-1][6]) or 'none'}")
PY
