#!/usr/bin/env python3
"""A plain chat round, start-up and the session list, at several numbers of stored sessions.

For each size the bench makes a home holding that many sessions (each a copy of one real
session the program made: its session file, transcript, bundle, artifacts and index
entries), starts and quits the program once in it (as a user's earlier run leaves the
folder: the store keeps its newest 10,000 sessions, the transcript index all of them),
then starts `vantor --headless` there again and measures:

  - start to the first answered channel, and start to the first page of "sessions:list";
  - "sessions:list" in full (no paging fields) and its first page (a `limit` of 50);
  - plain rounds ("chat:send-message" of a short question in one of the sessions, a short
    streamed answer from a loopback stub), each timed from the send to "runtime:done",
    with the program's CPU time and the bytes it wrote to files (the process's write
    count less what it wrote to its standard output) from one round's send to the next,
    so the background save the round starts is counted with it;
  - beside each round, the peer: the official `openai` npm package under node
    (bench/openai_peer_rounds.cjs, installed by bench/install_peers.sh) sending the request
    body the program sent in that round to the same stub and reading the same answer. It
    runs as one node process per size, warmed up before the rounds as the program is, and
    gives the median of three passes per round. The two sides alternate, round by round,
    and the ratio is taken pair by pair.

    bench/session_round_bench.py [path/to/vantor ...] [--sizes 100,2000,8000] [--rounds 15]
                                 [--startup-sizes 20000] [--no-peer] [--history 300] [--drafts 3]

`--history N` first runs N unmeasured rounds in the measured session, so that the rounds
are those of a long chat rather than of one just begun. `--drafts N` first asks, in the
measured session, N questions answered with a draft of about 130 KB each, so that the
rounds are those of a chat that holds a few long answers.

Prints min / median / max of each figure and the growth exponent of the medians between
the smallest and the largest size (log(ratio of figures) / log(ratio of sizes)). Given
several programs (a build before a change and one after), each size measures them one
after the other, each in a home of its own seeded alike, against the same peer.
"""
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stream_bench as sb  # noqa: E402  (the stub server, homes and the headless child)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ANSWER = "Hello there, a short answer."
BASE_MS = 1_700_000_000_000


class RecordingStub:
    """The loopback model: a short streamed answer, the last request body kept."""

    def __init__(self):
        import http.server
        import threading
        stub = self
        self.body = sb.openai_stream(ANSWER, 50)

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # The head and the body go out as two writes: with Nagle's algorithm on, the
            # body waits for the client's delayed acknowledgement of the head (40 ms on
            # Linux) on about half the exchanges of a kept-alive connection, and which
            # side of the pair it hits is chance.
            disable_nagle_algorithm = True

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                stub.last_body = self.rfile.read(length).decode()
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                body = stub.body
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.last_body = None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]
        self.base_url = "http://127.0.0.1:%d/v1" % self.port


def store_folder(env):
    return os.path.join(env["XDG_CONFIG_HOME"], "Vantor")


class Program:
    def __init__(self, binary, env):
        self.started = time.perf_counter()
        self.child = sb.Child([binary, "--headless"], env)
        self.next_id = 1
        self.stdout_bytes = 0

    def call(self, channel, payload=None, command="ipc_invoke", deadline=60):
        request_id = self.next_id
        self.next_id += 1
        args = {"channel": channel}
        if payload is not None:
            args["payload"] = payload
        self.child.send({"id": request_id, "command": command, "args": args})
        end = time.monotonic() + deadline
        for line in self.child.lines(end):
            self.stdout_bytes += len(line) + 1
            message = json.loads(line)
            if message.get("id") == request_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (channel, message["error"]))
                return message.get("ok")

    def round(self, session_id):
        """One plain round: the send to "runtime:done"; the events are checked afterwards."""
        request_id = self.next_id
        self.next_id += 1
        started = time.perf_counter()
        self.child.send({"id": request_id, "command": "ipc_send",
                         "args": {"channel": "chat:send-message",
                                  "payload": {"sessionId": session_id, "message": "Say hello."}}})
        text, answered = self.child.until(b'"runtime:done"', b'"runtime:text-delta"', time.monotonic() + 60)
        took = time.perf_counter() - started
        # Where the round's time goes: up to the answer's words (the question's save, the
        # prompt and the exchange), and from them to "runtime:done" (the saves and syncs).
        self.last_to_answer = (answered - started) if answered else took
        self.stdout_bytes += len(text) + 200  # the done line itself, about
        if b'"chat.error"' in text or b"chat:error" in text:
            raise RuntimeError(text[-600:].decode(errors="replace"))
        return took

    def written_chars(self):
        with open("/proc/%d/io" % self.child.proc.pid) as io:
            for line in io:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        """The CPU time of the program's threads so far, from the scheduler's own account (a
        thread that ends between two readings takes its time in between with it)."""
        return sum(sb.thread_cpu_ns(self.child.proc.pid).values()) / 1e9

    def close(self):
        self.child.close()


