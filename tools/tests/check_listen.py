"""ocuvia-cli listen against real ZeroMQ publishers: the test publisher
(made-up samples and events through the viewer's own stream code; its
header comment defines sample i), one that starts late or comes back with
another frame counter, and a raw PUB socket that sends garbage.

Usage: check_listen.py CLI PUBLISHER CASE
"""
import contextlib
import os
import random
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time

import msgpack
import zmq

CLI, PUBLISHER, CASE = sys.argv[1:4]
# No step of a case takes long; this only keeps a broken one from hanging.
LIMIT = 30

RAW_HEADER = ("# frame leftGazeX leftGazeY leftPupilWidth leftPupilHeight leftTracked leftPupilFound"
              " rightGazeX rightGazeY rightPupilWidth rightPupilHeight rightTracked rightPupilFound trigger")
CALIBRATED_HEADER = ("# frame leftScreenX leftScreenY leftAzimuth leftElevation leftPupilWidth leftPupilHeight"
                     " leftTracked leftPupilFound rightScreenX rightScreenY rightAzimuth rightElevation"
                     " rightPupilWidth rightPupilHeight rightTracked rightPupilFound trigger")
SUMMARY = re.compile(r"# Received (\d+) samples?; (\d+) frames? lost \(counter gaps\); (\d+) stalls?,"
                     r" longest pause \d+\.\d\d s\.")
DATA_LINE = re.compile(r"(nan |-?\d+\.\d{6} )?\d+( [-+0-9.einfa]+)+")


class Failure(Exception):
    pass


def check(condition, what, *shown):
    if not condition:
        raise Failure(what + "".join("\n" + str(s) for s in shown))


