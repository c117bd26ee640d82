#!/usr/bin/env python3
"""Three programs at once, each in a home of its own, each importing a few pictures into
its library and deleting one of them again, on a machine kept busy meanwhile: every
answer must be a success, none "database is locked".

    bench/three_programs_media_delete.py [--runs N] [--load N] [--disk-load N] [--binary build/src/vantor]

--load starts that many busy-looping processes and --disk-load that many that write and
flush files, for the length of each run (the machine's other work); 0 and 0 leave the
machine as it is. Prints one line per run and, at the end, how
many runs passed and the slowest answer of each channel. Exits 1 when any run failed.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def png(seed):
    """A small valid PNG whose pixels differ with `seed`, so that no two are the same file."""
    width = height = 8
    raw = b"".join(b"\x00" + bytes((seed * 7 + x * 13 + y * 29) & 0xFF for x in range(width * 3))
                   for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Program:
    def __init__(self, binary, home):
        self.home = home
        config = os.path.join(home, ".config", "Vantor")
        os.makedirs(config)
        os.makedirs(os.path.join(home, "tmp"))
        with open(os.path.join(config, "vantor-state.json"), "w") as f:
            json.dump({"settings": {"workspace_dir": os.path.join(home, "ws")}, "activeSpaceId": "space-a"}, f)
        env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
               "TMPDIR": os.path.join(home, "tmp"), "PATH": "/usr/bin:/bin"}
        if "VANTOR_LOCK_TRACE" in os.environ:
            env["VANTOR_LOCK_TRACE"] = os.environ["VANTOR_LOCK_TRACE"]
        self.stderr = open(os.path.join(home, "stderr.log"), "wb")
        self.child = subprocess.Popen([binary, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self.stderr, env=env)
        self.next_id = 1

    def invoke(self, channel, payload, timeout=120):
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "command": "ipc_invoke",
                           "args": {"channel": channel, "payload": payload}}) + "\n"
        self.child.stdin.write(line.encode())
        self.child.stdin.flush()
        started = time.monotonic()
        while time.monotonic() - started < timeout:
            answer = self.child.stdout.readline()
            if not answer:
                raise RuntimeError("the program ended while %s was asked" % channel)
            try:
                message = json.loads(answer)
            except ValueError:
                continue
            if message.get("id") == request_id:
                return message, time.monotonic() - started
        raise RuntimeError("no answer to %s" % channel)

    def close(self):
        try:
            self.child.stdin.close()
            self.child.wait(timeout=30)
        except Exception:
            self.child.kill()
        self.stderr.close()


def failure_of(message):
    """The error text of an answer, or None for a success."""
    if "error" in message:
        return str(message["error"])
    ok = message.get("ok")
    if isinstance(ok, dict) and ok.get("success") is False:
        return json.dumps(ok, ensure_ascii=False)
    return None


def one_program(binary, home, pictures_per_cycle, cycles, outcome):
    program = Program(binary, home)
    try:
        os.makedirs(os.path.join(home, "pictures"))
        paths = []
        for i in range(pictures_per_cycle * cycles):
            path = os.path.join(home, "pictures", "picture-%d.png" % i)
            with open(path, "wb") as f:
                f.write(png(hash(home) + i))
            paths.append(path)
        steps = []
        for cycle in range(cycles):
            batch = paths[cycle * pictures_per_cycle:(cycle + 1) * pictures_per_cycle]
            imported, seconds = program.invoke("knowledge:ingest-media-assets",
                                               {"items": [{"source": p} for p in batch]})
            steps.append(("knowledge:ingest-media-assets", imported, seconds))
            listed, seconds = program.invoke("media:list", {})
            steps.append(("media:list", listed, seconds))
            assets = (listed.get("ok") or {}).get("assets") or []
            if not assets:
                steps.append(("media:list", {"error": "the library lists no picture"}, 0))
                break
            deleted, seconds = program.invoke("media:delete", {"assetId": assets[0]["id"]})
            steps.append(("media:delete", deleted, seconds))
        outcome.extend(steps)
    except Exception as failure:
        outcome.append(("program", {"error": str(failure)}, 0))
    finally:
        program.close()


def spin():
    while True:
        pass


def write_files(folder):
    """Disk work as a build's: large files written and flushed, over and over, so that a
    flush of someone else's file waits behind them."""
    block = os.urandom(1 << 20)
    path = os.path.join(folder, "load-%d" % os.getpid())
    while True:
        with open(path, "wb") as f:
            for _ in range(256):
                f.write(block)
            os.fsync(f.fileno())
        os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--load", type=int, default=7)
    parser.add_argument("--disk-load", type=int, default=2)
    parser.add_argument("--keep", action="store_true", help="keep every run's homes")
    parser.add_argument("--pictures", type=int, default=4, help="pictures imported at a time")
    parser.add_argument("--cycles", type=int, default=1, help="imports and deletes per program")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "src", "vantor"))
    args = parser.parse_args()

    passed = 0
    slowest = {}
    for run in range(args.runs):
        root = tempfile.mkdtemp(prefix="vantor-three-programs-")
        spinners = [multiprocessing.Process(target=spin, daemon=True) for _ in range(args.load)]
        spinners += [multiprocessing.Process(target=write_files, args=(root,), daemon=True)
                     for _ in range(args.disk_load)]
        for s in spinners:
            s.start()
        outcomes = [[] for _ in range(3)]
        threads = [threading.Thread(target=one_program,
                                    args=(args.binary, os.path.join(root, "home-%d" % i), args.pictures, args.cycles,
                                          outcomes[i]))
                   for i in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in spinners:
            s.terminate()
            s.join()
        for name in os.listdir(root):
            if name.startswith("load-"):
                os.remove(os.path.join(root, name))
        failures = []
        for i, steps in enumerate(outcomes):
            for channel, message, seconds in steps:
                slowest[channel] = max(slowest.get(channel, 0), seconds)
                error = failure_of(message)
                if error:
                    failures.append("program %d %s: %s" % (i, channel, error))
        if failures:
            print("run %d failed: %s" % (run + 1, "; ".join(failures)))
            print("  homes kept in %s" % root)
        else:
            passed += 1
            print("run %d passed" % (run + 1))
            if not args.keep:
                shutil.rmtree(root, ignore_errors=True)
    print("%d of %d runs passed; slowest answers: %s" %
          (passed, args.runs, ", ".join("%s %.2f s" % item for item in sorted(slowest.items()))))
    return 0 if passed == args.runs else 1


if __name__ == "__main__":
    sys.exit(main())
