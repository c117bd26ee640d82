#!/usr/bin/env python3
"""The knowledge library of many notes through `vantor --headless`, at two or three sizes:
a workspace of that many text notes (each folder's meta.json and a content.md of about 1 KB)
is catalogued by the program, and then

- RSS once the catalog lists every note (and its index build is over);
- scrolling the library end to end as the library screen does (pages of 200): the time and
  the RSS growth;
- adding notes ("knowledge:ingest-entry", text notes): the median of the adds;
- then a few adds one at a time, each left 2.5 s to settle: the program's processor time
  per add, the work each sets off in the background (the folder watcher's refresh, the
  store's save) included.

Builds named with `--also` alternate with the first one at each size, so both see the same
load. Figures are min / median / max over the runs.

    bench/knowledge_library_bench.py [path/to/vantor] [--sizes 0,1000,5000] [--adds 16]
                                     [--also path/to/other/vantor]... [--runs 3]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_media_list_bench import Child, rss_kib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def seed_home(notes):
    home = tempfile.mkdtemp(prefix="vantor-library-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "TMPDIR": home}
    for name in env.values():
        if name.startswith(home):
            os.makedirs(name, exist_ok=True)
    workspace = os.path.join(home, "ws")
    root = os.path.join(workspace, "knowledge", "redbook")
    os.makedirs(root, exist_ok=True)
    base = 1_798_000_000_000
    for i in range(notes):
        note_id = "knowledge-knowledge-%d" % (base + i)
        folder = os.path.join(root, note_id)
        os.makedirs(folder)
        stamp = str(base + i)
        meta = {"author": "文本摘录", "authorAvatarUrl": None, "authorDescription": None, "authorId": None,
                "authorUrl": None, "captureKind": "text-note", "cover": None, "createdAt": stamp, "dedupeKey": None,
                "description": None, "excerpt": None, "externalId": None, "htmlFile": None, "id": note_id,
                "images": [], "metadata": None, "siteName": None, "sourceAppId": "manual", "sourceDomain": None,
                "sourceLink": None, "sourcePluginId": None, "sourceUrl": None,
                "stats": {"collects": None, "likes": 0}, "tags": [], "title": "Seeded note %d" % i,
                "transcriptFile": None, "transcriptionError": None, "transcriptionStatus": None, "type": "text",
                "updatedAt": stamp, "video": None, "videoUrl": None}
        with open(os.path.join(folder, "meta.json"), "w") as out:
            json.dump(meta, out, ensure_ascii=False, indent=2)
        with open(os.path.join(folder, "content.md"), "w") as out:
            out.write(("Seeded note %d about spring launches, pricing and the audience.\n" % i) * 16)
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Vantor")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vantor-state.json"), "w") as out:
        json.dump({"settings": {"workspace_dir": workspace}, "activeSpaceId": "default"}, out)
    return home, env


def wait_catalogued(child, notes):
    deadline = time.monotonic() + 900
    while time.monotonic() < deadline:
        page = child.call("knowledge:list-page", {"limit": 1})[0].get("ok", {})
        status = child.call("knowledge:get-index-status", {})[0].get("ok", {})
        if page.get("total", 0) >= notes and not status.get("isBuilding"):
            return
        time.sleep(0.2)
    raise RuntimeError("the library was not catalogued in time")


SPACED_ADDS = 3
SETTLE_S = 2.5


def cpu_ms(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def add_note(child, title):
    answer, ms, _ = child.call("knowledge:ingest-entry", {
        "kind": "text-note", "source": {"appId": "manual"},
        "content": {"title": title, "text": "%s about the weekend.\n" % title * 5}})
    if "ok" not in answer:
        raise RuntimeError("knowledge:ingest-entry failed: %s" % answer)
    return ms


def one_run(binary, notes, adds):
    home, env = seed_home(notes)
    try:
        child = Child(binary, env)
        wait_catalogued(child, notes)
        figures = {"rss_catalogued_kib": rss_kib(child.proc.pid)}
        began = time.perf_counter()
        cursor, pages, seen = None, 0, 0
        while True:
            payload = {"limit": 200}
            if cursor:
                payload["cursor"] = cursor
            page = child.call("knowledge:list-page", payload)[0]["ok"]
            pages += 1
            seen += len(page["items"])
            cursor = page.get("nextCursor")
            if not cursor:
                break
        if seen != notes:
            raise RuntimeError("scrolled %d of %d items" % (seen, notes))
        figures["scroll_ms"] = (time.perf_counter() - began) * 1000.0
        figures["scroll_growth_mib"] = (rss_kib(child.proc.pid) - figures["rss_catalogued_kib"]) / 1024.0
        times = [add_note(child, "Added note %d" % i) for i in range(adds)]
        figures["add_ms"] = statistics.median(times) if times else 0.0
        time.sleep(SETTLE_S)
        spent = []
        for i in range(SPACED_ADDS):
            before = cpu_ms(child.proc.pid)
            add_note(child, "Spaced note %d" % i)
            time.sleep(SETTLE_S)
            spent.append(cpu_ms(child.proc.pid) - before)
        figures["add_cpu_ms"] = statistics.median(spent)
        child.close()
        return figures
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "src", "vantor"))
    parser.add_argument("--sizes", default="0,1000,5000")
    parser.add_argument("--adds", type=int, default=16)
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binaries = [args.binary] + args.also
    for size in [int(text) for text in args.sizes.split(",")]:
        results = {binary: [] for binary in binaries}
        for _ in range(args.runs):
            for binary in binaries:
                results[binary].append(one_run(binary, size, args.adds))
        for binary in binaries:
            runs = results[binary]

            def spread(key, scale=1.0):
                values = sorted(run[key] * scale for run in runs)
                return "%.1f / %.1f / %.1f" % (values[0], statistics.median(values), values[-1])

            print("%s  notes=%d" % (binary, size))
            print("  RSS catalogued MiB         %s" % spread("rss_catalogued_kib", 1 / 1024))
            print("  scroll end to end ms       %s" % spread("scroll_ms"))
            print("  RSS growth scrolling MiB   %s" % spread("scroll_growth_mib"))
            print("  note add median ms         %s" % spread("add_ms"))
            print("  note add CPU ms, settled   %s" % spread("add_cpu_ms"))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
