#!/usr/bin/env python3
"""A long streamed answer, side by side, from one loopback stub: a bare client reading the
stub's whole event stream (the time the stub takes to send it), and the same answer as a
chat turn through `vantor --headless` (send to "runtime:done", and to the answer read
back from the session). Prints the medians, their ratio and the aim's bound
(2x the stub's send time plus 50 ms), and the program's CPU time from send to "runtime:done"
(all threads, and its busiest thread, the one that streams and saves), which moves far less with
the machine's load than the wall times do.

Beside the program runs the floor peer (bench/stream_floor_peer.cpp, built by the `bench` target):
the same turn doing only the work it cannot avoid (the stream read with libcurl, each event's
JSON parsed, the envelope, legacy and trace lines of every fragment written, the turn's files
written with the same fsyncs). Its turns alternate with the program's, so both see the same
load; the difference is the program's own cost. `--also` adds further builds of the program
(an older one, say), whose turns alternate with the others in the same way.

    bench/stream_bench.py [path/to/vantor] [turns] [answer MiB] [delta bytes]
                          [--peer path/to/stream_floor_peer | --no-peer] [--also path/to/other/vantor]...
"""
import http.server
import json
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def long_answer(total):
    parts, size, line = [], 0, 0
    while size < total:
        text = "line %d of a long streamed answer\n" % line
        text = text[:total - size]
        parts.append(text)
        size += len(text)
        line += 1
    return "".join(parts)


def openai_stream(answer, delta):
    def chunk(delta_value, finish):
        return "data: " + json.dumps({"id": "c", "object": "chat.completion.chunk", "model": "stub-model",
                                      "choices": [{"index": 0, "delta": delta_value, "finish_reason": finish}]},
                                     separators=(",", ":")) + "\n\n"
    parts = [chunk({"role": "assistant", "content": ""}, None)]
    for at in range(0, len(answer), delta):
        parts.append(chunk({"content": answer[at:at + delta]}, None))
    parts.append(chunk({}, "stop"))
    parts.append("data: [DONE]\n\n")
    return "".join(parts).encode()


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def bare_read(port):
    """One POST and the whole streamed body read, on a fresh connection as a turn makes."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
                     b"Connection: close\r\n\r\n{}")
        received = 0
        while True:
            data = conn.recv(1 << 20)
            if not data:
                break
            received += len(data)
    return time.perf_counter() - started, received


def fresh_home(port):
    home = tempfile.mkdtemp(prefix="vantor-stream-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
           "TMPDIR": home}
    for name in env.values():
        if name.startswith(home):
            os.makedirs(name, exist_ok=True)
    os.makedirs(os.path.join(home, ".vantor"), exist_ok=True)
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Vantor")
    os.makedirs(folder, exist_ok=True)
    settings = {"api_endpoint": "http://127.0.0.1:%d/v1" % port, "api_key": "sk-bench", "model_name": "stub-model",
                "ai_model_defaults_initialized_at": "1"}
    with open(os.path.join(folder, "vantor-state.json"), "w") as out:
        json.dump({"settings": settings}, out)
    return home, env


class Child:
    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.buffer = bytearray()  # grown in place: a long line comes in many reads

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def lines(self, deadline):
        """The output's lines as they come, read in large blocks."""
        fd = self.proc.stdout.fileno()
        scanned = 0  # the buffer's bytes already known to hold no line end
        while True:
            if self.buffer.find(b"\n", scanned) != -1:
                scanned = 0
                *complete, self.buffer = self.buffer.split(b"\n")
                for index, line in enumerate(complete):
                    try:
                        yield line
                    except GeneratorExit:
                        self.buffer = bytearray(b"\n".join(complete[index + 1:] + [self.buffer]))
                        raise
                continue
            data = self.read_block(fd, deadline)
            # A long answer's line comes in many reads: only the new bytes are searched
            # for its end, so reading it costs its length, not its length squared.
            scanned = len(self.buffer)
            self.buffer += data

    @staticmethod
    def read_block(fd, deadline):
        """What the program has written since the last read, waiting for it until `deadline`."""
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError("no output in time")
        data = os.read(fd, 1 << 20)
        if not data:
            raise RuntimeError("output ended")
        return data

    def answer(self, request_id, deadline):
        for line in self.lines(deadline):
            message = json.loads(line)
            if message.get("id") == request_id:
                return message

    def until(self, marker, watch, deadline, expected=0, on_all=None):
        """The output's text up to the first line holding `marker` (that line left out), and the last
        moment a block holding `watch` arrived. Only the blocks are searched, not each line, and the
        text is split into lines by the caller once the timing is over: a reader that looked at every
        one of a long answer's lines as it came took about as long as the program to send them, and
        the bench timed the reader. `on_all` is called once, as soon as `expected` lines holding
        `watch` have come."""
        fd = self.proc.stdout.fileno()
        buffer, seen_at = self.buffer, None
        scanned, found = 0, -1  # the buffer's bytes already searched for the marker, and where it is
        count = buffer.count(watch)
        if count:
            seen_at = time.perf_counter()
        while True:
            if on_all and expected and count >= expected:
                on_all()
                on_all = None
            if found == -1:
                found = buffer.find(marker, max(0, scanned - len(marker)))
            if found != -1:
                start = buffer.rfind(b"\n", 0, found) + 1
                end = buffer.find(b"\n", found)
                if end != -1:
                    text = bytes(buffer[:start])
                    self.buffer = bytearray(buffer[end + 1:])
                    return text, seen_at
            scanned = len(buffer)
            data = self.read_block(fd, deadline)
            # The watched text may straddle two blocks: searched from just before the new bytes.
            tail = len(buffer)
            buffer += data
            new = buffer.count(watch, max(0, tail - len(watch) + 1))
            if new:
                seen_at = time.perf_counter()
                count += new

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def thread_cpu_ns(pid):
    """Each thread's CPU time so far (ns, from the scheduler's own account), by thread id."""
    times = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                times[task] = int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return times


