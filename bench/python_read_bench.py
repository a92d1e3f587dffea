#!/usr/bin/python3
"""What Tracker.read() costs a sample from Python: the library's queue
filled to its 1000 samples by the scripted virtual tracker, then drained by
one read(), by one read(times=True) (the clock model's times too), by
read() as it was before the clock model, and by a bare loop of
dvoOcuviaGetResult calls. Then the package's clock
model alone: one read taken in, in the steady state of a tracker at 2000
reports a second read every 5 to 40 ms. Run by hand, from the top of the
tree, after building:

    OCUVIA_LIBRARY=build/lib/libOcuvia.so.6 OCUVIA_SIM_SCRIPT=build/sim/script/libocuvia-sim-script.so \\
        PYTHONPATH=python build/sim/ocuvia-sim -- bench/python_read_bench.py [ROUNDS]
"""
import ctypes
import os
import random
import statistics
import sys
import time

import numpy as np

import ocuvia
from ocuvia._clock import HostClock

QUEUE = 1000


def drain_checked_one_by_one(library, record):
    count = 0
    while library.dvoOcuviaGetResult(ctypes.addressof(record)) >= 0:
        count += 1
    return count


def read_before_the_clock_model(tracker):
    """read() as it was before the clock model: every call checked, the
    buffer's room checked per sample, and the frames counted."""
    get_result = tracker._lib.dvoOcuviaGetResult
    address = ctypes.addressof(tracker._buffer)
    capacity = len(tracker._buffer)
    size = ocuvia.SAMPLE_DTYPE.itemsize
    count = 0
    while True:
        if count == capacity:
            raise RuntimeError("the bench's queue outgrew the buffer")
        if get_result(address + count * size) < 0:
            break
        count += 1
    samples = np.frombuffer(tracker._buffer, dtype=ocuvia.SAMPLE_DTYPE, count=count).copy()
    tracker._frames.add(samples["frameCount"])
    return count


def clock_model_per_read(reads=20000):
    """Seconds the package's model takes per read, after a minute of reads."""
    rng = random.Random(1)
    period = 1 / 2000
    clock = HostClock()
    t, next_report = 1000.0, 0
    spent = 0.0
    for read in range(2700 + reads):
        t += rng.uniform(0.005, 0.040)
        first = next_report
        while 1000.0 + (next_report + 1) * period <= t:
            next_report += 1
        first_call_end = t + 1e-6
        early = next_report - 1
        last_call_start = first_call_end + (next_report - first) * 1e-6
        while 1000.0 + (next_report + 1) * period <= last_call_start:
            next_report += 1
        t = last_call_start + 1e-6
        began = time.perf_counter()
        clock.add_read(first, early, next_report - 1, first_call_end, last_call_start, t)
        if read >= 2700:
            spent += time.perf_counter() - began
    return spent / reads


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    script = ctypes.CDLL(os.environ["OCUVIA_SIM_SCRIPT"])
    script.ocuvia_sim_script_add_tracker.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_size_t]
    script.ocuvia_sim_script_send_raw.argtypes = [ctypes.c_uint64]
    script.ocuvia_sim_script_reset()
    script.ocuvia_sim_script_add_tracker(1, 0x6606, 1, QUEUE)
    library = ocuvia.library()
    record = ocuvia._records.T_RESULTS_STRUCT()
    frame = 0

    def fill():
        nonlocal frame
        for _ in range(QUEUE):
            script.ocuvia_sim_script_send_raw(frame)
            frame += 1

    ways = {
        "read()": lambda tracker: len(tracker.read()),
        "read(times=True)": lambda tracker: len(tracker.read(times=True)[0]),
        "read() before the clock model": read_before_the_clock_model,
        "dvoOcuviaGetResult checked one by one": lambda tracker: drain_checked_one_by_one(library, record),
    }
    per_sample = {name: [] for name in ways}
    with ocuvia.Tracker() as tracker:
        for _ in range(rounds):
            # Interleaved, so that every way meets the same machine.
            for name, way in ways.items():
                fill()
                began = time.perf_counter()
                count = way(tracker)
                per_sample[name].append((time.perf_counter() - began) / count)
                assert count == QUEUE
    base = statistics.median(per_sample["read()"])
    print(f"a full queue ({QUEUE} samples) drained, {rounds} rounds, median per sample:")
    for name, values in per_sample.items():
        median = statistics.median(values)
        print(f"  {name:40s} {median * 1e6:6.3f} us  ({median / base:.2f} x read())")
    print(f"the package's clock model, one read taken in: {clock_model_per_read() * 1e6:.1f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
