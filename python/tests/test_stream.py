"""ocuvia.Stream against real ZeroMQ publishers: the test publisher (made-up
samples and events through the viewer's own stream code; its header
comment defines sample i) and a raw PUB socket for what the viewer never
sends."""
import math
import os
import stat
import subprocess
import sys
import time

import msgpack
import numpy as np
import pytest
import zmq

import ocuvia

PUBLISHER = os.environ.get("OCUVIA_STREAM_TEST_PUBLISHER")
needs_publisher = pytest.mark.skipif(not PUBLISHER, reason="OCUVIA_STREAM_TEST_PUBLISHER names the test publisher")


class Publisher:
    def __init__(self, count, rate, first_frame=0):
        self.process = subprocess.Popen([PUBLISHER, "tcp://127.0.0.1:*", str(count), str(rate), str(first_frame)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("endpoint "), line
        self.endpoint = line.split()[1]

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def finish(self):
        assert self.process.stdout.readline().startswith("sent ")
        self.process.wait(timeout=30)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def publisher(request):
    made = []

    def make(count, rate, first_frame=0):
        made.append(Publisher(count, rate, first_frame))
        return made[-1]
    yield make
    for p in made:
        p.stop()


def connected(stream):
    wait_subscribed(int(stream.endpoint.rsplit(":", 1)[1]))
    return stream


def wait_subscribed(port):
    """ZeroMQ drops what is published before a subscription has reached the
    publisher: wait for a connection to the port, then for the subscription
    behind it."""
    port = f":{port:04X}"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as table:
            if any(row.split()[2].endswith(port) and row.split()[3] == "01" for row in list(table)[1:]):
                break
        time.sleep(0.02)
    time.sleep(0.3)


def read_all(stream, count, times=True, pause=0.0, limit=20):
    samples, host_times, events = [], [], []
    end = time.monotonic() + limit
    while sum(len(s) for s in samples) < count and time.monotonic() < end:
        s, t = stream.read(times=True, timeout=0.05)
        samples.append(s)
        host_times.append(t)
        events += stream.events()
        time.sleep(pause)
    events += stream.events(timeout=1.0)
    return np.concatenate(samples), np.concatenate(host_times), events


@needs_publisher
@pytest.mark.parametrize("pause", [0.0, 0.5], ids=["prompt", "every_half_second"])
def test_every_sample_in_order_with_its_values_and_the_events_between(publisher, pause):
    first = 2**40 + 7
    count = 3000
    p = publisher(count, 2000, first)
    with connected(ocuvia.Stream(p.endpoint)) as stream:
        p.go()
        samples, host_times, events = read_all(stream, count, pause=pause)
        p.finish()
        assert samples.dtype == ocuvia.SAMPLE_DTYPE
        i = np.arange(count)
        np.testing.assert_array_equal(samples["frameCount"], first + i.astype(np.uint64))
        expected = {
            "reportId": 200 + i % 2,
            "leftAux1": i % 65536,
            "leftGlintX": i.astype(np.float32) + np.float32(0.25),
            "leftPupilY": -i.astype(np.float32) / np.float32(8),
            "rightScreenX": i.astype(np.float32) * np.float32(1e6),
            "rightLatitude": np.float32(1) / (i + 1).astype(np.float32),
            "leftTracked": i % 2,
            "rightPupilFound": np.ones(count),
            "trigger": i % 3,
        }
        for name, values in expected.items():
            np.testing.assert_array_equal(samples[name], values, err_msg=name)
        for name in ocuvia.SAMPLE_DTYPE.names:
            if name not in expected and name != "frameCount":
                assert not samples[name].any(), name
        assert np.isnan(host_times[:10]).all()
        np.testing.assert_array_equal(host_times[10:], 1000.0 + i[10:] / 2000.0)
        assert stream.frames_lost == 0 and stream.samples_received == count and stream.malformed == 0

        marks = [e for e in events if e["event"] == "test.mark"]
        assert [e["index"] for e in marks] == list(range(0, count + 1, 100))
        assert marks[0]["frameCount"] is None and marks[1]["frameCount"] == first + 99
        assert marks[1]["label"] == "mark 100" and marks[1]["hostTime"] == 50.0
        assert events[-1]["event"] == "test.end" and events[-1]["count"] == count


@needs_publisher
def test_samples_wait_while_only_events_are_asked_for(publisher):
    p = publisher(500, 2000)
    with connected(ocuvia.Stream(p.endpoint)) as stream:
        p.go()
        p.finish()
        events = stream.events(timeout=2.0)
        time.sleep(0.2)
        events += stream.events()
        assert [e["event"] for e in events][-1] == "test.end"
        samples = stream.read()
        assert len(samples) == 500 and stream.frames_lost == 0


@needs_publisher
def test_a_publisher_that_comes_back_further_on_counts_the_frames_between_as_lost(publisher):
    # One endpoint, two publishers in turn: the second one's counter starts
    # 1000 frames past the first one's last (99).
    first = publisher(100, 2000, 0)
    endpoint = first.endpoint
    with connected(ocuvia.Stream(endpoint)) as stream:
        first.go()
        first.finish()
        samples, _, _ = read_all(stream, 100)
        assert len(samples) == 100
        second = Publisher.__new__(Publisher)
        second.process = subprocess.Popen([PUBLISHER, endpoint, "100", "2000", "1100"], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True)
        try:
            assert second.process.stdout.readline().startswith("endpoint ")
            wait_subscribed(int(endpoint.rsplit(":", 1)[1]))  # the subscriber reconnects
            second.go()
            second.finish()
            samples, _, _ = read_all(stream, 100)
        finally:
            second.stop()
        assert samples["frameCount"][0] == 1100 and stream.frames_lost == 1000


def test_what_the_viewer_never_sends_is_skipped_and_counted():
    context = zmq.Context.instance()
    pub = context.socket(zmq.PUB)
    pub.setsockopt(zmq.LINGER, 0)
    port = pub.bind_to_random_port("tcp://127.0.0.1")
    good = {"frameCount": 5, "leftGazeX": 1.5, "hostTime": None}
    bad = [
        [b"sample"],                                              # one frame
        [b"sample", b"\xc1"],                                     # not MessagePack
        [b"sample", msgpack.packb([1, 2])],                       # not a map
        [b"sample", msgpack.packb({"frameCount": -1})],           # a counter below zero
        [b"sample", msgpack.packb({"reportId": 70000})],          # wider than its field
        [b"sample", msgpack.packb({"leftGazeX": "left"})],        # a string for a number
        [b"sample", msgpack.packb({"hostTime": [1]})],
        [b"sample", msgpack.packb({"leftGazeX": 1e300})],         # past a 32-bit float's range
        [b"event.x", msgpack.packb({"hostTime": 1.0})],           # an event without its kind
        [b"sample", msgpack.packb(good), b"extra"],               # three frames
    ]
    try:
        with connected(ocuvia.Stream(f"tcp://127.0.0.1:{port}")) as stream:
            for message in bad:
                pub.send_multipart(message)
            pub.send_multipart([b"sample", msgpack.packb(good)])
            pub.send_multipart([b"event.x", msgpack.packb({"event": "x", "n": 1})])
            samples, host_times = stream.read(times=True, timeout=2.0)
            events = stream.events(timeout=1.0)
            assert len(samples) == 1 and samples["frameCount"][0] == 5 and samples["leftGazeX"][0] == 1.5
            assert math.isnan(host_times[0])
            assert events == [{"event": "x", "n": 1}]
            assert stream.malformed == len(bad)
    finally:
        pub.close()


def test_a_read_waits_no_longer_than_asked():
    with ocuvia.Stream("tcp://127.0.0.1:9") as stream:
        start = time.monotonic()
        assert len(stream.read(timeout=0.3)) == 0
        assert 0.25 < time.monotonic() - start < 2.0
        assert stream.events() == []
    with pytest.raises(ocuvia.StreamError):
        stream.read()


def _private(path, mode=0o700):
    os.mkdir(path)
    os.chmod(path, mode)


@pytest.mark.parametrize("case", ["missing", "private", "open_to_others", "a_file", "off", "named", "no_runtime"])
def test_where_the_stream_is_looked_for(tmp_path, monkeypatch, case):
    runtime = tmp_path / "run"
    runtime.mkdir()
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    monkeypatch.delenv("OCUVIA_STREAM", raising=False)
    place = runtime / "ocuvia"
    expected = f"ipc://{place}/stream"
    refused = None
    if case == "private":
        _private(place)
    elif case == "open_to_others":
        _private(place, 0o755)
        refused = "others may enter it"
    elif case == "a_file":
        place.write_text("")
        refused = "not a directory"
    elif case == "off":
        monkeypatch.setenv("OCUVIA_STREAM", "off")
        refused = "OCUVIA_STREAM=off"
    elif case == "named":
        monkeypatch.setenv("OCUVIA_STREAM", "tcp://127.0.0.1:5999")
        expected = "tcp://127.0.0.1:5999"
    elif case == "no_runtime":
        monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path / "gone"))
        expected = f"ipc:///tmp/ocuvia-{os.geteuid()}/stream"
    if refused:
        with pytest.raises(ocuvia.StreamError, match=refused):
            ocuvia.Stream()
        return
    with ocuvia.Stream() as stream:
        assert stream.endpoint == expected
    # A reader never makes the viewer's directory, nor widens or narrows it.
    if case == "missing":
        assert not place.exists()
    if case == "private":
        assert stat.S_IMODE(place.stat().st_mode) == 0o700


