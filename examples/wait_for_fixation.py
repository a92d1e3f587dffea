#!/usr/bin/python3
"""Waits, while OcuviaViewer runs and holds the tracker, for the subject's
gaze to rest on a point of the display: the check an experiment makes before
it shows a stimulus.

    examples/wait_for_fixation.py [X Y] [--radius PIXELS] [--hold MS] [--timeout SECONDS]

X and Y are display pixels from the centre, y down, as the tracker's
calibrated samples give them (default 0 0, the centre). The gaze must stay
within RADIUS pixels (default 50) for HOLD milliseconds (default 300), timed
by the samples' host times; a sample with neither eye tracked (a blink)
breaks the fixation. Prints when the fixation began, on the host's clock
and as the tracker's frame counter, so that the stimulus can be lined up
with the samples; exits 1 when none came within TIMEOUT seconds (default
30). The viewer must send calibrated data (Calibrated, after a calibration
is applied): raw samples have no screen position.

Needs python3-zmq and python3-msgpack. From a build tree, set
PYTHONPATH=python; the virtual tracker's control file (OCUVIA_SIM_CONTROL)
can hold the synthetic subject's gaze on a point with `look X Y`.
"""
import argparse
import sys
import time

import numpy as np

import ocuvia

CALIBRATED = 201


def gaze_points(samples):
    """Each sample's gaze on the display, the mean of the eyes tracked; NaN
    where neither eye was."""
    x = np.zeros(len(samples))
    y = np.zeros(len(samples))
    eyes = np.zeros(len(samples))
    for side in ("left", "right"):
        tracked = ocuvia.valid(samples, side)
        x[tracked] += samples[f"{side}ScreenX"][tracked]
        y[tracked] += samples[f"{side}ScreenY"][tracked]
        eyes += tracked
    with np.errstate(invalid="ignore", divide="ignore"):
        return x / eyes, y / eyes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("point", nargs="*", type=float, metavar="X Y", help="the point (default 0 0)")
    parser.add_argument("--radius", type=float, default=50.0)
    parser.add_argument("--hold", type=float, default=300.0, help="milliseconds")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds")
    parser.add_argument("--endpoint", help="where the viewer publishes, when not its default")
    arguments = parser.parse_args()
    if len(arguments.point) not in (0, 2):
        parser.error("give the point as X Y, or nothing for the centre")
    target_x, target_y = arguments.point or (0.0, 0.0)
    hold = arguments.hold / 1000.0

    with ocuvia.Stream(arguments.endpoint) as stream:
        print(f"Waiting for a fixation on ({target_x:g}, {target_y:g}) at {stream.endpoint}", flush=True)
        deadline = time.monotonic() + arguments.timeout
        began = None  # (host time, frame) of the fixation's first sample
        told_raw = False
        while time.monotonic() < deadline:
            samples, times = stream.read(times=True, timeout=0.1)
            if len(samples) == 0:
                continue
            # Before the viewer's clock model gives times, the moment of
            # arrival is the best there is.
            times = np.where(np.isnan(times), time.monotonic(), times)
            x, y = gaze_points(samples)
            calibrated = samples["reportId"] == CALIBRATED
            if not calibrated.any() and not told_raw:
                print("The viewer sends raw samples: choose Calibrated to have screen positions", file=sys.stderr)
                told_raw = True
            inside = calibrated & (np.hypot(x - target_x, y - target_y) <= arguments.radius)
            for i in range(len(samples)):
                if not inside[i]:
                    began = None
                    continue
                if began is None:
                    began = (times[i], int(samples["frameCount"][i]))
                if times[i] - began[0] >= hold:
                    print(f"Fixation from host time {began[0]:.6f} s (frame {began[1]}), "
                          f"held {(times[i] - began[0]) * 1000:.0f} ms; {stream.frames_lost} frames lost")
                    return 0
        print(f"No fixation within {arguments.timeout:g} s", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