def make_template(binary, stub):
    """One real session made by the program: a session and one round, its files kept."""
    home, env = sb.fresh_home(stub.port)
    program = Program(binary, env)
    session = program.call("chat:create-session", "Bench session")
    program.round(session["id"])
    time.sleep(0.6)  # the background save
    program.close()
    folder = store_folder(env)
    template = {"id": session["id"], "files": {}, "indexes": {}}
    for sub, suffix in (("sessions", ".jsonl"), ("session-artifacts", ".json"), ("session-bundles", ".json"),
                        ("session-transcripts", ".jsonl")):
        path = os.path.join(folder, sub, session["id"] + suffix)
        if os.path.exists(path):
            with open(path) as f:
                template["files"][(sub, suffix)] = f.read()
    for sub in ("sessions", "session-bundles", "session-transcripts"):
        path = os.path.join(folder, sub, "index.json")
        if os.path.exists(path):
            with open(path) as f:
                template["indexes"][sub] = json.load(f)
    shutil.rmtree(home, ignore_errors=True)
    return template


def settle(binary, env):
    """One start and quit, as a user's earlier session with the program left the folder."""
    program = Program(binary, env)
    program.child.send({"id": 1, "command": "ipc_invoke", "args": {"channel": "sessions:list",
                                                                   "payload": {"limit": 1}}})
    for line in program.child.lines(time.monotonic() + 300):
        if json.loads(line).get("id") == 1:
            break
    time.sleep(0.5)
    program.close()


def seed_home(stub, template, count):
    """A home whose store holds `count` copies of the template session, newest last."""
    home, env = sb.fresh_home(stub.port)
    folder = store_folder(env)
    old = template["id"]
    ids = ["session-%d" % (BASE_MS + i) for i in range(count)]
    for (sub, suffix), text in template["files"].items():
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        for sid in ids:
            with open(os.path.join(folder, sub, sid + suffix), "w") as f:
                f.write(text.replace(old, sid))
    for sub, index in template["indexes"].items():
        entries = index if isinstance(index, list) else index["sessions"]
        made = []
        for i, sid in enumerate(ids):
            for entry in entries:
                copy = json.loads(json.dumps(entry).replace(old, sid))
                copy["updatedAt"] = str(BASE_MS + i)
                made.append(copy)
        value = made if isinstance(index, list) else dict(index, sessions=made)
        with open(os.path.join(folder, sub, "index.json"), "w") as f:
            json.dump(value, f, indent=2, ensure_ascii=False)
    return home, env, ids


def first_answer(binary, env):
    """Start to the first answered channel, and to the first page of the session list."""
    program = Program(binary, env)
    request = {"id": 1, "command": "ipc_invoke", "args": {"channel": "nope:x"}}
    program.child.send(request)
    program.next_id = 2
    for line in program.child.lines(time.monotonic() + 60):
        if json.loads(line).get("id") == 1:
            break
    answered = time.perf_counter() - program.started
    page = program.call("sessions:list", {"limit": 50})
    listed = time.perf_counter() - program.started
    return program, answered, listed, page