@pytest.mark.parametrize("mode", [0o700, 0o777], ids=["private", "open_to_others"])
def test_a_directory_made_after_the_stream_is_checked_before_it_is_listened_to(tmp_path, monkeypatch, mode):
    # Missing when the Stream is made, then made by whoever came first (in
    # /tmp, anyone) with a publisher in it: heard only when it is private.
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    monkeypatch.delenv("OCUVIA_STREAM", raising=False)
    with ocuvia.Stream() as stream:
        assert len(stream.read(timeout=0.2)) == 0
        _private(tmp_path / "ocuvia", mode)
        pub = zmq.Context.instance().socket(zmq.PUB)
        pub.setsockopt(zmq.LINGER, 0)
        try:
            pub.bind(stream.endpoint)
            if mode != 0o700:
                with pytest.raises(ocuvia.StreamError, match="others may enter it"):
                    stream.read(timeout=1.0)
                return
            assert len(stream.read(timeout=0.5)) == 0  # connects, and its subscription reaches the publisher
            pub.send_multipart([b"sample", msgpack.packb({"frameCount": 5})])
            assert list(stream.read(timeout=2.0)["frameCount"]) == [5]
        finally:
            pub.close()


@pytest.mark.skipif(not os.environ.get("OCUVIA_CLI"), reason="OCUVIA_CLI names ocuvia-cli")
@pytest.mark.parametrize("runtime_exists", [True, False], ids=["runtime_dir", "no_runtime_dir"])
def test_the_default_place_is_where_ocuvia_cli_listens(tmp_path, runtime_exists):
    # Both readers look where the viewer publishes; ocuvia-cli says where it
    # waits when nobody publishes yet.
    runtime = tmp_path / "run"
    if runtime_exists:
        runtime.mkdir()
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    env.pop("OCUVIA_STREAM", None)
    cli = subprocess.run([os.environ["OCUVIA_CLI"], "listen", "--seconds", "2.5"], env=env,
                         capture_output=True, text=True, timeout=30)
    python = subprocess.run([sys.executable, "-c", "import ocuvia._stream as s; print(s.default_endpoint()[0])"],
                            env=env, capture_output=True, text=True, timeout=30, check=True)
    assert f"waiting for the viewer at {python.stdout.strip()}" in cli.stderr, cli.stderr


