"""Reads the live virtual tracker at irregular intervals, as an experiment
would, and saves every sample's counter and host time.

    live_clock_reader.py SECONDS OUT.npz [UNPLUG_AT REPLUG_AT]
    live_clock_reader.py SECONDS OUT.npz event AT LINE

Run under the virtual tracker's launcher with its environment
(OCUVIA_SIM_RATE, OCUVIA_SIM_CLOCK_PPM, OCUVIA_SIM_USB_POLL_US,
OCUVIA_SIM_REPORT_TIMES and, for events, OCUVIA_SIM_CONTROL). With
UNPLUG_AT and REPLUG_AT (seconds from the start) it unplugs the tracker,
plugs it in again and opens it again; each connection is a segment of the
output. With "event AT LINE" it writes LINE ("pause 15", "jump 20000") into
the control file AT seconds from the start.
"""
import os
import random
import sys
import time

import numpy as np

import ocuvia


def main():
    seconds = float(sys.argv[1])
    out = sys.argv[2]
    unplug_at = replug_at = event_at = None
    if len(sys.argv) > 3 and sys.argv[3] == "event":
        event_at, event = float(sys.argv[4]), sys.argv[5]
    elif len(sys.argv) > 3:
        unplug_at, replug_at = float(sys.argv[3]), float(sys.argv[4])
    control = os.environ.get("OCUVIA_SIM_CONTROL")
    rng = random.Random(os.getpid())
    segments, counters, times, read_times = [], [], [], []
    segment = 0
    state = "plugged"
    tracker = ocuvia.Tracker()
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        elapsed = time.monotonic() - start
        if event_at is not None and elapsed >= event_at:
            with open(control, "w") as file:
                file.write(event + "\n")
            event_at = None
        if unplug_at is not None and state == "plugged" and elapsed >= unplug_at:
            with open(control, "w") as file:
                file.write("unplugged\n")
            state = "unplugged"
        if state == "unplugged" and elapsed >= replug_at:
            with open(control, "w") as file:
                file.write("plugged\n")
            state = "replugging"
        if state == "replugging":
            try:
                tracker.open()
                segment += 1
                state = "reopened"
            except ocuvia.TrackerNotFound:
                # Not on the bus yet; nothing is open meanwhile.
                time.sleep(0.005)
                continue
        samples, sample_times = tracker.read(times=True)
        segments.append(np.full(len(samples), segment))
        counters.append(samples["frameCount"])
        times.append(sample_times)
        read_times.append(np.full(len(samples), time.monotonic() - start))
        time.sleep(rng.uniform(0.005, 0.040))
    tracker.close()
    np.savez(out, segment=np.concatenate(segments), counter=np.concatenate(counters),
             time=np.concatenate(times), read_time=np.concatenate(read_times))


if __name__ == "__main__":
    main()
