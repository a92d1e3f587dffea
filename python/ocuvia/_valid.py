"""Which samples hold an eye's gaze."""
import numpy as np

_EYES = {"left": ("left",), "right": ("right",), "both": ("left", "right")}


def valid(samples, eye):
    """A boolean array, True where the eye (``"left"``, ``"right"``, an
    ``Eye`` or its number, or ``"both"`` for both eyes at once) was tracked: its pupil and
    at least one glint found.

    The tracker reports an eye it lost (a blink, a look away) with zeros in
    raw and calibrated data alike, and a raw gaze vector with a lost pupil
    is the glint's position negated: values that look like gaze. Take them
    out before any statistic::

        left = samples[ocuvia.valid(samples, "left")]
        print(left["leftGazeX"].mean())

    Works on the arrays ``Tracker.read`` and ``Tracker.record`` return; the
    samples themselves stay as the library filled them."""
    if isinstance(eye, str) and eye.lower() == "both":
        sides = _EYES["both"]
    else:
        from ._tracker import Eye
        try:
            sides = _EYES[Eye(eye).name.lower()]
        except ValueError:
            raise ValueError(f"eye must be 'left', 'right', 'both' or an Eye, not {eye!r}") from None
    samples = np.asarray(samples)
    mask = np.ones(samples.shape, dtype=bool)
    for side in sides:
        mask &= (samples[side + "Tracked"] != 0) & (samples[side + "PupilFound"] != 0)
    return mask
