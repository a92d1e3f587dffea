#!/usr/bin/python3
"""Records a few seconds from the tracker and saves a picture of the left
eye's gaze and both pupils' size over time.

    build/sim/ocuvia-sim -- examples/record_gaze.py [SECONDS] [PICTURE.png]

(under the launcher it records the virtual tracker; from a build tree, set
PYTHONPATH=python and OCUVIA_LIBRARY=build/lib/libOcuvia.so.6).
"""
import sys

import matplotlib

matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt
import numpy as np

import ocuvia


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    picture = sys.argv[2] if len(sys.argv) > 2 else "gaze.png"

    with ocuvia.Tracker() as tracker:
        samples, times = tracker.record(seconds, progress=True, times=True)
        lost = tracker.frames_lost
        model = tracker.model.name.title()
        clock = tracker.clock
    print(f"{len(samples)} samples, {lost} frames lost")
    if len(samples) == 0:
        return 1
    if clock.ready:
        print(f"{clock.rate:.3f} reports a second on this computer's clock, times to within "
              f"{clock.uncertainty * 1e6:.0f} us")

    # Each sample's time on the host's clock (time.monotonic()), from the
    # first sample on; a recording too short for the clock model to form
    # (about a second) has none, and is drawn against the frame counter.
    timed = not np.isnan(times).all()
    if timed:
        time_s = times - np.nanmin(times)
    else:
        time_s = (samples["frameCount"] - samples["frameCount"][0]).astype(float)
    # A blink reads as zeros (raw: the glint's position negated): no gaze.
    tracked = ocuvia.valid(samples, "left")
    figure, (gaze, pupil) = plt.subplots(2, 1, sharex=True, figsize=(9, 6))
    gaze.plot(time_s[tracked], samples["leftGazeX"][tracked], ".", markersize=2, label="horizontal")
    gaze.plot(time_s[tracked], samples["leftGazeY"][tracked], ".", markersize=2, label="vertical")
    gaze.set_ylabel("left gaze vector (camera pixels)")
    # Legends beside the axes, never over the data.
    gaze.legend(loc="upper left", bbox_to_anchor=(1.01, 1), borderaxespad=0, markerscale=4)
    for side in ("left", "right"):
        found = samples[f"{side}PupilFound"] != 0
        area = np.pi * samples[f"{side}PupilWidth"] * samples[f"{side}PupilHeight"] / 4
        pupil.plot(time_s[found], area[found], ".", markersize=2, label=side)
    pupil.set_ylabel("pupil area (camera pixels²)")
    pupil.set_xlabel("time (s, host clock)" if timed else "frame")
    pupil.legend(loc="upper left", bbox_to_anchor=(1.01, 1), borderaxespad=0, markerscale=4)
    figure.suptitle(f"{len(samples)} samples from an Ocuvia {model}")
    figure.savefig(picture, dpi=100, bbox_inches="tight")
    print(f"saved {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
