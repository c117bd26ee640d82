#!/usr/bin/env python3
"""The memory and media lists of a large store through `vantor --headless`, at two or three
sizes: each program is started on a store file seeded with that many memories (each with its
"create" history entry) and media assets, then

- first answer: from spawn to the answer of a first call that reads nothing (a channel no
  area knows); start: from spawn to the answer of the memory maintenance status that follows
  it (the memory folder's first look done);
- memory:list / media:list first page (limit 50): the first call after start, and the median of
  later ones; beside them the whole list (no paging fields) as the channels answered before;
- memory add: the first add after start (the memory folder's files are written whole then), and
  the median of 20 adds;
- memory add after a restart: the program closed and started again on the same home, whose
  memory folder the last run left: the first add once the start has settled (a second), and the
  first add sent at once as the restarted program's first call;
- RSS after start and after the lists, and the memories' share of it: the same program's RSS
  at the end of a run with the assets and no memory taken off, divided by the number of memories;
  read right after the adds (a save they started may still hold its text) and once it has
  stopped moving (what the program keeps).

Builds named with `--also` alternate with the first one at each size, so both see the same load.

    bench/memory_media_list_bench.py [path/to/vantor] [--sizes 10000,30000,60000] [--assets 10000]
                                     [--also path/to/other/vantor]... [--runs 3]
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def seed_home(memories, assets):
    home = tempfile.mkdtemp(prefix="vantor-memory-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "TMPDIR": home}
    for name in env.values():
        if name.startswith(home):
            os.makedirs(name, exist_ok=True)
    workspace = os.path.join(home, "ws")
    media = os.path.join(workspace, "media")
    os.makedirs(media, exist_ok=True)
    store = {"settings": {"workspace_dir": workspace}, "activeSpaceId": "default", "memories": [],
             "memoryHistory": [], "mediaAssets": []}
    base = 1_700_000_000_000
    for i in range(memories):
        memory = {"id": "memory-%d" % (base + i), "content": "seeded note %d about tea, running and the weekend "
                  "market, kept as a memory of the user" % i, "type": "fact", "tags": ["seed", "note-%d" % (i % 50)],
                  "entities": [], "scope": "user", "createdAt": base + i, "status": "active", "revision": 1,
                  "source": {"kind": "tool"}, "confidence": 0.75}
        store["memories"].append(memory)
        store["memoryHistory"].append({"id": "memory-history-%d" % (base + i), "memoryId": memory["id"],
                                       "originId": memory["id"], "action": "create", "timestamp": base + i,
                                       "after": memory})
    for i in range(assets):
        name = "asset-%05d.png" % i
        store["mediaAssets"].append({"id": "media-%05d" % i, "source": "generated", "title": "Asset %d" % i,
                                     "prompt": "a cover picture of a spring launch, number %d" % i,
                                     "mimeType": "image/png", "relativePath": name,
                                     "createdAt": "2026-01-01T00:00:%02d.%03dZ" % (i // 1000 % 60, i % 1000),
                                     "updatedAt": "2026-01-01T00:00:00.000Z", "exists": True})
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Vantor")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vantor-state.json"), "w") as out:
        json.dump(store, out)
    return home, env


def settled_rss(pid, quiet=1.0, limit=20.0):
    """The resident set once it has stopped moving (the saves and follow-ups the last calls started are done)."""
    deadline = time.monotonic() + limit
    last, since = rss_kib(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = rss_kib(pid)
        if abs(now - last) > 256:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return rss_kib(pid)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Child:
    def __init__(self, binary, env):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([binary, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.buffer = bytearray()
        self.next_id = 0

    def call(self, channel, payload, timeout=600):
        self.next_id += 1
        request_id = self.next_id
        line = json.dumps({"id": request_id, "command": "ipc_invoke",
                           "args": {"channel": channel, "payload": payload}}) + "\n"
        began = time.perf_counter()
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while True:
            end = self.buffer.find(b"\n")
            while end != -1:
                text = bytes(self.buffer[:end])
                del self.buffer[:end + 1]
                message = json.loads(text)
                if message.get("id") == request_id:
                    return message, (time.perf_counter() - began) * 1000.0, len(text)
                end = self.buffer.find(b"\n")
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError("no answer to %s in time" % channel)
            data = os.read(fd, 1 << 20)
            if not data:
                raise RuntimeError("output ended")
            self.buffer += data

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def one_run(binary, memories, assets):
    home, env = seed_home(memories, assets)
    try:
        child = Child(binary, env)
        child.call("bench:no-such-channel", {})
        first_answer_ms = (time.perf_counter() - child.started) * 1000.0
        child.call("memory:maintenance-status", {})
        figures = {"first_answer_ms": first_answer_ms, "start_ms": (time.perf_counter() - child.started) * 1000.0,
                   "rss_start_kib": rss_kib(child.proc.pid)}
        answer, ms, size = child.call("memory:list", {"limit": 50})
        page = answer.get("ok")
        figures["memory_first_page_ms"] = ms
        figures["memory_page_paged"] = isinstance(page, dict)
        again = [child.call("memory:list", {"limit": 50, "cursor": (page or {}).get("nextCursor")
                                            if isinstance(page, dict) else None})[1] for _ in range(5)]
        figures["memory_page_ms"] = statistics.median(again)
        answer, ms, size = child.call("memory:list", {})
        figures["memory_whole_ms"], figures["memory_whole_bytes"] = ms, size
        answer, ms, size = child.call("media:list", {"limit": 50})
        figures["media_first_page_ms"], figures["media_page_bytes"] = ms, size
        figures["media_page_ms"] = statistics.median(child.call("media:list", {"limit": 50})[1] for _ in range(5))
        answer, ms, size = child.call("media:list", {})
        figures["media_whole_ms"], figures["media_whole_bytes"] = ms, size
        adds = []
        for i in range(20):
            answer, ms, _ = child.call("memory:add", {"content": "an added memory %d about the weekend" % i,
                                                      "type": "fact", "tags": ["added"]})
            if "ok" not in answer:
                raise RuntimeError("memory:add failed: %s" % answer)
            adds.append(ms)
        figures["add_ms"] = (min(adds), statistics.median(adds), max(adds))
        figures["first_add_ms"] = adds[0]
        figures["rss_end_kib"] = rss_kib(child.proc.pid)
        figures["rss_settled_kib"] = settled_rss(child.proc.pid)
        child.close()
        figures["restart_first_add_ms"] = add_after_restart(binary, env, settle=1.0)
        figures["restart_at_once_add_ms"] = add_after_restart(binary, env, settle=None)
        return figures
    finally:
        shutil.rmtree(home, ignore_errors=True)


def add_after_restart(binary, env, settle):
    """The first add of a program started again on a home the last run left: after a first call
    and `settle` seconds, or (None) as the program's very first call."""
    child = Child(binary, env)
    try:
        if settle is not None:
            child.call("memory:maintenance-status", {})
            time.sleep(settle)
        answer, ms, _ = child.call("memory:add", {"content": "a memory added after a restart", "type": "fact",
                                                  "tags": ["restart"]})
        if "ok" not in answer:
            raise RuntimeError("memory:add failed: %s" % answer)
        return ms
    finally:
        child.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "src", "vantor"))
    parser.add_argument("--sizes", default="10000,30000,60000")
    parser.add_argument("--assets", type=int, default=10000)
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binaries = [args.binary] + args.also
    empty = {binary: [] for binary in binaries}
    for _ in range(args.runs):
        for binary in binaries:
            figures = one_run(binary, 0, args.assets)
            empty[binary].append((figures["rss_end_kib"], figures["rss_settled_kib"]))
    for size in [int(text) for text in args.sizes.split(",")]:
        results = {binary: [] for binary in binaries}
        for _ in range(args.runs):
            for binary in binaries:
                results[binary].append(one_run(binary, size, args.assets))
        for binary in binaries:
            runs = results[binary]
            base = statistics.median(end for end, _ in empty[binary])
            settled_base = statistics.median(settled for _, settled in empty[binary])

            def spread(key, scale=1.0):
                values = sorted(run[key] * scale for run in runs)
                return "%.1f / %.1f / %.1f" % (values[0], statistics.median(values), values[-1])

            print("%s  memories=%d assets=%d" % (binary, size, args.assets))
            print("  first answer ms              %s" % spread("first_answer_ms"))
            print("  start ms                     %s" % spread("start_ms"))
            print("  memory:list first page ms    %s (paged: %s)" % (spread("memory_first_page_ms"),
                                                                      runs[0]["memory_page_paged"]))
            print("  memory:list later page ms    %s" % spread("memory_page_ms"))
            print("  memory:list whole ms         %s (%d bytes)" % (spread("memory_whole_ms"),
                                                                   runs[0]["memory_whole_bytes"]))
            print("  media:list first page ms     %s (%d bytes)" % (spread("media_first_page_ms"),
                                                                   runs[0]["media_page_bytes"]))
            print("  media:list later page ms     %s" % spread("media_page_ms"))
            print("  media:list whole ms          %s (%d bytes)" % (spread("media_whole_ms"),
                                                                   runs[0]["media_whole_bytes"]))
            adds = sorted(statistics.median(run["add_ms"]) for run in runs)
            print("  memory:add median ms         %.2f / %.2f / %.2f" % (adds[0], statistics.median(adds), adds[-1]))
            print("  memory:add first ms          %s" % spread("first_add_ms"))
            print("  memory:add first, restarted  %s" % spread("restart_first_add_ms"))
            print("  memory:add at once, restart  %s" % spread("restart_at_once_add_ms"))
            print("  RSS start / end MiB          %s  /  %s" % (spread("rss_start_kib", 1 / 1024),
                                                               spread("rss_end_kib", 1 / 1024)))
            print("  RSS settled MiB              %s" % spread("rss_settled_kib", 1 / 1024))
            if size:
                per = sorted((run["rss_end_kib"] - base) * 1024 / size for run in runs)
                print("  RSS per memory (end) bytes   %.0f / %.0f / %.0f" %
                      (per[0], statistics.median(per), per[-1]))
                per = sorted((run["rss_settled_kib"] - settled_base) * 1024 / size for run in runs)
                print("  RSS per memory (settled)     %.0f / %.0f / %.0f" %
                      (per[0], statistics.median(per), per[-1]))


if __name__ == "__main__":
    main()