def test_without_zmq_only_the_stream_is_missing():
    # The package imports, and a Stream says what to install.
    code = """
import sys
sys.modules["zmq"] = None
import ocuvia
assert ocuvia.SAMPLE_DTYPE.itemsize == 152 and ocuvia.Tracker
try:
    ocuvia.Stream("tcp://127.0.0.1:9")
except ImportError as error:
    print(error)
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert "python3-zmq and python3-msgpack" in result.stdout


EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "wait_for_fixation.py")


def _calibrated(frame, host_time, x, y, tracked=True, report=201):
    return {"frameCount": frame, "reportId": report, "leftTracked": int(tracked), "leftPupilFound": int(tracked),
            "leftScreenX": x, "leftScreenY": y, "hostTime": host_time}


@pytest.mark.parametrize("case, exit_code, said", [
    # 100 ms near the point, a blink, then 400 ms near it: the fixation is
    # the one after the blink, not before.
    ("fixation", 0, "Fixation from host time 100.250000 s (frame 250), held 30"),
    ("elsewhere", 1, "No fixation within"),
    ("raw", 1, "choose Calibrated"),
])
def test_the_example_waits_for_the_gaze_to_rest_on_the_point(case, exit_code, said):
    context = zmq.Context.instance()
    pub = context.socket(zmq.PUB)
    pub.setsockopt(zmq.LINGER, 0)
    port = pub.bind_to_random_port("tcp://127.0.0.1")
    example = subprocess.Popen([sys.executable, EXAMPLE, "100", "-50", "--radius", "20", "--timeout", "3",
                                "--endpoint", f"tcp://127.0.0.1:{port}"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert example.stdout.readline().startswith("Waiting for a fixation on (100, -50)")
        wait_subscribed(port)
        for frame in range(1000):
            host_time = 100.0 + frame / 1000.0
            if case == "elsewhere":
                sample = _calibrated(frame, host_time, 200.0, -50.0)
            elif case == "raw":
                sample = _calibrated(frame, host_time, 100.0, -50.0, report=200)
            else:
                sample = _calibrated(frame, host_time, 105.0, -45.0, tracked=not 100 <= frame < 250)
            pub.send_multipart([b"sample", msgpack.packb(sample)])
            if frame % 50 == 0:
                time.sleep(0.01)
        out, err = example.communicate(timeout=30)
    finally:
        if example.poll() is None:
            example.kill()
        pub.close()
    assert example.returncode == exit_code, err
    assert said in out + err
