#!/usr/bin/python3
"""Frames lost by a Python reader: the live virtual tracker at 2000 reports
a second, Tracker.read() every 20 ms for a minute (goal: none lost). Run by
hand, from the top of the tree, after building:

    OCUVIA_SIM_RATE=2000 OCUVIA_LIBRARY=build/lib/libOcuvia.so.6 PYTHONPATH=python \\
        build/sim/ocuvia-sim -- bench/python_frames_lost_bench.py [SECONDS]
"""
import sys
import time

import ocuvia


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    with ocuvia.Tracker() as tracker:
        tracker.read()  # what the opening left queued sets the baseline
        start = time.monotonic()
        longest = 0.0
        reads = 0
        while time.monotonic() - start < seconds:
            time.sleep(0.020)
            began = time.perf_counter()
            tracker.read()
            longest = max(longest, time.perf_counter() - began)
            reads += 1
        print(f"{seconds:.0f} s, {reads} reads every 20 ms: {tracker.samples_received} samples, "
              f"{tracker.frames_lost} frames lost, longest read {longest * 1000:.2f} ms")
    return 0 if tracker.frames_lost == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
