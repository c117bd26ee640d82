#!/usr/bin/env python3
"""What the store costs a memory add, a start and an afternoon's use, through `vantor --headless`.

- add: a program started on a store seeded with N memories (each with its "create" history entry)
  takes one add to settle (the first add after a start may write the memory folder's lists whole),
  then `--adds` adds, each followed by a wait until the process has written nothing for a second
  (its background save, if any, done). Per add: the bytes it handed to write calls (/proc/pid/io
  wchar) and its CPU time (utime + stime), both over the add and what followed it. The growth
  exponent is log(bytes at the largest size / bytes at the smallest) / log(largest / smallest).
  Beside them, the share of the memory folder's whole rewrite that falls on each add: the list files
  are written whole once their journals hold a quarter of their records, with the store file first.
  Then `--burst` adds one after another: bytes and CPU per add over all of them, the memory index's log
  checkpoints and segment merges (every few dozen adds) included.
- start: from spawn to the answer of a first call no area knows, and to the answer of a first
  `memory:list` page (limit 50) sent right after it; with `--assets` media assets and `--sessions`
  chat sessions beside the memories (put in place by a first start that moves them to their files,
  then a second that reads them from there), measured with no memory changed since that second start,
  with one added in it, with a few added, edited, archived and deleted in it, and with those followed by
  a start that folded them into a new catalog.json in the background.
- afternoon: `--rounds` rounds of memory:add, memory:delete of the oldest live memory (live memories
  held at `--live`), db:save-settings and chat:create-session + chat:archive-session. Per third of
  the rounds: each channel's p50, the store file's size at its end and the RSS; then the growth from
  the first third to the last as a share of the first, per hour of the run.

Builds named with `--also` alternate with the first one, so each sees the same load: whole runs in
turn, and in the afternoon round by round, every build's program running beside the others.

    bench/memory_store_writes_bench.py [path/to/vantor] [--sizes 3000,30000,100000] [--also other/vantor]
                                       [--runs 3] [--adds 20] [--only add,start,afternoon]
"""
import argparse
import json
import math
import os
import shutil
import statistics
import tempfile
import time

from memory_media_list_bench import Child as ListChild, rss_kib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASE = 1_700_000_000_000


def seed_home(memories, assets=0, sessions=0):
    home = tempfile.mkdtemp(prefix="vantor-store-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "TMPDIR": home}
    for name in env.values():
        if name.startswith(home):
            os.makedirs(name, exist_ok=True)
    workspace = os.path.join(home, "ws")
    os.makedirs(os.path.join(workspace, "media"), exist_ok=True)
    store = {"settings": {"workspace_dir": workspace}, "activeSpaceId": "default", "memories": [],
             "memoryHistory": [], "mediaAssets": [], "chatSessions": []}
    for i in range(memories):
        memory = {"id": "memory-%d" % (BASE + i), "content": "seeded note %d about tea, running and the weekend "
                  "market, kept as a memory of the user" % i, "type": "fact", "tags": ["seed", "note-%d" % (i % 50)],
                  "entities": [], "scope": "user", "createdAt": BASE + i, "status": "active", "revision": 1,
                  "source": {"kind": "tool"}, "confidence": 0.75}
        store["memories"].append(memory)
        store["memoryHistory"].append({"id": "memory-history-%d" % (BASE + i), "memoryId": memory["id"],
                                       "originId": memory["id"], "action": "create", "timestamp": BASE + i,
                                       "after": memory})
    for i in range(assets):
        store["mediaAssets"].append({"id": "media-%05d" % i, "source": "generated", "title": "Asset %d" % i,
                                     "prompt": "a cover picture of a spring launch, number %d" % i,
                                     "mimeType": "image/png", "relativePath": "asset-%05d.png" % i,
                                     "createdAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-01T00:00:00.000Z",
                                     "exists": True})
    for i in range(sessions):
        stamp = "2026-01-01T00:%02d:%02d.000Z" % (i // 60 % 60, i % 60)
        store["chatSessions"].append({"id": "session-%06d" % i, "title": "Session %d" % i, "createdAt": stamp,
                                      "updatedAt": stamp, "messages": [
                                          {"id": "m-%d" % i, "role": "user", "content": "hello %d" % i,
                                           "timestamp": stamp}]})
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Vantor")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vantor-state.json"), "w") as out:
        json.dump(store, out)
    return home, env