class Peer:
    """The npm client as one long-lived node process (the serve form of
    bench/openai_peer_rounds.cjs), warmed up as long as the program is before its rounds
    are timed: a fresh process each round measures a client whose JIT is still cold."""

    def __init__(self, stub, body, warm_passes=30):
        self.bodies = os.path.join(tempfile.gettempdir(), "vantor-round-bodies-%d.json" % os.getpid())
        self.write_body(body)
        self.proc = subprocess.Popen(["node", os.path.join(ROOT, "bench", "openai_peer_rounds.cjs"), stub.base_url,
                                      self.bodies, "serve", str(warm_passes)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().strip()
        if ready != "ready":
            raise RuntimeError("node peer did not start: %r" % ready)

    def write_body(self, body):
        with open(self.bodies, "w") as f:
            json.dump([body], f)

    def pass_seconds(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("node peer ended")
        return float(line) / 1000

    def round(self, body, passes=3):
        """The median of `passes` passes sending the round's request body."""
        self.write_body(body)
        times = [self.pass_seconds("bodies " + self.bodies)]
        times += [self.pass_seconds("go") for _ in range(passes - 1)]
        return statistics.median(times)

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        finally:
            if os.path.exists(self.bodies):
                os.remove(self.bodies)


def spread(values, scale=1.0, unit="ms"):
    values = [v * scale for v in values]
    return "%9.2f %s  (min %.2f, max %.2f)" % (statistics.median(values), unit, min(values), max(values))


DRAFT = "\n".join("line %d of the draft, as a long answer of the model goes on" % i for i in range(2100))


def measure_size(binary, stub, template, count, rounds, peer, history=0, drafts=0):
    home, env, ids = seed_home(stub, template, count)
    try:
        settle(binary, env)
        program, answered, listed, page = first_answer(binary, env)
        figures = {"answered": answered, "listed": listed}
        started = time.perf_counter()
        whole = program.call("sessions:list")
        figures["list_whole"] = time.perf_counter() - started
        figures["list_count"] = len(whole) if isinstance(whole, list) else len(whole.get("items", []))
        started = time.perf_counter()
        page = program.call("sessions:list", {"limit": 50})
        figures["list_page"] = time.perf_counter() - started
        session_id = ids[-1]
        program.round(session_id)  # warm: the session's history merged, connections made
        if drafts:
            stub.body = sb.openai_stream(DRAFT, 2000)
            for _ in range(drafts):
                program.round(session_id)
            stub.body = sb.openai_stream(ANSWER, 50)
        for _ in range(history):
            program.round(session_id)
            time.sleep(0.02)
        time.sleep(0.5)
        client = Peer(stub, stub.last_body) if peer else None
        walls, to_answers, cpus, writes, peers, ratios = [], [], [], [], [], []
        for _ in range(rounds):
            chars, out, cpu = program.written_chars(), program.stdout_bytes, program.cpu_seconds()
            wall = program.round(session_id)
            time.sleep(0.5)  # the background save the round started
            cpus.append(program.cpu_seconds() - cpu)
            writes.append(program.written_chars() - chars - (program.stdout_bytes - out))
            walls.append(wall)
            to_answers.append(program.last_to_answer)
            if client:
                peers.append(client.round(stub.last_body))
                ratios.append(wall / peers[-1])
        figures.update(walls=walls, to_answers=to_answers, after_answers=[w - a for w, a in zip(walls, to_answers)],
                       cpus=cpus, writes=writes, peers=peers, ratios=ratios)
        program.close()
        if client:
            client.close()
        return figures
    finally:
        shutil.rmtree(home, ignore_errors=True)


def growth(small, large, small_n, large_n):
    if small <= 0 or large <= 0:
        return float("nan")
    return math.log(large / small) / math.log(large_n / small_n)


def print_size(f):
    print("  start to first answer      " + spread([f["answered"]], 1000))
    print("  start to first list page   " + spread([f["listed"]], 1000))
    print("  sessions:list whole        " + spread([f["list_whole"]], 1000) + "  %d items" % f["list_count"])
    print("  sessions:list first page   " + spread([f["list_page"]], 1000))
    print("  round, send to done        " + spread(f["walls"], 1000))
    print("    send to answer's words   " + spread(f["to_answers"], 1000))
    print("    answer's words to done   " + spread(f["after_answers"], 1000))
    print("  round, program CPU         " + spread(f["cpus"], 1000))
    print("  round, bytes to files      " + spread(f["writes"], 1 / 1024, "KiB"))
    if f["peers"]:
        print("  npm client, same request   " + spread(f["peers"], 1000))
        print("  round / npm client         " + spread(f["ratios"], 1, "x"))
    sys.stdout.flush()


def main():
    argv = sys.argv[1:]
    binaries = []
    sizes, rounds, startup_sizes, peer, history, drafts = [100, 2000, 8000], 15, [20000], True, 0, 0
    while argv:
        arg = argv.pop(0)
        if arg == "--sizes":
            sizes = [int(x) for x in argv.pop(0).split(",")]
        elif arg == "--rounds":
            rounds = int(argv.pop(0))
        elif arg == "--startup-sizes":
            startup_sizes = [int(x) for x in argv.pop(0).split(",") if x]
        elif arg == "--no-peer":
            peer = False
        elif arg == "--history":
            history = int(argv.pop(0))
        elif arg == "--drafts":
            drafts = int(argv.pop(0))
        else:
            binaries.append(arg)
    binaries = binaries or [os.path.join(ROOT, "build", "src", "vantor")]
    binary = binaries[0]
    if peer and not os.path.exists(os.path.join(ROOT, ".cache", "bench-peers", "node_modules", "openai")):
        sys.exit("the openai package is missing: run bench/install_peers.sh (or pass --no-peer)")
    stub = RecordingStub()
    template = make_template(binary, stub)
    results = {}
    for count in sizes:
        for program in binaries:
            results[(program, count)] = measure_size(program, stub, template, count, rounds, peer, history, drafts)
            print("%d sessions%s%s%s" % (count, ", %d rounds before" % history if history else "",
                                         ", %d drafts before" % drafts if drafts else "",
                                         ", " + program if len(binaries) > 1 else ""))
            print_size(results[(program, count)])
    if len(sizes) >= 2:
        a, b = sizes[0], sizes[-1]
        med = statistics.median
        for program in binaries:
            print("growth exponent %d -> %d sessions%s" % (a, b, ", " + program if len(binaries) > 1 else ""))
            for key, name in (("walls", "round time"), ("cpus", "round CPU"), ("writes", "round bytes")):
                small, large = results[(program, a)][key], results[(program, b)][key]
                print("  %-24s %6.3f" % (name, growth(med(small), med(large), a, b)))
    for count in startup_sizes:
        home, env, _ = seed_home(stub, template, count)
        try:
            settle(binary, env)
            answers, lists = [], []
            for _ in range(5):
                program, answered, listed, _ = first_answer(binary, env)
                answers.append(answered)
                lists.append(listed)
                program.close()
            print("%d sessions, start-up (5 starts)" % count)
            print("  start to first answer      " + spread(answers, 1000))
            print("  start to first list page   " + spread(lists, 1000))
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
