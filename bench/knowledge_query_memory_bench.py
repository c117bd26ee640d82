#!/usr/bin/env python3
"""What knowledge queries leave behind in `vantor --headless`: a tracked folder of that many
generated documents (a title and four paragraphs of 40 words, now and then a word of the
queries) is built through the channels, then "knowledge:grep" is asked 100 times (lexical and
hybrid in turn, over the source and over everything, each query's words different), and the
program's resident set is read, once settled, after the first query and after the last.

Builds named with `--also` alternate with the first one at each size. Figures are
min / median / max over the runs of the growth from the first query to the last.

    bench/knowledge_query_memory_bench.py [path/to/vantor] [--sizes 1000,10000,20000]
                                          [--queries 100] [--runs 1] [--also other/vantor]...
"""
import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_media_list_bench import Child, settled_rss  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RARE = ["合同", "违约", "责任", "条款", "付款", "争议", "contract", "breach", "liability", "damages"]


def make_words(rng):
    return ["".join(chr(ord("a") + rng.randrange(26)) for _ in range(4 + rng.randrange(5))) for _ in range(3000)]


def seed_home(documents):
    home = tempfile.mkdtemp(prefix="vantor-query-memory-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "TMPDIR": os.path.join(home, "tmp")}
    for name in env.values():
        if name.startswith(home):
            os.makedirs(name, exist_ok=True)
    config = os.path.join(home, ".config", "Vantor")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "vantor-state.json"), "w") as out:
        out.write('{"settings":{"workspace_dir":"%s"},"activeSpaceId":"space-a"}' % os.path.join(home, "ws"))
    folder = os.path.join(home, "docs")
    os.makedirs(folder)
    rng = random.Random(11)
    words = make_words(rng)
    for d in range(documents):
        parts = ["# Document %d\n" % d]
        for _ in range(4):
            parts.append(" ".join(RARE[rng.randrange(len(RARE))] if rng.randrange(400) == 0 else
                                  words[rng.randrange(len(words))] for _ in range(40)))
        with open(os.path.join(folder, "doc-%d.md" % d), "w") as out:
            out.write("\n\n".join(parts) + "\n")
    return home, env, folder, words


def build(child, folder):
    added, _, _ = child.call("knowledge:ingest-document-source", {"kind": "tracked-folder", "rootPath": folder})
    source_id = added["ok"]["source"]["id"]
    deadline = time.monotonic() + 1800
    while time.monotonic() < deadline:
        status, _, _ = child.call("knowledge:get-index-status", {})
        if not status["ok"].get("isBuilding", True):
            found, _, _ = child.call("knowledge:grep", {"sourceId": source_id, "query": "breach"})
            if found["ok"].get("searchMode", "").startswith("indexed-blocks"):
                return source_id
        time.sleep(0.05)
    raise RuntimeError("the build did not end")


def queries(words, count):
    rng = random.Random(5)
    out = []
    for i in range(count):
        terms = [words[rng.randrange(len(words))] for _ in range(1 + i % 3)]
        if i % 4 == 0:
            terms.append(RARE[i % len(RARE)])
        out.append(" ".join(terms))
    return out


def one_run(binary, documents, count):
    home, env, folder, words = seed_home(documents)
    child = Child(binary, env)
    try:
        source_id = build(child, folder)
        rss_built = settled_rss(child.proc.pid)
        times = []
        first = None
        for i, query in enumerate(queries(words, count)):
            payload = {"query": query, "limit": 20, "retrievalMode": "hybrid" if i % 2 else "lexical"}
            if i % 4 < 2:
                payload["sourceId"] = source_id
            answer, elapsed, _ = child.call("knowledge:grep", payload)
            if "ok" not in answer:
                raise RuntimeError("grep failed: %s" % answer)
            times.append(elapsed)
            if first is None:
                first = settled_rss(child.proc.pid)
                first_parts = rss_parts(child.proc.pid)
        last = settled_rss(child.proc.pid)
        return {"built": rss_built, "first": first, "last": last, "median_ms": statistics.median(times),
                "first_parts": first_parts, "parts": rss_parts(child.proc.pid)}
    finally:
        child.close()
        shutil.rmtree(home, ignore_errors=True)


def rss_parts(pid):
    """The resident set's heap and file-mapped parts (a mapped database file's pages are the latter)."""
    parts = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(("RssAnon:", "RssFile:")):
                parts[line.split(":")[0]] = int(line.split()[1]) / 1024.0
    return parts


def spread(values):
    values = sorted(values)
    return "%.1f / %.1f / %.1f" % (values[0], statistics.median(values), values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "src", "vantor"))
    parser.add_argument("--sizes", default="1000,10000,20000")
    parser.add_argument("--queries", type=int, default=100)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--also", action="append", default=[])
    args = parser.parse_args()
    binaries = [args.binary] + args.also
    for size in [int(s) for s in args.sizes.split(",")]:
        figures = {b: [] for b in binaries}
        for _ in range(args.runs):
            for binary in binaries:
                figures[binary].append(one_run(binary, size, args.queries))
        for binary in binaries:
            runs = figures[binary]
            growth = [(r["last"] - r["first"]) / 1024.0 for r in runs]
            print("%s  documents %6d  RSS built %s MiB, after the first query %s MiB, after %d %s MiB;"
                  " growth %s MiB; query median %s ms" %
                  (binary, size, spread([r["built"] / 1024.0 for r in runs]),
                   spread([r["first"] / 1024.0 for r in runs]), args.queries,
                   spread([r["last"] / 1024.0 for r in runs]), spread(growth),
                   spread([r["median_ms"] for r in runs])), flush=True)
            for name, key in (("heap", "RssAnon"), ("mapped files", "RssFile")):
                print("    %s: after the first query %s MiB, after the last %s MiB" %
                      (name, spread([r["first_parts"].get(key, 0) for r in runs]),
                       spread([r["parts"].get(key, 0) for r in runs])), flush=True)


if __name__ == "__main__":
    main()