def cpu_spent(before, after):
    """The whole program's CPU time between two readings, and its busiest thread's."""
    spent = [after[task] - before.get(task, 0) for task in after]
    return sum(spent), max(spent, default=0)


def one_turn(child, session, answer, request_id, expected_deltas=0):
    """Send to the last delta, to "runtime:done" and to the stored answer; the deltas the front end saw
    must join to the whole answer."""
    cpu_before = thread_cpu_ns(child.proc.pid)
    started = time.perf_counter()
    child.send({"id": request_id, "command": "ipc_send",
                "args": {"channel": "chat:send-message", "payload": {"sessionId": session, "message": "long"}}})
    deadline = time.monotonic() + 120
    # The CPU spent streaming: read when the last text delta came (the reader is at most a
    # block behind the program then).
    at_last_delta = []
    before_done, last_delta = child.until(b'"runtime:done"', b'"runtime:text-delta"', deadline, expected_deltas,
                                          lambda: at_last_delta.append(thread_cpu_ns(child.proc.pid)))
    streamed = (last_delta or started) - started
    done = time.perf_counter() - started
    # CPU time, unlike wall time, hardly moves with the machine's load. Read at "done": the
    # reader lags behind the program, so no reading marks the stream's end exactly.
    cpu_total, cpu_stream = cpu_spent(cpu_before, thread_cpu_ns(child.proc.pid))
    streaming_cpu = cpu_spent(cpu_before, at_last_delta[0]) if at_last_delta else (0, 0)
    stored, next_id = None, request_id + 1
    while stored is None and time.monotonic() < deadline:
        child.send({"id": next_id, "command": "ipc_invoke",
                    "args": {"channel": "chat:get-messages", "payload": session}})
        for message in child.answer(next_id, deadline).get("ok", []):
            if message.get("role") == "assistant" and message.get("content") == answer:
                stored = time.perf_counter() - started
        next_id += 1
    # Read once the turn is over, so the reader's own parsing is not timed.
    seen = before_done.split(b"\n")[:-1]
    joined, chunks, deltas = [], [], 0
    for line in seen:
        if b'"chat.error"' in line:
            raise RuntimeError(line[:400].decode(errors="replace"))
        if b'"runtime:text-delta"' in line:
            event = json.loads(line)["payload"]
            if event.get("sessionId") == session and event["payload"].get("stream") == "response":
                joined.append(event["payload"]["content"])
                deltas += 1
        elif b'"chat:response-chunk"' in line:
            chunks.append(json.loads(line)["payload"]["content"])
    if "".join(joined) != answer:
        raise RuntimeError("the runtime deltas do not join to the answer")
    if stored is None:
        raise RuntimeError("the answer was not stored")
    return streamed, done, stored, deltas, len(chunks), next_id, cpu_total, cpu_stream, streaming_cpu


