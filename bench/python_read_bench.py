#!/usr/bin/python3
"""What Tracker.read() costs a sample from Python: the library's queue
filled to its 1000 samples by the scripted virtual tracker, then drained by
one read(), by one read(times=True) (each sample with the library's host
time), and by a bare loop of dvoOcuviaGetResult calls. (The library's clock
model alone is in build/bench/host_clock_bench.) Run by hand, from the top
of the tree, after building:

    OCUVIA_LIBRARY=build/lib/libOcuvia.so.6 OCUVIA_SIM_SCRIPT=build/sim/script/libocuvia-sim-script.so \\
        PYTHONPATH=python build/sim/ocuvia-sim -- bench/python_read_bench.py [ROUNDS]
"""
import ctypes
import os
import statistics
import sys
import time

import ocuvia

QUEUE = 1000

def drain_checked_one_by_one(library, record):
    count = 0
    while library.dvoOcuviaGetResult(ctypes.addressof(record)) >= 0:
        count += 1
    return count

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
    return 0

if __name__ == "__main__":
    sys.exit(main())