class Publisher:
    """stream_test_publisher: binds, waits for the word, then sends."""

    def __init__(self, endpoint, count, rate, first_frame=0):
        self.process = subprocess.Popen([PUBLISHER, endpoint, str(count), str(rate), str(first_frame)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        check(line.startswith("endpoint "), "the publisher did not bind", line)
        self.endpoint = line.split()[1]

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def wait_sent(self):
        line = self.process.stdout.readline()
        check(line.startswith("sent "), "the publisher did not finish", line)

    def finish(self):
        """Sent all, and gone (its messages have left)."""
        self.wait_sent()
        self.process.wait(timeout=LIMIT)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=LIMIT)


class Listen:
    """ocuvia-cli listen, its output in files: a pipe nobody reads would
    hold it up."""

    def __init__(self, *arguments, env=None, work):
        self.out_path = os.path.join(work, "out")
        self.err_path = os.path.join(work, "err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen([CLI, "listen", *arguments], stdout=out, stderr=err,
                                            env=env if env is not None else os.environ)

    def finish(self, signal_number=None):
        if signal_number is not None:
            self.process.send_signal(signal_number)
        try:
            status = self.process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("listen did not end")
        with open(self.out_path) as out, open(self.err_path) as err:
            return status, out.read().splitlines(), err.read().splitlines()


def tcp_port(endpoint):
    return int(endpoint.rsplit(":", 1)[1])


def connected_to(port):
    """Whether a TCP connection to `port` on this machine is established."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    if int(fields[2].rsplit(":", 1)[1], 16) == port and fields[3] == "01":
                        return True
        except FileNotFoundError:
            pass
    return False


def wait_subscribed(port):
    """A subscriber misses what is sent before its subscription reaches the
    publisher: wait for its connection, then for the subscription behind it."""
    deadline = time.monotonic() + LIMIT
    while not connected_to(port):
        check(time.monotonic() < deadline, f"listen never connected to port {port}")
        time.sleep(0.02)
    time.sleep(0.3)


def summary_of(out):
    check(out and SUMMARY.fullmatch(out[-1]), "the last line is not the summary", "\n".join(out[-5:]))
    received, lost, stalls = (int(n) for n in SUMMARY.fullmatch(out[-1]).groups())
    return received, lost, stalls


def only_data_and_comments(out):
    for line in out:
        check(line.startswith("# ") or DATA_LINE.fullmatch(line), "a line that is neither data nor comment", line)


def told(err):
    """What listen said on standard error beyond what a slow machine may
    make it say: that it waits, or that the samples paused."""
    return [line for line in err if "waiting for the viewer" not in line and "no sample from the viewer" not in line]


def default_place_environment(runtime):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("OCUVIA_STREAM", None)
    return env


# --- cases -----------------------------------------------------------------

def case_lines(work):
    """The first samples exactly, a header whenever the kind changes (the
    publisher alternates raw and calibrated), frame counters past 32 bits;
    --samples ends listen while the publisher still sends; OCUVIA_STREAM
    names the endpoint."""
    first = 1 << 40
    publisher = Publisher("tcp://127.0.0.1:*", 5000, 500, first)
    try:
        listen = Listen("--samples", "4", env=dict(os.environ, OCUVIA_STREAM=publisher.endpoint), work=work)
        wait_subscribed(tcp_port(publisher.endpoint))
        publisher.go()
        status, out, err = listen.finish()
        check(publisher.process.poll() is None, "listen ran until the publisher had sent everything")
    finally:
        publisher.stop()
    expected = [
        RAW_HEADER, f"{first} 0 0 0 0 0 0 0 0 0 0 0 1 0",
        CALIBRATED_HEADER, f"{first + 1} 0 0 0 0 0 0 1 0 1e+06 0 0 0 0 0 0 1 1",
        RAW_HEADER, f"{first + 2} 0 0 0 0 0 0 0 0 0 0 0 1 2",
        CALIBRATED_HEADER, f"{first + 3} 0 0 0 0 0 0 1 0 3e+06 0 0 0 0 0 0 1 0",
    ]
    check(status == 0 and out[:-1] == expected and not told(err), f"exit status {status}", *out, *err)
    check(summary_of(out)[:2] == (4, 0), "wrong summary", out[-1])


def case_times(work):
    """--times: nan while the host time is unknown (the first ten), then the
    publisher's times; --endpoint wins over OCUVIA_STREAM."""
    publisher = Publisher("tcp://127.0.0.1:*", 12, 200)
    try:
        listen = Listen("--times", "--samples", "12", "--endpoint", publisher.endpoint,
                        env=dict(os.environ, OCUVIA_STREAM="off"), work=work)
        wait_subscribed(tcp_port(publisher.endpoint))
        publisher.go()
        status, out, err = listen.finish()
    finally:
        publisher.stop()
    check(status == 0 and not told(err), f"exit status {status}", *err)
    headers = [line for line in out if line.startswith("# ") and not SUMMARY.fullmatch(line)]
    check(headers == [RAW_HEADER.replace("# ", "# time ", 1), CALIBRATED_HEADER.replace("# ", "# time ", 1)] * 6,
          "wrong headers", *headers)
    times = [line.split()[:2] for line in out if not line.startswith("#")]
    expected = [["nan", str(i)] for i in range(10)] + [["1000.050000", "10"], ["1000.055000", "11"]]
    check(times == expected, "wrong times", *out)


def case_events(work):
    """--events: each event a comment line, among the samples where it was
    sent."""
    publisher = Publisher("tcp://127.0.0.1:*", 101, 1000)
    try:
        listen = Listen("--events", "--endpoint", publisher.endpoint, work=work)
        wait_subscribed(tcp_port(publisher.endpoint))
        publisher.go()
        publisher.wait_sent()
        time.sleep(0.3)
        status, out, err = listen.finish(signal.SIGINT)
    finally:
        publisher.stop()
    check(status == 0 and not told(err), f"exit status {status}", *err)
    only_data_and_comments(out)
    events = [(line, out[i - 1].split()[0] if i > 0 else None)
              for i, line in enumerate(out) if line.startswith("# event.")]
    expected = [
        ('# event.test.mark {"event":"test.mark","hostTime":0,"frameCount":null,"index":0,"label":"mark 0"}', None),
        ('# event.test.mark {"event":"test.mark","hostTime":50,"frameCount":99,"index":100,"label":"mark 100"}',
         "99"),
        ('# event.test.end {"event":"test.end","hostTime":0,"frameCount":100,"count":101}', "100"),
    ]
    check(events == expected, "wrong events (each with the frame of the line before it)", *events)
    check(summary_of(out)[:2] == (101, 0), "wrong summary", out[-1])


def interrupted(work, signal_number):
    """A signal mid-stream: the summary of what came, exit status 0."""
    publisher = Publisher("tcp://127.0.0.1:*", 5000, 1000)
    try:
        listen = Listen("--endpoint", publisher.endpoint, work=work)
        wait_subscribed(tcp_port(publisher.endpoint))
        publisher.go()
        time.sleep(1)
        status, out, err = listen.finish(signal_number)
        check(publisher.process.poll() is None, "the publisher was done before the signal")
    finally:
        publisher.stop()
    check(status == 0 and not told(err), f"exit status {status}", *err)
    only_data_and_comments(out)
    received, lost, _ = summary_of(out)
    check(0 < received < 5000 and lost == 0, "wrong summary", out[-1])
    check(len([line for line in out if not line.startswith("#")]) == received, "lines and count differ")


def case_interrupted(work):
    interrupted(work, signal.SIGINT)


def case_terminated(work):
    interrupted(work, signal.SIGTERM)


def case_publisher_later(work):
    """Started before the viewer: it waits, says so once, does not make the
    viewer's directory, and takes the stream once it comes."""
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    place = os.path.join(runtime, "ocuvia")
    listen = Listen(env=default_place_environment(runtime), work=work)
    time.sleep(2.5)
    check(listen.process.poll() is None, "listen did not wait")
    check(not os.path.exists(place), "listen made the viewer's directory")
    os.mkdir(place, 0o700)
    publisher = Publisher(f"ipc://{place}/stream", 400, 200)
    try:
        # listen looks for the directory every tenth of a second; a few
        # samples missed before it subscribes are no frame gap.
        time.sleep(1)
        publisher.go()
        publisher.wait_sent()
        time.sleep(0.3)
        status, out, err = listen.finish(signal.SIGINT)
    finally:
        publisher.stop()
    waits = [line for line in err if "waiting" in line]
    check(status == 0 and waits == [f"ocuvia-cli: waiting for the viewer at ipc://{place}/stream"] and
          not told(err),
          f"exit status {status}", *err)
    received, lost, _ = summary_of(out)
    check(received > 0 and lost == 0, "wrong summary", out[-1])


def case_frame_gaps(work):
    """The publisher comes back with its counter ahead (frames lost between)
    and then behind (started afresh): both counted as the stream counts."""
    runs = [(0, 50), (100, 50), (10, 50)]
    endpoint = "tcp://127.0.0.1:*"
    listen = None
    for first, count in runs:
        publisher = Publisher(endpoint, count, 1000, first)
        try:
            endpoint = publisher.endpoint
            if listen is None:
                listen = Listen("--endpoint", endpoint, work=work)
            wait_subscribed(tcp_port(endpoint))
            publisher.go()
            publisher.finish()
        finally:
            publisher.stop()
    time.sleep(0.3)
    status, out, err = listen.finish(signal.SIGINT)
    check(status == 0 and not told(err), f"exit status {status}", *err)
    # 49 -> 100 lost 50; 149 -> 10 lost the 10 numbered before it.
    check(summary_of(out)[:2] == (150, 60), "wrong summary", out[-1])


@contextlib.contextmanager
def raw_publisher(work, *listen_args):
    """A bare PUB socket on a free local port and a listen subscribed to it;
    both closed however the case ends."""
    context = zmq.Context()
    socket = context.socket(zmq.PUB)
    socket.setsockopt(zmq.SNDHWM, 100000)
    socket.setsockopt(zmq.LINGER, 0)
    socket.bind("tcp://127.0.0.1:*")
    endpoint = socket.getsockopt_string(zmq.LAST_ENDPOINT)
    listen = Listen(*listen_args, "--endpoint", endpoint, work=work)
    try:
        wait_subscribed(tcp_port(endpoint))
        yield socket, listen
    finally:
        if listen.process.poll() is None:
            listen.process.kill()
            listen.process.wait()
        socket.close()
        context.term()


def case_garbage(work):
    """A publisher that sends what is no sample or event of the viewer's:
    listen ignores it, says so once, and prints the good messages after it."""
    with raw_publisher(work, "--events", "--times") as (socket, listen):
        good = msgpack.packb({"frameCount": 7, "reportId": 200, "rightPupilFound": 1, "trigger": 2, "hostTime": 1.5})
        garbage = [
            [b"sample"],
            [b"sample", b""],
            [b"sample", b"\xc1"],
            [b"sample", b"\x92\x01\x02"],
            [b"sample", good[: len(good) // 2]],
            [b"sample", msgpack.packb({"frameCount": 3})],
            [b"sample", msgpack.packb({"frameCount": "3", "reportId": "200"})],
            [b"sample", msgpack.packb({"frameCount": 3, "reportId": 70000})],
            [b"sample", msgpack.packb({"frameCount": 3, "reportId": -200})],
            [b"sample", b"\xdd\xff\xff\xff\xff"],
            [b"sample", b"\xdf\xff\xff\xff\xff"],
            [b"sample", b"\xdb\xff\xff\xff\xff"],
            [b"sample", b"\x91" * 100000 + b"\xc0"],
            [b"sample", bytes(random.Random(1).getrandbits(8) for _ in range(1 << 20))],
            [b"samples", good],
            [b"sample", b"\xc1", good],
            [b"event.x", b"\xc1"],
            [b"event.x", msgpack.packb([1, 2])],
            [b"event.x", b"\x81\xa1"],
            [b"event.", msgpack.packb({"event": ""})],
            [b"event.two words", msgpack.packb({"event": "two words"})],
            [b"event.x\n1 2 3", msgpack.packb({"event": "x"})],
        ]
        noise = random.Random(2)
        garbage += [[b"sample", bytes(noise.getrandbits(8) for _ in range(noise.randrange(64)))]
                    for _ in range(500)]
        for message in garbage:
            socket.send_multipart(message)
        # A NaN with its sign bit set still reads "nan".
        negative_nan = msgpack.packb({"frameCount": 8, "reportId": 200, "hostTime": 0.0})[:-8] + \
            struct.pack(">Q", 0xFFF8000000000000)
        socket.send_multipart([b"sample", good])
        socket.send_multipart([b"sample", negative_nan])
        socket.send_multipart([b"event.test.after", msgpack.packb({"event": "test.after", "frameCount": 8})])
        time.sleep(0.5)
        status, out, err = listen.finish(signal.SIGINT)
    expected = [
        RAW_HEADER.replace("# ", "# time ", 1),
        "1.500000 7 0 0 0 0 0 0 0 0 0 0 0 1 2",
        "nan 8 0 0 0 0 0 0 0 0 0 0 0 0 0",
        '# event.test.after {"event":"test.after","frameCount":8}',
    ]
    check(status == 0 and out[:-1] == expected, f"exit status {status}", *out)
    check(summary_of(out)[:2] == (2, 0), "wrong summary", out[-1])
    ignored = [line for line in err if "ignoring" in line]
    check(ignored == ["ocuvia-cli: ignoring a message that is not the viewer's (and any more of them)"],
          "not told once about the ignored messages", *err)


def case_oversized(work):
    """A publisher that declares messages far larger than the viewer's: listen
    takes none of them in, its memory stays small, and it ends as ever."""
    with raw_publisher(work) as (socket, listen):
        huge = bytes(64 << 20)
        for _ in range(3):
            socket.send_multipart([b"sample", huge])
        del huge
        time.sleep(1.0)
        status, out, err = listen.finish(signal.SIGINT)
    check(status == 0 and summary_of(out)[0] == 0, f"exit status {status}", *out, *err)
    largest = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    check(largest < 48 * 1024, f"listen grew to {largest} kB")


def case_seconds(work):
    """--seconds ends listen with nobody publishing: an empty summary."""
    listen = Listen("--seconds", "0.5", "--endpoint", "tcp://127.0.0.1:9", work=work)
    status, out, err = listen.finish()
    check(status == 0 and out == ["# Received 0 samples; 0 frames lost (counter gaps); 0 stalls,"
                                  " longest pause 0.00 s."] and not err, f"exit status {status}", *out, *err)


def case_refused_places(work):
    """The default place is refused, changed in nothing, when it could be
    anyone's socket; OCUVIA_STREAM=off is no place to listen."""
    def open_to_others(place):
        os.mkdir(place, 0o755)
        os.chmod(place, 0o755)

    def not_a_directory(place):
        open(place, "w").close()

    def link_to_private(place):
        os.mkdir(place + "-real", 0o700)
        os.symlink(place + "-real", place)

    def another_users(place):
        os.mkdir(place, 0o700)
        os.chown(place, 65534, 65534)

    cases = [("open to others", open_to_others, "is open to other users"),
             ("not a directory", not_a_directory, "is not a directory"),
             ("a link", link_to_private, "is not a directory")]
    if os.geteuid() == 0:
        cases.append(("another user's", another_users, "belongs to another user"))
    failures = []
    for number, (name, make, complaint) in enumerate(cases):
        runtime = os.path.join(work, f"runtime{number}")
        os.mkdir(runtime, 0o700)
        place = os.path.join(runtime, "ocuvia")
        make(place)
        before = os.lstat(place)
        # A place wrongly taken shows as a summary after a second, not a hang.
        status, out, err = Listen("--seconds", "1", env=default_place_environment(runtime), work=work).finish()
        after = os.lstat(place)
        if status != 1 or out or len(err) != 1 or complaint not in err[0] or \
                (before.st_mode, before.st_uid) != (after.st_mode, after.st_uid):
            failures.append(f"{name}: exit status {status}, stdout {out}, stderr {err}")
    status, out, err = Listen("--seconds", "1", env=dict(os.environ, OCUVIA_STREAM="off"), work=work).finish()
    if status != 1 or out or len(err) != 1 or "off" not in err[0]:
        failures.append(f"OCUVIA_STREAM=off: exit status {status}, stdout {out}, stderr {err}")
    check(not failures, "places not refused", *failures)


CASES = {name[len("case_"):]: function for name, function in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    if CASE not in CASES:
        sys.exit(f"no case {CASE}; cases: {' '.join(CASES)}")
    with tempfile.TemporaryDirectory() as work:
        try:
            CASES[CASE](work)
        except Failure as failure:
            print(failure)
            sys.exit(1)
    print("ok")
