#!/usr/bin/env python3
"""The 20-round chat turn through the program a user runs, beside the `openai` npm package.

One turn is "chat:send-message" of "Read all the notes." in a session whose history holds
500 messages, answered by a loopback model with a read of the next workspace note while
the turn has had fewer than 20 tool rounds, then with the final text: 21 streamed
exchanges, timed from the send to "runtime:done" of `vantor --headless`. The peer
(bench/openai_peer_rounds.cjs, installed by bench/install_peers.sh) sends the 21 request
bodies the program sent in that turn to the same model and reads every event of each
answer, kept warm in one node process; the two sides alternate turn by turn and the
ratio is taken pair by pair.

  - fresh: each turn in a program just started in a home seeded alike (one channel
    answered first, so its start-up is not counted): what a user's first turn pays;
  - settled: the later turns of one program in the same session, as a user goes on with
    a chat (the requests keep their size: the prompt takes the history's latest part).

    bench/turn_program_bench.py [path/to/vantor [path/to/other/vantor]] [--turns 15]

Prints min / median / max of the program's turn, the peer's and their ratio for each, and
where the program's turn goes, from when the model got each request.
Given two builds (one before a change and one after), they take turns, fresh and
settled, and the second's figures over the first's follow, pair by pair.
"""
import http.server
import json
import os
import shutil
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_round_bench as srb  # noqa: E402
import stream_bench as sb  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL_ROUNDS = 20
HISTORY_ROUNDS = 250  # 500 messages
QUESTION = "Read all the notes."


def turn_state(body):
    """Whether the request's last question is the turn's, and its tool rounds so far."""
    messages = json.loads(body).get("messages", [])
    last_user = max((i for i, m in enumerate(messages) if m.get("role") == "user"), default=-1)
    if last_user == -1 or QUESTION not in str(messages[last_user].get("content")):
        return False, 0
    return True, sum(1 for m in messages[last_user:] if m.get("role") == "tool")


def answer_events(asked, done):
    if not asked:
        return sb.openai_stream("Hello there, a short answer.", 50)
    if done >= TOOL_ROUNDS:
        return sb.openai_stream("All notes read.", 50)
    arguments = json.dumps({"path": "notes/n%d.md" % done})
    call = {"choices": [{"index": 0, "delta": {"tool_calls": [
        {"index": 0, "id": "call_%d" % done, "type": "function",
         "function": {"name": "Read", "arguments": arguments}}]}, "finish_reason": None}]}
    return ("data: " + json.dumps(call, separators=(",", ":")) + "\n\n"
            'data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]}\n\n'
            "data: [DONE]\n\n").encode()


class ToolStub:
    """The loopback model; the bodies of the latest 20-round turn are kept for the peer."""

    def __init__(self):
        stub = self
        self.bodies, self.lock = [], threading.Lock()
        self.arrivals = []  # when each request of the latest 20-round turn came in

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode()
                arrived = time.perf_counter()
                asked, done = turn_state(body)
                events = answer_events(asked, done)
                if asked:
                    with stub.lock:
                        if done == 0:
                            stub.bodies, stub.arrivals = [], []
                        stub.bodies.append(body)
                        stub.arrivals.append(arrived)
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Content-Length", str(len(events)))
                self.end_headers()
                self.wfile.write(events)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]
        self.base_url = "http://127.0.0.1:%d/v1" % self.port
        self.last_body = None

    def turn_bodies(self):
        with self.lock:
            return list(self.bodies)

    def note_parts(self, started, took, figures):
        """Where the latest turn's time went, from when its requests came in: the send to
        the first request, the first and second rounds (request to request), the later
        rounds' median, and the last request to "runtime:done"."""
        with self.lock:
            arrivals = list(self.arrivals)
        if len(arrivals) != TOOL_ROUNDS + 1:
            return
        gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
        for key, value in (("start", arrivals[0] - started), ("round1", gaps[0]), ("round2", gaps[1]),
                           ("rounds", statistics.median(gaps[2:])), ("end", started + took - arrivals[-1])):
            figures.setdefault(key, []).append(value)