def state_file(env):
    return os.path.join(env["XDG_CONFIG_HOME"], "Vantor", "vantor-state.json")


def proc_io(pid):
    with open("/proc/%d/io" % pid) as io:
        for line in io:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def proc_cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    return rss_kib(pid) / 1024.0


def wait_quiet(pid, quiet=1.0, limit=120.0):
    """Until the process has handed nothing to write calls for `quiet` seconds."""
    deadline = time.monotonic() + limit
    last, since = proc_io(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = proc_io(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return


class Child(ListChild):
    """The program as memory_media_list_bench.py drives it, with a call that must succeed."""

    def ok(self, channel, payload):
        answer, ms, _ = self.call(channel, payload)
        if "ok" not in answer:
            raise RuntimeError("%s failed: %s" % (channel, answer))
        return answer["ok"], ms


def folder_bytes(env):
    memory = os.path.join(env["HOME"], "ws", "memory")
    sizes = [os.path.getsize(state_file(env))]
    for name in ("catalog.json", "history.json"):
        path = os.path.join(memory, name)
        if os.path.exists(path):
            sizes.append(os.path.getsize(path))
    return sum(sizes)


def add_run(binary, size, adds, burst):
    home, env = seed_home(size)
    try:
        child = Child(binary, env)
        pid = child.proc.pid
        child.ok("memory:maintenance-status", {})
        child.ok("memory:add", {"content": "a first add to settle", "type": "fact"})
        wait_quiet(pid)
        written, cpu = [], []
        for i in range(adds):
            io0, cpu0 = proc_io(pid), proc_cpu_ms(pid)
            child.ok("memory:add", {"content": "an added memory %d about the weekend" % i, "type": "fact",
                                    "tags": ["added"]})
            wait_quiet(pid)
            written.append(proc_io(pid) - io0)
            cpu.append(proc_cpu_ms(pid) - cpu0)
        # The whole rewrite of the store file and both list files, once a quarter of the lists' records went
        # to their journals, shared by those adds.
        fold_share = folder_bytes(env) / max(64, size // 4)
        # A burst of adds one after another: what the index's log checkpoints and segment merges, which
        # come every few dozen adds, add to each.
        io0, cpu0 = proc_io(pid), proc_cpu_ms(pid)
        answered = []
        for i in range(burst):
            answered.append(child.ok("memory:add", {"content": "a burst memory %d about the weekend" % i,
                                                    "type": "fact"})[1])
        wait_quiet(pid)
        burst_bytes = (proc_io(pid) - io0) / max(1, burst)
        burst_cpu = (proc_cpu_ms(pid) - cpu0) / max(1, burst)
        child.close()
        return {"bytes": statistics.median(written), "cpu_ms": sum(cpu) / len(cpu), "fold_share": fold_share,
                "burst_bytes": burst_bytes, "burst_cpu_ms": burst_cpu,
                "burst_p50_ms": statistics.median(answered) if answered else 0.0}
    finally:
        shutil.rmtree(home, ignore_errors=True)


def one_added(child):
    child.ok("memory:add", {"content": "learnt in the last session", "type": "fact"})


def a_session_of_changes(child):
    """Three memories added, one edited, one archived and the newest deleted."""
    added = [child.ok("memory:add", {"content": "learnt in the last session %d" % i, "type": "fact"})[0]["id"]
             for i in range(3)]
    child.ok("memory:update", {"id": added[0], "content": "learnt in the last session, put better"})
    child.ok("memory:archive", {"id": added[1]})
    newest = child.ok("memory:list", {"limit": 1})[0]["items"][0]["id"]
    child.ok("memory:delete", {"id": newest})


def catalog_identity(env):
    try:
        info = os.stat(os.path.join(env["HOME"], "ws", "memory", "catalog.json"))
    except OSError:
        return None
    return (info.st_ino, info.st_size, info.st_mtime_ns)


def a_start_that_folded(binary, env):
    """A start that finds the last session's edits in the journal and folds them into a new catalog.json
    in the background: the run ends once catalog.json was replaced (or a minute passed)."""
    before = catalog_identity(env)
    child = Child(binary, env)
    child.ok("memory:history", {})
    deadline = time.monotonic() + 60
    while catalog_identity(env) == before and time.monotonic() < deadline:
        time.sleep(0.02)
    child.close()


# What the session before the measured start did to the memories, and whether a start came between that
# folded those changes into the catalog.
START_CHANGES = [("no memory changed since the last start", None, False),
                 ("a memory added in the last session", one_added, False),
                 ("three added, one edited, one archived and one deleted in the last session", a_session_of_changes,
                  False),
                 ("the same, then a start that folded them into catalog.json", a_session_of_changes, True)]


def start_run(binary, size, assets, sessions, changes, folded=False):
    home, env = seed_home(size, assets, sessions)
    try:
        # The memories and sessions go to their files at this first start; the next start reads them from
        # there (and leaves the memory folder's first page beside them), as every later start does. With
        # `changes` that start also changes the memories, as a session that the assistant learnt something in.
        for warm in range(2):
            first = Child(binary, env)
            first.ok("memory:list", {"limit": 1})
            if warm == 1 and changes:
                changes(first)
            first.close()
        if folded:
            a_start_that_folded(binary, env)
        child = Child(binary, env)
        child.call("bench:no-such-channel", {})
        first_answer = (time.perf_counter() - child.started) * 1000.0
        child.ok("memory:list", {"limit": 50})
        first_page = (time.perf_counter() - child.started) * 1000.0
        child.close()
        return {"first_answer_ms": first_answer, "first_page_ms": first_page}
    finally:
        shutil.rmtree(home, ignore_errors=True)


def afternoon_round(child, live_ids, n, times):
    added, ms = child.ok("memory:add", {"content": "afternoon memory %d" % n, "type": "fact"})
    times.setdefault("memory:add", []).append(ms)
    live_ids.append(added["id"])
    _, ms = child.ok("memory:delete", {"id": live_ids.pop(0)})
    times.setdefault("memory:delete", []).append(ms)
    _, ms = child.ok("db:save-settings", {"theme": "dark" if n % 2 else "light"})
    times.setdefault("db:save-settings", []).append(ms)
    session, _ = child.ok("chat:create-session", "afternoon %d" % n)
    session_id = session.get("id") if isinstance(session, dict) else session
    _, ms = child.ok("chat:archive-session", session_id)
    times.setdefault("chat:archive-session", []).append(ms)


def afternoon_runs(binaries, rounds, live):
    """One afternoon for each build, side by side: round n goes to every build before round n + 1
    goes to any, so each third of every build sees the same load on the machine."""
    homes = [seed_home(live) for _ in binaries]
    try:
        children = [Child(binary, env) for binary, (_, env) in zip(binaries, homes)]
        live_ids = [["memory-%d" % (BASE + i) for i in range(live)] for _ in binaries]
        thirds = [[] for _ in binaries]
        times = [{} for _ in binaries]
        started = time.monotonic()
        third = max(1, rounds // 3)
        for n in range(rounds):
            for k, child in enumerate(children):
                afternoon_round(child, live_ids[k], n, times[k])
            if (n + 1) % third == 0 and len(thirds[0]) < 3:
                at = (time.monotonic() - started) / 3600.0
                for k, child in enumerate(children):
                    thirds[k].append({"p50": {c: statistics.median(v) for c, v in times[k].items()},
                                      "store_bytes": os.path.getsize(state_file(homes[k][1])),
                                      "rss_mib": rss_mib(child.proc.pid), "hours": at})
                    times[k] = {}
        for child in children:
            child.close()
        return thirds
    finally:
        for home, _ in homes:
            shutil.rmtree(home, ignore_errors=True)


def per_hour(first, last, hours):
    """Growth from the first third to the last, as a share of the first, per hour between them."""
    if first <= 0 or hours <= 0:
        return 0.0
    return (last - first) / first / hours * 100.0


def spread(values, form="%.1f"):
    values = sorted(values)
    return (form + " / " + form + " / " + form) % (values[0], statistics.median(values), values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "src", "vantor"))
    parser.add_argument("--sizes", default="3000,30000,100000")
    parser.add_argument("--start-sizes", default="3000,30000,60000")
    parser.add_argument("--assets", type=int, default=10000)
    parser.add_argument("--sessions", type=int, default=20000)
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--adds", type=int, default=20)
    parser.add_argument("--burst", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=600)
    parser.add_argument("--live", type=int, default=300)
    parser.add_argument("--only", default="add,start,afternoon")
    args = parser.parse_args()
    binaries = [args.binary] + args.also
    only = set(args.only.split(","))
    if "add" in only:
        sizes = [int(text) for text in args.sizes.split(",")]
        results = {(b, s): [] for b in binaries for s in sizes}
        for size in sizes:
            for _ in range(args.runs):
                for binary in binaries:
                    results[(binary, size)].append(add_run(binary, size, args.adds, args.burst))
        for binary in binaries:
            print("%s  memory:add (min / median / max of %d runs)" % (binary, args.runs))
            for size in sizes:
                runs = results[(binary, size)]
                print("  %7d memories: bytes %s  cpu ms %s  fold share bytes %s" % (
                    size, spread([r["bytes"] for r in runs], "%.0f"), spread([r["cpu_ms"] for r in runs], "%.2f"),
                    spread([r["fold_share"] for r in runs], "%.0f")))
                print("  %7d memories, burst: bytes %s  cpu ms %s  answer p50 ms %s" % (
                    size, spread([r["burst_bytes"] for r in runs], "%.0f"),
                    spread([r["burst_cpu_ms"] for r in runs], "%.2f"),
                    spread([r["burst_p50_ms"] for r in runs], "%.2f")))
            small = statistics.median(r["bytes"] for r in results[(binary, sizes[0])])
            large = statistics.median(r["bytes"] for r in results[(binary, sizes[-1])])
            if small > 0 and large > 0 and sizes[-1] != sizes[0]:
                print("  growth exponent of bytes written: %.3f" % (math.log(large / small) /
                                                                   math.log(sizes[-1] / sizes[0])))
    if "start" in only:
        sizes = [int(text) for text in args.start_sizes.split(",")]
        for size in sizes:
            for label, changes, folded in START_CHANGES:
                results = {b: [] for b in binaries}
                for _ in range(args.runs):
                    for binary in binaries:
                        results[binary].append(start_run(binary, size, args.assets, args.sessions, changes, folded))
                for binary in binaries:
                    runs = results[binary]
                    print("%s  start at %d memories, %d assets, %d sessions, %s" % (
                        binary, size, args.assets, args.sessions, label))
                    print("  first answer ms            %s" % spread([r["first_answer_ms"] for r in runs]))
                    print("  first memory:list page ms  %s" % spread([r["first_page_ms"] for r in runs]))
    if "afternoon" in only:
        runs_of = {binary: [] for binary in binaries}
        for _ in range(args.runs):
            for binary, thirds in zip(binaries, afternoon_runs(binaries, args.rounds, args.live)):
                runs_of[binary].append(thirds)
        for binary in binaries:
            thirds_of_runs = runs_of[binary]
            print("%s  afternoon: %d rounds at %d live memories (%d runs, builds side by side)" % (
                binary, args.rounds, args.live, args.runs))
            for t in range(3):
                part = [run[t] for run in thirds_of_runs if len(run) > t]
                if not part:
                    continue
                channels = sorted(part[0]["p50"])
                p50 = "  ".join("%s %s" % (c, spread([p["p50"][c] for p in part])) for c in channels)
                print("  third %d (%.1f min): store %.0f KiB  RSS %.0f MiB  p50 ms (min / median / max): %s" % (
                    t + 1, statistics.median(p["hours"] for p in part) * 60,
                    statistics.median(p["store_bytes"] for p in part) / 1024,
                    statistics.median(p["rss_mib"] for p in part), p50))
            whole = [run for run in thirds_of_runs if len(run) == 3]
            if whole:
                # The thirds' figures stand for their middles: a third's span apart.
                hours = statistics.median((run[2]["hours"] - run[0]["hours"]) for run in whole)
                growth = ["RSS %+.1f %%" % statistics.median(
                    per_hour(run[0]["rss_mib"], run[2]["rss_mib"], hours) for run in whole),
                          "store %+.1f %%" % statistics.median(
                    per_hour(run[0]["store_bytes"], run[2]["store_bytes"], hours) for run in whole)]
                for c in sorted(whole[0][0]["p50"]):
                    growth.append("%s %+.1f %%" % (c, statistics.median(
                        per_hour(run[0]["p50"][c], run[2]["p50"][c], hours) for run in whole)))
                print("  growth an hour, first third to last: " + "  ".join(growth))


if __name__ == "__main__":
    main()
