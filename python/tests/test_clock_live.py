"""Sample times against the live virtual tracker's record of when it made
each report: through the package read at irregular intervals, and through
ocuvia-cli stream --times. Each reader runs in a process of its own, under
the launcher's preloaded virtual tracker, configured by environment."""
import os
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOLERANCE = {250: 0.5e-3, 2000: 0.25e-3}


def live_environment(tmp_path, name, rate, ppm, model="halo"):
    environment = dict(os.environ, OCUVIA_SIM_RATE=str(rate), OCUVIA_SIM_CLOCK_PPM=str(ppm), OCUVIA_SIM_MODEL=model,
                       OCUVIA_SIM_REPORT_TIMES=str(tmp_path / f"{name}.truth"),
                       OCUVIA_SIM_CONTROL=str(tmp_path / f"{name}.control"))
    # The readers' own processes see the live tracker, not the tests' bus.
    environment.pop("OCUVIA_SIM_SCRIPT", None)
    return environment


def truth_of(path, frames_per_report=1):
    """{(segment, sample counter): when it was taken}: its report's making
    for the report's last frame, a frame period (report period / frames)
    earlier for each frame before; the counter going back starts a new
    segment (a tracker plugged in again)."""
    table = np.loadtxt(path, ndmin=2, dtype=np.float64, converters={0: int})
    reports = table[:, 0].astype(np.int64)
    segments = np.concatenate(([0], np.cumsum(np.diff(reports) < 0)))
    period = np.median(np.diff(table[:, 1])) if len(table) > 1 else 0.0
    truth = {}
    for segment, report, made in zip(segments, reports, table[:, 1]):
        for frame in range(frames_per_report):
            before = period * (frames_per_report - 1 - frame) / frames_per_report
            truth[(int(segment), int(report) * frames_per_report + frame)] = made - before
    return truth


def errors_of(result, truth):
    """Each sample's time less its report's true time (NaN where the sample
    has no time), and the seconds since its segment's first sample was read."""
    errors = np.array([t - truth[(int(s), int(c))] for s, c, t in
                       zip(result["segment"], result["counter"], result["time"])])
    since = np.empty(len(errors))
    for segment in np.unique(result["segment"]):
        mine = result["segment"] == segment
        since[mine] = result["read_time"][mine] - result["read_time"][mine].min()
    return errors, since


def check(errors, since, tolerance, settle=2.0):
    settled = since >= settle
    assert settled.any()
    assert not np.isnan(errors[settled]).any(), "samples without a time after the model settled"
    worst = np.nanmax(np.abs(errors[settled]))
    assert worst <= tolerance, f"largest error {worst * 1e6:.0f} us after {settle} s"
    # Before that a time is either missing or close.
    early = np.abs(errors[~settled])
    assert np.all(np.isnan(early) | (early <= 2 * tolerance))


def start_reader(tmp_path, name, rate, ppm, seconds, *extra, model="halo"):
    out = tmp_path / f"{name}.npz"
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "live_clock_reader.py"), str(seconds), str(out),
                                *map(str, extra)], env=live_environment(tmp_path, name, rate, ppm, model))
    return process, out


def test_times_within_bounds_over_a_minute_with_a_fast_clock(tmp_path):
    readers = {rate: start_reader(tmp_path, f"rate{rate}", rate, 200, 62) for rate in (250, 2000)}
    for rate, (process, out) in readers.items():
        assert process.wait(timeout=180) == 0
        errors, since = errors_of(np.load(out), truth_of(tmp_path / f"rate{rate}.truth"))
        check(errors, since, TOLERANCE[rate])


@pytest.mark.parametrize("rate, model", [(2000, "halo"), (250, "vista")])
def test_times_form_again_after_the_tracker_is_plugged_in_again(tmp_path, rate, model):
    frames = 2 if model == "vista" else 1
    process, out = start_reader(tmp_path, "replug", rate, -150, 8, 3, 3.3, model=model)
    assert process.wait(timeout=60) == 0
    result = np.load(out)
    assert set(result["segment"]) == {0, 1}
    errors, since = errors_of(result, truth_of(tmp_path / "replug.truth", frames))
    again = result["segment"] == 1
    # The samples of the first read after opening again have no time yet.
    first_read = again & (result["read_time"] == result["read_time"][again].min())
    assert np.isnan(errors[first_read]).all()
    check(errors, since, TOLERANCE[rate])


def test_the_cli_times_column_within_bounds(tmp_path):
    environment = live_environment(tmp_path, "cli", 2000, 200)
    run = subprocess.run([os.environ["OCUVIA_CLI"], "stream", "--times", "--seconds", "4"], env=environment,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    table = np.loadtxt(run.stdout.splitlines(), comments="#", ndmin=2)
    times, counters = table[:, 0], table[:, 1].astype(np.int64)
    truth = truth_of(tmp_path / "cli.truth")
    errors = np.array([t - truth[(0, int(c))] for c, t in zip(counters, times)])
    # The stream reads every 10 to 30 ms: two seconds in is past the first
    # 2 * 2000 reports, less those a full buffer dropped.
    made = np.array([truth[(0, int(c))] for c in counters])
    check(errors, made - made[0], TOLERANCE[2000])