def with_workspace(home, env):
    """The seeded home's store names a workspace holding the 20 notes."""
    workspace = os.path.join(home, "ws")
    os.makedirs(os.path.join(workspace, "notes"), exist_ok=True)
    for i in range(TOOL_ROUNDS):
        with open(os.path.join(workspace, "notes", "n%d.md" % i), "w") as f:
            f.write("# Note %d\n\nA short note to read.\n" % i)
    path = os.path.join(srb.store_folder(env), "vantor-state.json")
    with open(path) as f:
        store = json.load(f)
    store["settings"]["workspace_dir"] = workspace
    store["activeSpaceId"] = "default"
    with open(path, "w") as f:
        json.dump(store, f)


def make_template(binary, stub):
    """One real session of 500 messages, made by the program's own plain rounds."""
    home, env = sb.fresh_home(stub.port)
    with_workspace(home, env)
    program = srb.Program(binary, env)
    session = program.call("chat:create-session", "Bench session")
    for _ in range(HISTORY_ROUNDS):
        program.round(session["id"])
    time.sleep(1.0)  # the background save
    program.close()
    folder = srb.store_folder(env)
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


def seeded(stub, template, sessions):
    home, env, ids = srb.seed_home(stub, template, sessions)
    with_workspace(home, env)
    return home, env, ids


def turn(program, session_id, cpus=None):
    """One 20-round turn: send to "runtime:done" (and the program's CPU time over it into
    `cpus`, which moves far less with the machine's load than the wall time does)."""
    cpu = program.cpu_seconds() if cpus is not None else 0
    request_id = program.next_id
    program.next_id += 1
    started = time.perf_counter()
    program.last_started = started
    program.child.send({"id": request_id, "command": "ipc_send",
                        "args": {"channel": "chat:send-message",
                                 "payload": {"sessionId": session_id, "message": QUESTION}}})
    text, _ = program.child.until(b'"runtime:done"', b'"runtime:text-delta"', time.monotonic() + 120)
    took = time.perf_counter() - started
    if cpus is not None:
        cpus.append(program.cpu_seconds() - cpu)
    if b'"chat.error"' in text or b"chat:error" in text:
        raise RuntimeError(text[-600:].decode(errors="replace"))
    return took


def peer_turn(peer, bodies, passes=3):
    if len(bodies) != TOOL_ROUNDS + 1:
        raise RuntimeError("the turn sent %d requests, not %d" % (len(bodies), TOOL_ROUNDS + 1))
    with open(peer.bodies, "w") as f:
        json.dump(bodies, f)
    times = [peer.pass_seconds("bodies " + peer.bodies)]
    times += [peer.pass_seconds("go") for _ in range(passes - 1)]
    return statistics.median(times)


def spread(values, scale=1.0, unit="ms"):
    return srb.spread(values, scale, unit)


def fresh_turn(binary, stub, template, peer, figures):
    home, env, ids = seeded(stub, template, 1)
    try:
        program = srb.Program(binary, env)
        program.call("sessions:list", {"limit": 1})
        figures["turn"].append(turn(program, ids[0], figures["cpu"]))
        stub.note_parts(program.last_started, figures["turn"][-1], figures)
        figures["peer"].append(peer_turn(peer, stub.turn_bodies()))
        figures["ratio"].append(figures["turn"][-1] / figures["peer"][-1])
        program.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def print_figures(title, figures):
    print(title)
    print("  program's turn             " + spread(figures["turn"], 1000))
    print("  npm client, same requests  " + spread(figures["peer"], 1000))
    print("  turn / npm client          " + spread(figures["ratio"], 1, "x"))
    print("  program CPU, send to done  " + spread(figures["cpu"], 1000))
    if figures.get("start"):
        median = lambda key: statistics.median(figures[key]) * 1000  # noqa: E731
        print("  where it goes (medians)    send to first request %.2f ms, first round %.2f, second %.2f, "
              "later rounds %.2f each, last request to done %.2f" %
              (median("start"), median("round1"), median("round2"), median("rounds"), median("end")))
    sys.stdout.flush()