class Side:
    """One program under test: its child, its home and the figures of its turns."""

    def __init__(self, name, argv, home, env):
        self.name, self.home = name, home
        self.child = Child(argv, env)
        self.request_id = 1
        self.streams, self.dones, self.storeds, self.cpus, self.stream_cpus = [], [], [], [], []
        self.streaming_cpus, self.streaming_busiest = [], []
        self.deltas = self.chunks = 0

    def turn(self, session, answer, expected_deltas, warm=False):
        streamed, done, stored, deltas, chunks, self.request_id, cpu, stream_cpu, streaming = one_turn(
            self.child, session, answer, self.request_id + 100, expected_deltas)
        if warm:
            return
        self.streams.append(streamed)
        self.dones.append(done)
        self.storeds.append(stored)
        self.cpus.append(cpu)
        self.stream_cpus.append(stream_cpu)
        self.streaming_cpus.append(streaming[0])
        self.streaming_busiest.append(streaming[1])
        self.deltas, self.chunks = deltas, chunks

    def close(self):
        self.child.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def report(self, send_ms):
        med = statistics.median
        stream_ms, done_ms, stored_ms = med(self.streams) * 1000, med(self.dones) * 1000, med(self.storeds) * 1000
        print("%s" % self.name)
        print("  send to last delta         %8.1f ms   (min %.1f, max %.1f)  %.1fx the send" %
              (stream_ms, min(self.streams) * 1000, max(self.streams) * 1000, stream_ms / send_ms))
        print("  send to done               %8.1f ms   (min %.1f, max %.1f)  %.1fx the send" %
              (done_ms, min(self.dones) * 1000, max(self.dones) * 1000, done_ms / send_ms))
        print("  send to stored             %8.1f ms   (min %.1f, max %.1f)  %.1fx the send" %
              (stored_ms, min(self.storeds) * 1000, max(self.storeds) * 1000, stored_ms / send_ms))
        after_done = [d - s for s, d in zip(self.streams, self.dones)]
        after_stored = [t - s for s, t in zip(self.streams, self.storeds)]
        print("  last delta to done         %8.1f ms   (min %.1f, max %.1f)" %
              (med(after_done) * 1000, min(after_done) * 1000, max(after_done) * 1000))
        print("  last delta to stored       %8.1f ms   (min %.1f, max %.1f)" %
              (med(after_stored) * 1000, min(after_stored) * 1000, max(after_stored) * 1000))
        print("  CPU, send to done          %8.1f ms   all threads; busiest thread %.1f ms, %.2f us per delta" %
              (med(self.cpus) / 1e6, med(self.stream_cpus) / 1e6, med(self.stream_cpus) / 1e3 / max(self.deltas, 1)))
        print("  CPU, send to last delta    %8.1f ms   all threads; busiest thread %.1f ms, %.2f us per delta" %
              (med(self.streaming_cpus) / 1e6, med(self.streaming_busiest) / 1e6,
               med(self.streaming_busiest) / 1e3 / max(self.deltas, 1)))
        print("  front end saw %d response deltas and %d legacy chunks; they join to the answer" %
              (self.deltas, self.chunks))
        return stream_ms, stored_ms, med(self.stream_cpus) / 1e6, med(self.streaming_cpus) / 1e6


def main():
    args, peer, also, no_peer = [], None, [], False
    argv = sys.argv[1:]
    while argv:
        arg = argv.pop(0)
        if arg == "--peer":
            peer = argv.pop(0)
        elif arg == "--no-peer":
            no_peer = True
        elif arg == "--also":
            also.append(argv.pop(0))
        else:
            args.append(arg)
    binary = args[0] if len(args) > 0 else os.path.join(os.environ.get("VANTOR_BUILD_DIR", os.path.join(ROOT, "build")), "src", "vantor")
    turns = int(args[1]) if len(args) > 1 else 5
    mib = float(args[2]) if len(args) > 2 else 3
    delta = int(args[3]) if len(args) > 3 else 100
    if peer is None and not no_peer:
        # The peer of the same build: <build>/bench beside <build>/src/vantor.
        guess = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "bench", "stream_floor_peer")
        peer = guess if os.path.exists(guess) else None
    answer = long_answer(int(mib * (1 << 20)))
    body = openai_stream(answer, delta)
    server = serve(body)
    port = server.server_address[1]
    bare_read(port)  # warm-up
    sends = []
    for _ in range(max(turns * 2, 10)):
        took, received = bare_read(port)
        sends.append(took)
    expected = (len(answer) + delta - 1) // delta
    sides = []
    try:
        for name, path in [("headless " + binary, binary)] + [("headless " + path, path) for path in also]:
            home, env = fresh_home(port)
            sides.append(Side(name, [path, "--headless"], home, env))
        if peer:
            home = tempfile.mkdtemp(prefix="vantor-stream-peer-")
            sides.append(Side("floor peer " + peer, [peer, "http://127.0.0.1:%d/v1" % port, home],
                              home, {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}))
        for side in sides:
            side.turn("session-warm", answer, expected, warm=True)  # the first turn sets up the store
        for turn in range(turns):
            for side in sides:
                side.turn("session-%d" % turn, answer, expected)
    finally:
        for side in sides:
            side.close()
        server.shutdown()
    send_ms = statistics.median(sends) * 1000
    print("answer                       %d bytes in %d deltas of %d bytes; %d bytes of events" %
          (len(answer), sides[0].deltas, delta, len(body)))
    print("turns                        %d per program, alternating (medians; one warm-up turn before)" % turns)
    print("stub's send (bare read)      %8.1f ms   (min %.1f, max %.1f)" % (send_ms, min(sends) * 1000, max(sends) * 1000))
    figures = [side.report(send_ms) for side in sides]
    print("aim: 2 x send + 50 ms        %8.1f ms" % (2 * send_ms + 50))
    if peer:
        floor_stream, floor_stored, floor_cpu, floor_streaming = figures[-1]
        for side, (stream_ms, stored_ms, cpu, streaming) in zip(sides[:-1], figures[:-1]):
            print("%s against the floor: send to last delta %.1fx, to stored %.1fx; CPU to last delta %.1fx "
                  "(%.1f ms more), busiest thread to done %.1fx (%.1f ms more)" %
                  (side.name, stream_ms / floor_stream, stored_ms / floor_stored, streaming / floor_streaming,
                   streaming - floor_streaming, cpu / floor_cpu, cpu - floor_cpu))


if __name__ == "__main__":
    main()
