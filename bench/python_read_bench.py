#!/usr/bin/python3
"""What Tracker.read() costs a sample from Python: the library's queue
filled to its 1000 samples by the scripted virtual tracker, then drained by
one read(). Run by hand, from the top of the tree, after building:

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


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    script = ctypes.CDLL(os.environ["OCUVIA_SIM_SCRIPT"])
    script.ocuvia_sim_script_add_tracker.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_size_t]
    script.ocuvia_sim_script_send_raw.argtypes = [ctypes.c_uint64]
    script.ocuvia_sim_script_reset()
    script.ocuvia_sim_script_add_tracker(1, 0x6606, 1, QUEUE)
    library = ocuvia.library()
    with ocuvia.Tracker() as tracker:
        frame = 0
        per_sample = []
        c_per_sample = []
        record = ocuvia._records.T_RESULTS_STRUCT()
        for _ in range(rounds):
            for _ in range(QUEUE):
                script.ocuvia_sim_script_send_raw(frame)
                frame += 1
            began = time.perf_counter()
            samples = tracker.read()
            per_sample.append((time.perf_counter() - began) / len(samples))
            assert len(samples) == QUEUE
            # The same drain as bare ctypes calls, for comparison.
            for _ in range(QUEUE):
                script.ocuvia_sim_script_send_raw(frame)
                frame += 1
            began = time.perf_counter()
            count = 0
            while library.dvoOcuviaGetResult(ctypes.addressof(record)) >= 0:
                count += 1
            c_per_sample.append((time.perf_counter() - began) / count)
        print(f"read() of a full queue ({QUEUE} samples), {rounds} rounds: "
              f"median {statistics.median(per_sample) * 1e6:.2f} us a sample "
              f"(bare dvoOcuviaGetResult loop: {statistics.median(c_per_sample) * 1e6:.2f} us)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
