"""Counting the frames a reader never received, from the frame counter."""
import numpy as np


class FrameAccounting:
    """Running count of frames lost between consecutive samples.

    A jump of the counter from a to b > a + 1 loses b - a - 1 frames: reports
    the operating system's buffer or the library's queue dropped, or that
    arrived while nobody read. A counter that goes back (a tracker that
    restarted, as after being plugged in again) counts again from 0, so its
    frames 0 to b - 1 were lost. A repeated counter is not a loss. The Vista
    model numbers the two frames of a report 2n and 2n + 1, so a lost report
    counts as 2. The first sample ever seen sets the baseline: what the
    tracker sent before it was opened is not the reader's loss.
    """

    def __init__(self):
        self.last = None
        self.lost = 0
        self.received = 0

    def add(self, frames):
        frames = np.asarray(frames, dtype=np.uint64)
        if frames.size == 0:
            return
        self.received += int(frames.size)
        if self.last is None:
            previous = frames[:-1]
            current = frames[1:]
        else:
            previous = np.concatenate(([np.uint64(self.last)], frames[:-1]))
            current = frames
        forward = current > previous
        back = current < previous
        # Unsigned arithmetic only where it cannot wrap.
        gaps = np.zeros(current.shape, dtype=np.uint64)
        gaps[forward] = current[forward] - previous[forward] - np.uint64(1)
        gaps[back] = current[back]
        self.lost += sum(int(g) for g in gaps[gaps != 0])
        self.last = int(frames[-1])