def print_pairs(name, before, after):
    """The second build's figures over the first's, turn by turn (they ran side by side)."""
    for key, label in (("turn", "turn"), ("cpu", "program CPU")):
        pairs = [b / a for a, b in zip(before[key], after[key]) if a > 0]
        print("  %s %-12s after/before: pairs %s, medians %.3f" %
              (name, label, spread(pairs, 1, "x"), statistics.median(after[key]) / statistics.median(before[key])))


def main():
    argv = sys.argv[1:]
    binaries, turns = [], 15
    while argv:
        arg = argv.pop(0)
        if arg == "--turns":
            turns = int(argv.pop(0))
        else:
            binaries.append(arg)
    binaries = binaries or [os.path.join(ROOT, "build", "src", "vantor")]
    binary = binaries[0]
    if not os.path.exists(os.path.join(ROOT, ".cache", "bench-peers", "node_modules", "openai")):
        sys.exit("the openai package is missing: run bench/install_peers.sh")
    stub = ToolStub()
    template = make_template(binary, stub)
    # The peer is warmed on one turn's bodies, made by a program run for it.
    home, env, ids = seeded(stub, template, 1)
    program = srb.Program(binary, env)
    program.call("sessions:list", {"limit": 1})
    turn(program, ids[0])
    program.close()
    shutil.rmtree(home, ignore_errors=True)
    first = stub.turn_bodies()[0]
    print("the turn's first request: %d messages, %d KB" % (len(json.loads(first)["messages"]), len(first) // 1024))
    peer = srb.Peer(stub, "{}")
    with open(peer.bodies, "w") as f:
        json.dump(stub.turn_bodies(), f)
    peer.pass_seconds("bodies " + peer.bodies)
    for _ in range(10):
        peer.pass_seconds("go")
    new = lambda: {"turn": [], "peer": [], "ratio": [], "cpu": []}  # noqa: E731
    try:
        # Given two builds, they take turns, which goes first swapping every turn.
        fresh = [new() for _ in binaries]
        for i in range(turns):
            for b in (range(len(binaries)) if i % 2 == 0 else reversed(range(len(binaries)))):
                fresh_turn(binaries[b], stub, template, peer, fresh[b])
        for b, name in enumerate(binaries):
            print_figures("fresh (a program just started), %d turns%s" %
                          (turns, ", " + name if len(binaries) > 1 else ""), fresh[b])

        settled = [new() for _ in binaries]
        homes, programs = [], []
        try:
            for name in binaries:
                home, env, ids = seeded(stub, template, 1)
                homes.append(home)
                program = srb.Program(name, env)
                program.call("sessions:list", {"limit": 1})
                turn(program, ids[-1])
                programs.append((program, ids[-1]))
            time.sleep(3.5)  # past the folder and file checks' trust window
            for i in range(turns):
                for b in (range(len(binaries)) if i % 2 == 0 else reversed(range(len(binaries)))):
                    program, session_id = programs[b]
                    figures = settled[b]
                    figures["turn"].append(turn(program, session_id, figures["cpu"]))
                    stub.note_parts(program.last_started, figures["turn"][-1], figures)
                    time.sleep(0.3)  # the background save the turn started
                    figures["peer"].append(peer_turn(peer, stub.turn_bodies()))
                    figures["ratio"].append(figures["turn"][-1] / figures["peer"][-1])
        finally:
            for program, _ in programs:
                program.close()
            for home in homes:
                shutil.rmtree(home, ignore_errors=True)
        for b, name in enumerate(binaries):
            print_figures("settled (one program, its later turns in the session), %d turns%s" %
                          (turns, ", " + name if len(binaries) > 1 else ""), settled[b])
        if len(binaries) == 2:
            print_pairs("fresh  ", fresh[0], fresh[1])
            print_pairs("settled", settled[0], settled[1])
    finally:
        peer.close()


if __name__ == "__main__":
    main()
