"""Frames lost, counted from the frame counter across reads."""
import pytest

from ocuvia._frames import FrameAccounting

CASES = [
    # reads (one list of frame counters per read), frames lost
    ("nothing read", [], 0),
    ("in order", [[0, 1, 2], [3, 4]], 0),
    ("a gap inside a read", [[0, 1, 5, 6]], 3),
    ("a gap between reads", [[10, 11], [15]], 3),
    ("an empty read between", [[1, 2], [], [3]], 0),
    ("the first sample is the baseline", [[1000, 1001]], 0),
    ("Vista pairs with a lost report", [[0, 1, 2, 3, 6, 7]], 2),
    ("a restart to 0", [[500, 501], [0, 1, 2]], 0),
    ("a restart to a later value", [[500, 501], [7, 8]], 7),
    ("a repeated counter", [[4, 4, 5]], 0),
    ("the largest counter", [[2**64 - 3, 2**64 - 1]], 1),
]


@pytest.mark.parametrize("reads, lost", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_frames_lost_from_counter_gaps(reads, lost):
    accounting = FrameAccounting()
    for frames in reads:
        accounting.add(frames)
    assert accounting.lost == lost
    assert accounting.received == sum(len(frames) for frames in reads)
