#!/usr/bin/env python3
"""Memory the back end keeps for long answers, and gives back once their sessions are gone.

One loopback stub streams an answer of the given size; `vantor --headless` answers it
`turns` times, each in a new session, then the sessions are deleted. Read from the
program's own /proc accounts (resident set, kB): at the start (store loaded, one small
turn done), after the answers, and after the deletes. Printed per size: the memory kept
per MiB answered (the aim: at most 2) and what is left above the start once the sessions
are deleted (the aim: within 10 MiB). Sizes alternate, each size in a fresh program and
home, `runs` times; min / median / max over the runs. Given several programs (a build
before a change and one after), they alternate too, run by run.

    bench/answer_memory_bench.py [path/to/vantor ...] [--turns 12] [--runs 3] [--sizes 0.25,1,2]
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_media_list_bench import rss_kib, settled_rss  # noqa: E402
from stream_bench import ROOT, Child, fresh_home, long_answer, openai_stream  # noqa: E402

import http.server  # noqa: E402
import shutil  # noqa: E402
import threading  # noqa: E402


class Stub:
    """Streams whichever answer is set, to every request."""

    def __init__(self, delta=100):
        self.body = b""
        self.delta = delta
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                body = stub.body
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]

    def set_answer(self, answer):
        self.body = openai_stream(answer, self.delta)


class Program:
    def __init__(self, binary, port, extra=()):
        self.home, env = fresh_home(port)
        self.child = Child([binary, "--headless", *extra], env)
        self.next_id = 1

    def call(self, channel, payload, command="ipc_invoke"):
        request_id = self.next_id
        self.next_id += 1
        self.child.send({"id": request_id, "command": command, "args": {"channel": channel, "payload": payload}})
        answer = self.child.answer(request_id, time.monotonic() + 120)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (channel, answer["error"]))
        return answer.get("ok")

    def turn(self, session):
        request_id = self.next_id
        self.next_id += 1
        self.child.send({"id": request_id, "command": "ipc_send",
                         "args": {"channel": "chat:send-message", "payload": {"sessionId": session, "message": "long"}}})
        text, _ = self.child.until(b'"runtime:done"', b'"runtime:done"', time.monotonic() + 180)
        if b'"chat.error"' in text:
            raise RuntimeError("the turn failed")

    def close(self):
        self.child.close()
        shutil.rmtree(self.home, ignore_errors=True)


def one_run(binary, stub, mib, turns):
    stub.set_answer("short answer\n")
    program = Program(binary, stub.port)
    try:
        pid = program.child.proc.pid
        program.call("sessions:list", None)
        warm = program.call("chat:create-session", "warm")
        program.turn(warm["id"])
        start = settled_rss(pid)
        stub.set_answer(long_answer(int(mib * (1 << 20))))
        sessions = []
        for index in range(turns):
            session = program.call("chat:create-session", "long %d" % index)["id"]
            program.turn(session)
            sessions.append(session)
        after = settled_rss(pid)
        for session in sessions:
            program.call("chat:delete-session", session)
        deleted = settled_rss(pid)
        return start, after, deleted
    finally:
        program.close()


def spread(values, unit=""):
    return "min %.2f%s / median %.2f%s / max %.2f%s" % (min(values), unit, statistics.median(values), unit,
                                                       max(values), unit)


def main():
    argv, binaries, turns, runs, sizes = sys.argv[1:], [], 12, 3, [0.25, 1.0, 2.0]
    while argv:
        arg = argv.pop(0)
        if arg == "--turns":
            turns = int(argv.pop(0))
        elif arg == "--runs":
            runs = int(argv.pop(0))
        elif arg == "--sizes":
            sizes = [float(s) for s in argv.pop(0).split(",")]
        else:
            binaries.append(arg)
    binaries = binaries or [os.path.join(os.environ.get("VANTOR_BUILD_DIR", os.path.join(ROOT, "build")), "src",
                                         "vantor")]
    stub = Stub()
    figures = {(binary, size): [] for binary in binaries for size in sizes}
    try:
        for _ in range(runs):
            for size in sizes:
                for binary in binaries:
                    figures[(binary, size)].append(one_run(binary, stub, size, turns))
    finally:
        stub.server.shutdown()
    print("%d answers per run, each in a new session, %d runs per size (sizes and programs alternate)" % (turns, runs))
    for size in sizes:
        for binary in binaries:
            runs_of = figures[(binary, size)]
            answered = size * turns
            per_mib = [(after - start) / 1024 / answered for start, after, _ in runs_of]
            left = [(deleted - start) / 1024 for start, _, deleted in runs_of]
            print("%.2f MiB answers (%.1f MiB answered), %s" % (size, answered, binary))
            print("  start RSS          %s" % spread([s / 1024 for s, _, _ in runs_of], " MiB"))
            print("  after the answers  %s" % spread([a / 1024 for _, a, _ in runs_of], " MiB"))
            print("  after the deletes  %s" % spread([d / 1024 for _, _, d in runs_of], " MiB"))
            print("  kept per MiB answered          %s   (aim <= 2)" % spread(per_mib))
            print("  above the start after deletes  %s   (aim within 10 MiB)" % spread(left, " MiB"))


if __name__ == "__main__":
    main()
