"""ocuvia-cli stream's output as a researcher loads it: numpy names every
column from the header line, the values are the library's exactly, and the
flags tell a blink's zeros from gaze, in raw and calibrated data alike; and
a stream whose reader keeps falling behind. Each stream runs against a live
virtual tracker of its own, long enough for its subject to blink (every 2 to
6 seconds)."""
import fcntl
import os
import re
import subprocess
import time

import numpy as np
import pytest

EYE = {"raw": ["GazeX", "GazeY"], "calibrated": ["ScreenX", "ScreenY", "Azimuth", "Elevation"]}
# The steps the tracker reports in: raw gaze in sixteenths, screen
# positions in thirty-seconds.
STEP = {"raw": 16, "calibrated": 32}


def columns(kind):
    names = ["frame"]
    for eye in ("left", "right"):
        names += [eye + field for field in EYE[kind] + ["PupilWidth", "PupilHeight", "Tracked", "PupilFound"]]
    return names + ["trigger"]


@pytest.fixture(scope="module")
def streams(tmp_path_factory):
    folder = tmp_path_factory.mktemp("streams")
    environment = dict(os.environ, OCUVIA_SIM_RATE="250")
    # The stream's own process sees the live tracker, not the tests' bus.
    environment.pop("OCUVIA_SIM_SCRIPT", None)
    running = {}
    # Into files: a pipe nobody reads meanwhile would hold the stream up.
    for kind in ("raw", "calibrated"):
        command = [os.environ["OCUVIA_CLI"], "stream", "--seconds", "7"] + (["--calibrated"] if kind == "calibrated" else [])
        with open(folder / f"{kind}.txt", "w") as out, open(folder / f"{kind}.err", "w") as err:
            running[kind] = subprocess.Popen(command, env=environment, stdout=out, stderr=err)
    for kind, process in running.items():
        assert process.wait(timeout=60) == 0, (folder / f"{kind}.err").read_text()
    return {kind: (folder / f"{kind}.txt").read_text() for kind in running}


@pytest.mark.parametrize("kind", ["raw", "calibrated"])
def test_a_stream_loads_by_its_header_and_its_flags_find_the_blinks(streams, kind):
    table = np.genfromtxt(streams[kind].splitlines(), names=True, dtype=None)
    assert list(table.dtype.names) == columns(kind)
    assert len(table) > 1000
    x, y = table["left" + EYE[kind][0]], table["left" + EYE[kind][1]]
    # Exactly the library's values: the tracker's own steps, no rounding.
    assert np.all((x * STEP[kind]) % 1 == 0) and np.all((y * STEP[kind]) % 1 == 0)
    # A blink: the pupil not found, and nothing that looks like gaze passes
    # the tracked flag.
    blinking = table["leftPupilFound"] == 0
    assert blinking.any(), "no blink in 7 s"
    assert not table["leftTracked"][blinking].any()
    tracked = table["leftTracked"] == 1
    assert not np.any((x[tracked] == 0) & (y[tracked] == 0))
    assert set(np.unique(table["leftTracked"])) <= {0, 1}


def stream_read_in_fits_and_starts(environment, seconds):
    """The stream's standard output through a pipe of one page, read for a
    quarter of a second and then left for a quarter of a second, over and
    over: the client waits in its writes for most of each pause."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    with subprocess.Popen([os.environ["OCUVIA_CLI"], "stream", "--seconds", str(seconds)], env=environment,
                          stdout=write_end, stderr=subprocess.DEVNULL) as process:
        os.close(write_end)
        output = bytearray()
        with open(read_end, "rb", buffering=0) as reader:
            ended = False
            while not ended:
                reading_until = time.monotonic() + 0.25
                while not ended and time.monotonic() < reading_until:
                    chunk = reader.read(1 << 16)
                    output += chunk
                    ended = not chunk
                if not ended:
                    time.sleep(0.25)
        assert process.wait(timeout=60) == 0
    return output.decode().splitlines()


# OCUVIA_INTAKE (None: unset), whether frames are lost: the library's queue
# outlasts the pauses, the HID buffer's 64 reports (32 ms) do not.
SLOW_READERS = [(None, False), ("caller", True)]


@pytest.mark.parametrize("intake, loses", SLOW_READERS, ids=["thread", "caller"])
def test_a_stream_at_2000_reports_a_second_with_a_reader_that_falls_behind(intake, loses):
    environment = dict(os.environ, OCUVIA_SIM_RATE="2000")
    environment.pop("OCUVIA_SIM_SCRIPT", None)
    environment.pop("OCUVIA_INTAKE", None)
    if intake is not None:
        environment["OCUVIA_INTAKE"] = intake
    lines = stream_read_in_fits_and_starts(environment, seconds=3)
    summary = re.match(r"# Received (\d+) samples?; (\d+) frames? lost", lines[-1])
    assert summary, lines[-1]
    received, lost = int(summary[1]), int(summary[2])
    # Every sample the client received reached the reader.
    assert len([line for line in lines if not line.startswith("#")]) == received > 1000
    assert (lost > 0) == loses
