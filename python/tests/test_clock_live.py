"""Sample times against the live virtual tracker's record of when it made
each report: through the package read at irregular intervals (5 to 40 ms),
and through ocuvia-cli stream --times, on a bus that delivers reports at
once or only at its polls, with a tracker clock 200 ppm fast. Each reader
runs in a process of its own, under the launcher's preloaded virtual
tracker, configured by environment. Times are held to the moments the
reports were made up to one constant offset (the bus's and the tracker's
delay, which no read sees)."""
import os
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


def live_environment(tmp_path, name, rate, ppm, model="halo", poll_us=0):
    environment = dict(os.environ, OCUVIA_SIM_RATE=str(rate), OCUVIA_SIM_CLOCK_PPM=str(ppm), OCUVIA_SIM_MODEL=model,
                       OCUVIA_SIM_USB_POLL_US=str(poll_us),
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
    """Each sample's time less its report's true time, about their median
    (NaN where the sample has no time), and the seconds since its segment's
    first sample was read."""
    errors = np.array([t - truth[(int(s), int(c))] for s, c, t in
                       zip(result["segment"], result["counter"], result["time"])])
    errors -= np.nanmedian(errors)
    since = np.empty(len(errors))
    for segment in np.unique(result["segment"]):
        mine = result["segment"] == segment
        since[mine] = result["read_time"][mine] - result["read_time"][mine].min()
    return errors, since


def check(errors, since, tolerance, settle, least_timed=0.8):
    """After `settle` seconds most samples have times, and every time lies
    within the tolerance; before, a time is missing or within twice that
    (or the poll's band)."""
    settled = since >= settle
    assert settled.any()
    timed = ~np.isnan(errors[settled])
    assert timed.mean() >= least_timed, f"only {timed.mean():.0%} of the samples after {settle} s have times"
    worst = np.nanmax(np.abs(errors[settled]))
    assert worst <= tolerance, f"largest error {worst * 1e6:.0f} us after {settle} s"
    early = np.abs(errors[~settled])
    assert np.all(np.isnan(early) | (early <= max(2 * tolerance, 1.5e-3)))


def start_reader(tmp_path, name, rate, ppm, seconds, *extra, model="halo", poll_us=0):
    out = tmp_path / f"{name}.npz"
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "live_clock_reader.py"), str(seconds), str(out),
                                *map(str, extra)], env=live_environment(tmp_path, name, rate, ppm, model, poll_us))
    return process, out


# (rate, bus poll in us, seconds from which times hold, tolerance): the
# reports' phase against a 1 ms poll sweeps it in 5 s at 200 ppm, and the
# model's line needs a few seconds more of it.
BUSES = {
    "exact_2000": (2000, 0, 2.0, 0.25e-3),
    "exact_250": (250, 0, 2.0, 0.5e-3),
    "high_speed_2000": (2000, 125, 3.0, 0.25e-3),
    "full_speed_250": (250, 1000, 10.0, 0.5e-3),
    "full_speed_120": (120, 1000, 10.0, 1e-3),
}


@pytest.mark.parametrize("names", [("exact_2000", "exact_250", "high_speed_2000"),
                                   ("full_speed_250", "full_speed_120")])
def test_times_within_bounds_on_each_bus(tmp_path, names):
    readers = {name: start_reader(tmp_path, name, BUSES[name][0], 200, 25, poll_us=BUSES[name][1])
               for name in names}
    for name, (process, out) in readers.items():
        assert process.wait(timeout=120) == 0
        _, _, settle, tolerance = BUSES[name]
        errors, since = errors_of(np.load(out), truth_of(tmp_path / f"{name}.truth"))
        check(errors, since, tolerance, settle)


@pytest.mark.parametrize("event", ["pause 15", "pause 100", "jump 20000"])
def test_a_pause_or_a_jump_gives_nan_or_right_times_and_times_again(tmp_path, event):
    """Every time is NaN or within the bound, and samples have times again
    within 8 s of the event. For three seconds after it a line started
    afresh rests on few bounds, and is held to 1 ms only."""
    process, out = start_reader(tmp_path, "event", 2000, 200, 16, "event", 6, event, poll_us=125)
    assert process.wait(timeout=60) == 0
    result = np.load(out)
    errors, since = errors_of(result, truth_of(tmp_path / "event.truth"))
    settled = since >= 3.0
    bound = np.where((since >= 6.0) & (since < 9.0), 1e-3, 0.25e-3)
    assert np.all(np.isnan(errors[settled]) | (np.abs(errors[settled]) <= bound[settled]))
    again = since >= 14.0
    assert (~np.isnan(errors[again])).any()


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
    check(errors, since, 0.5e-3 if rate == 250 else 0.25e-3, 2.0)


def test_the_cli_times_column_within_bounds(tmp_path):
    environment = live_environment(tmp_path, "cli", 2000, 200)
    run = subprocess.run([os.environ["OCUVIA_CLI"], "stream", "--times", "--seconds", "4"], env=environment,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    table = np.loadtxt(run.stdout.splitlines(), comments="#", ndmin=2)
    times, counters = table[:, 0], table[:, 1].astype(np.int64)
    truth = truth_of(tmp_path / "cli.truth")
    errors = np.array([t - truth[(0, int(c))] for c, t in zip(counters, times)])
    errors -= np.nanmedian(errors)
    # The stream reads every 10 to 30 ms: two seconds in is past the first
    # 2 * 2000 reports, less those a full buffer dropped.
    made = np.array([truth[(0, int(c))] for c in counters])
    check(errors, made - made[0], 0.25e-3, 2.0)
