#!/usr/bin/env python3
"""A long streamed answer, side by side, from one loopback stub: a bare client reading the
stub's whole event stream (the time the stub takes to send it), and the same answer as a
chat turn through `vantor --headless` (send to "runtime:done", and to the answer read
back from the session). Prints the medians, their ratio and the aim's bound
(2x the stub's send time plus 50 ms), and the program's CPU time from send to "runtime:done"
(all threads, and its busiest thread, the one that streams and saves), which moves far less with
the machine's load than the wall times do.

    bench/stream_bench.py [path/to/vantor] [turns] [answer MiB] [delta bytes]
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
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "--headless"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError("no output in time")
            data = os.read(fd, 1 << 20)
            if not data:
                raise RuntimeError("output ended")
            # A long answer's line comes in many reads: only the new bytes are searched
            # for its end, so reading it costs its length, not its length squared.
            scanned = len(self.buffer)
            self.buffer += data

    def answer(self, request_id, deadline):
        for line in self.lines(deadline):
            message = json.loads(line)
            if message.get("id") == request_id:
                return message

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


def one_turn(child, session, answer, request_id):
    """Send to the last delta, to "runtime:done" and to the stored answer; the deltas the front end saw
    must join to the whole answer."""
    cpu_before = thread_cpu_ns(child.proc.pid)
    started = time.perf_counter()
    child.send({"id": request_id, "command": "ipc_send",
                "args": {"channel": "chat:send-message", "payload": {"sessionId": session, "message": "long"}}})
    seen = []
    last_delta = started
    deadline = time.monotonic() + 120
    for line in child.lines(deadline):
        if b'"runtime:done"' in line:
            break
        if b'"runtime:text-delta"' in line:
            last_delta = time.perf_counter()
        seen.append(line)
    streamed = last_delta - started
    done = time.perf_counter() - started
    # CPU time, unlike wall time, hardly moves with the machine's load. Read at "done": the
    # reader lags behind the program, so no reading marks the stream's end exactly.
    cpu_total, cpu_stream = cpu_spent(cpu_before, thread_cpu_ns(child.proc.pid))
    stored, next_id = None, request_id + 1
    while stored is None and time.monotonic() < deadline:
        child.send({"id": next_id, "command": "ipc_invoke",
                    "args": {"channel": "chat:get-messages", "payload": session}})
        for message in child.answer(next_id, deadline).get("ok", []):
            if message.get("role") == "assistant" and message.get("content") == answer:
                stored = time.perf_counter() - started
        next_id += 1
    # Read once the turn is over, so the reader's own parsing is not timed.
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
    return streamed, done, stored, deltas, len(chunks), next_id, cpu_total, cpu_stream


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.environ.get("VANTOR_BUILD_DIR", os.path.join(ROOT, "build")), "src", "vantor")
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    mib = float(sys.argv[3]) if len(sys.argv) > 3 else 3
    delta = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    answer = long_answer(int(mib * (1 << 20)))
    body = openai_stream(answer, delta)
    server = serve(body)
    port = server.server_address[1]
    bare_read(port)  # warm-up
    sends = []
    for _ in range(max(turns * 2, 10)):
        took, received = bare_read(port)
        sends.append(took)
    home, env = fresh_home(port)
    child = Child(binary, env)
    try:
        request_id = 1
        one_turn(child, "session-warm", answer, request_id)  # warm-up: the first turn sets up the store
        streams, dones, storeds, cpus, stream_cpus = [], [], [], [], []
        for turn in range(turns):
            streamed, done, stored, deltas, chunks, request_id, cpu, stream_cpu = one_turn(
                child, "session-%d" % turn, answer, request_id + 100)
            streams.append(streamed)
            dones.append(done)
            storeds.append(stored)
            cpus.append(cpu)
            stream_cpus.append(stream_cpu)
    finally:
        child.close()
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    med = statistics.median
    send_ms, stream_ms = med(sends) * 1000, med(streams) * 1000
    done_ms, stored_ms = med(dones) * 1000, med(storeds) * 1000
    print("answer                       %d bytes in %d deltas of %d bytes; %d bytes of events" %
          (len(answer), deltas, delta, len(body)))
    print("turns                        %d (medians; one warm-up turn before)" % turns)
    print("stub's send (bare read)      %8.1f ms   (min %.1f, max %.1f)" % (send_ms, min(sends) * 1000, max(sends) * 1000))
    print("headless send to last delta  %8.1f ms   (min %.1f, max %.1f)  %.1fx the send" %
          (stream_ms, min(streams) * 1000, max(streams) * 1000, stream_ms / send_ms))
    print("headless send to done        %8.1f ms   (min %.1f, max %.1f)  %.1fx the send" %
          (done_ms, min(dones) * 1000, max(dones) * 1000, done_ms / send_ms))
    print("headless send to stored      %8.1f ms   (min %.1f, max %.1f)  %.1fx the send" %
          (stored_ms, min(storeds) * 1000, max(storeds) * 1000, stored_ms / send_ms))
    after_done = [d - s for s, d in zip(streams, dones)]
    after_stored = [t - s for s, t in zip(streams, storeds)]
    print("headless last delta to done  %8.1f ms   (min %.1f, max %.1f)" %
          (med(after_done) * 1000, min(after_done) * 1000, max(after_done) * 1000))
    print("headless last delta to stored%8.1f ms   (min %.1f, max %.1f)" %
          (med(after_stored) * 1000, min(after_stored) * 1000, max(after_stored) * 1000))
    print("headless CPU, send to done   %8.1f ms   all threads; busiest thread %.1f ms, %.2f us per delta" %
          (med(cpus) / 1e6, med(stream_cpus) / 1e6, med(stream_cpus) / 1e3 / max(deltas, 1)))
    print("aim: 2 x send + 50 ms        %8.1f ms" % (2 * send_ms + 50))
    print("front end saw %d response deltas and %d legacy chunks; they join to the answer" % (deltas, chunks))


if __name__ == "__main__":
    main()
