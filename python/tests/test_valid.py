"""ocuvia.valid: which samples hold an eye's gaze, by the tracker's flags."""
import numpy as np
import pytest

import ocuvia


def samples_with(flags):
    """Samples whose (leftTracked, leftPupilFound, rightTracked, rightPupilFound) are given."""
    samples = np.zeros(len(flags), dtype=ocuvia.SAMPLE_DTYPE)
    for field, column in zip(("leftTracked", "leftPupilFound", "rightTracked", "rightPupilFound"), zip(*flags)):
        samples[field] = column
    return samples


FLAGS = [(1, 1, 1, 1), (0, 0, 1, 1), (1, 1, 0, 1), (0, 1, 0, 0), (1, 0, 1, 1)]


@pytest.mark.parametrize("eye, expected", [
    ("left", [True, False, True, False, False]),
    ("Right", [True, True, False, False, True]),
    (ocuvia.Eye.RIGHT, [True, True, False, False, True]),
    (0, [True, False, True, False, False]),
    ("both", [True, False, False, False, False]),
])
def test_an_eye_is_valid_where_it_was_tracked_with_its_pupil(eye, expected):
    assert ocuvia.valid(samples_with(FLAGS), eye).tolist() == expected


def test_a_blink_drops_out_of_a_mean():
    samples = samples_with(FLAGS[:2])
    samples["leftGazeX"] = [2.5, 0.0]
    assert samples[ocuvia.valid(samples, "left")]["leftGazeX"].mean() == 2.5


@pytest.mark.parametrize("eye", ["middle", 2, None])
def test_an_eye_that_is_none_of_them_is_refused(eye):
    with pytest.raises(ValueError, match="left', 'right', 'both' or an Eye"):
        ocuvia.valid(samples_with(FLAGS), eye)
