#!/usr/bin/python3
"""How far read(times=True)'s times fall from when the live virtual tracker
made each report, about one constant offset (the bus's delay, which no read
sees): reads at random intervals of 5 to 40 ms for SECONDS, then the errors
after the model settled, and when it first gave times. OCUVIA_SIM_USB_POLL_US
puts the tracker on a polled bus. Run by
hand, from the top of the tree, after building:

    OCUVIA_LIBRARY=build/lib/libOcuvia.so.6 PYTHONPATH=python OCUVIA_SIM_RATE=2000 \\
        OCUVIA_SIM_CLOCK_PPM=200 OCUVIA_SIM_REPORT_TIMES=/tmp/report-times \\
        build/sim/ocuvia-sim -- bench/host_clock_error_bench.py [SECONDS]
"""
import os
import random
import sys
import time

import numpy as np

import ocuvia


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    truth_path = os.environ.get("OCUVIA_SIM_REPORT_TIMES")
    if not truth_path:
        sys.exit("set OCUVIA_SIM_REPORT_TIMES to a file for the virtual tracker's record")
    rng = random.Random()
    counters, times, since = [], [], []
    with ocuvia.Tracker() as tracker:
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            samples, sample_times = tracker.read(times=True)
            counters.append(samples["frameCount"].astype(np.int64))
            times.append(sample_times)
            since.append(np.full(len(samples), time.monotonic() - start))
            time.sleep(rng.uniform(0.005, 0.040))
        clock = tracker.clock
        frames = 2 if tracker.model == ocuvia.Model.VISTA else 1
    counters, times, since = np.concatenate(counters), np.concatenate(times), np.concatenate(since)
    table = np.loadtxt(truth_path, ndmin=2)
    made = dict(zip(table[:, 0].astype(np.int64), table[:, 1]))
    errors = times - np.array([made[c // frames] for c in counters])
    # No read sees the bus's delay: errors are taken about their median.
    offset = np.nanmedian(errors)
    errors -= offset
    timed = ~np.isnan(times)
    settled = since >= 2.0
    late = np.abs(errors[settled & timed])
    print(f"{os.environ.get('OCUVIA_SIM_RATE', '250')} reports a second, clock "
          f"{os.environ.get('OCUVIA_SIM_CLOCK_PPM', '0')} ppm, {seconds:.0f} s of reads, {len(counters)} samples")
    print(f"first time given {since[timed].min():.2f} s after the first read; "
          f"{np.count_nonzero(settled & ~timed)} samples without a time after 2 s")
    print(f"error after 2 s: median {np.median(late) * 1e6:.1f} us, 99th percentile "
          f"{np.percentile(late, 99) * 1e6:.1f} us, largest {late.max() * 1e6:.1f} us; "
          f"largest before 2 s {np.nanmax(np.abs(errors[~settled])) * 1e6:.1f} us")
    print(f"constant offset taken out: {offset * 1e6:.1f} us; model at the end: {clock.rate:.4f} reports a second, "
          f"uncertainty {clock.uncertainty * 1e6:.1f} us, {clock.reads} reads, {clock.restarts} restarts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
