"""Accuracy and precision of calibrated gaze, from a validation.

After a calibration the subject looks at a few known targets again; the
tracker's calibrated screen positions recorded while they do measure how good
the calibration is. This module turns those samples into the usual figures:

accuracy
    The mean distance between each gaze sample and the target shown while it
    was recorded (the systematic offset of gaze from where the eye looks).

precision, RMS
    The root mean square of the distances between successive samples,
    sqrt(mean(d_i**2)) with d_i the distance from sample i to sample i + 1
    (the sample-to-sample noise).

precision, standard deviation
    The spread of the samples around their own mean position,
    sqrt(var_x + var_y) with population variances (divided by N, not N - 1);
    that is the RMS distance of the samples from their centroid.

Every figure is given in screen pixels and in degrees of visual angle.

Coordinates are the tracker's calibrated screen positions (``leftScreenX``,
``leftScreenY`` and the right eye's): pixels relative to the centre of the
display, x to the right and y downward. Targets use the same frame.

Degrees are exact angles, not the small-angle approximation (distance / viewing
distance): the eye sits on the normal to the screen through the display
centre, ``distance_mm`` in front of it, and the angle between two screen
points is the angle at the eye between the rays to them. Away from the centre a
pixel subtends less than it does at the centre, both because the screen is
farther from the eye there and because it is seen obliquely, and the exact
angle accounts for both. Pixels become millimetres with the pixel pitch
``pixel_mm``, one value for square pixels or an (x, y) pair.

Samples with a non-finite coordinate (tracking lost) are left out of every
figure. A structured sample array with a ``leftTracked`` / ``rightTracked``
field also loses the samples whose flag is zero.

Nothing here touches the tracker or the C library; it is plain numpy.
"""
from dataclasses import dataclass
from typing import NamedTuple

import numpy as np

__all__ = [
    "EYES",
    "Accuracy",
    "Precision",
    "Overall",
    "ValidationResult",
    "pixels_to_degrees",
    "angle_between",
    "accuracy",
    "precision",
    "validate",
]

EYES = ("left", "right")
"""Values of the ``eye`` argument: which eye's fields a structured sample array gives."""


class Accuracy(NamedTuple):
    """Accuracy of one set of samples: the mean offset of gaze from its target."""

    px: float
    """Mean Euclidean distance from sample to target, in pixels; NaN without valid samples."""
    deg: float
    """Mean angle at the eye between sample and target, in degrees; NaN without valid samples."""
    n_valid: int
    """Number of samples used."""


class Precision(NamedTuple):
    """Precision of one set of samples; every figure is NaN with fewer than 2 valid samples."""

    rms_px: float
    """RMS of the distances between successive valid samples, in pixels."""
    rms_deg: float
    """RMS of the angles between successive valid samples, in degrees."""
    std_px: float
    """sqrt(var_x + var_y) of the valid samples (population variances), in pixels."""
    std_deg: float
    """RMS of the angles between each valid sample and the samples' centroid, in degrees."""
    n_valid: int
    """Number of samples used."""


class Overall(NamedTuple):
    """Figures of a whole validation: each the mean over targets of the per-target figure.

    Every target weighs the same, whatever its number of samples. Targets whose
    figure is NaN (too few valid samples) are left out of that mean; when no
    target has the figure, it is NaN.
    """

    accuracy_px: float
    accuracy_deg: float
    precision_rms_px: float
    precision_rms_deg: float
    precision_std_px: float
    precision_std_deg: float
    n_valid: int
    """Valid samples over all targets."""


@dataclass(frozen=True)
class ValidationResult:
    """Per-target and overall accuracy and precision of a validation.

    The per-target arrays have one entry per target, in the order of
    ``targets``; their definitions are those of :class:`Accuracy` and
    :class:`Precision`. ``overall`` holds the means over targets.
    """

    targets: np.ndarray
    """(T, 2) target positions in pixels from the display centre."""
    n_samples: np.ndarray
    """(T,) number of samples given per target."""
    n_valid: np.ndarray
    """(T,) number of those samples used (finite and, when flagged, tracked)."""
    accuracy_px: np.ndarray
    accuracy_deg: np.ndarray
    precision_rms_px: np.ndarray
    precision_rms_deg: np.ndarray
    precision_std_px: np.ndarray
    precision_std_deg: np.ndarray
    overall: Overall


# --- geometry ---------------------------------------------------------------

def _pitch(pixel_mm):
    """The pixel pitch as an (x, y) float array, after checking it."""
    try:
        pitch = np.asarray(pixel_mm, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"pixel_mm must be a number or an (x, y) pair, got {pixel_mm!r}") from None
    if pitch.ndim == 0:
        pitch = np.repeat(pitch, 2)
    if pitch.shape != (2,):
        raise ValueError(f"pixel_mm must be a number or an (x, y) pair, got shape {pitch.shape}")
    if not (np.all(np.isfinite(pitch)) and np.all(pitch > 0)):
        raise ValueError(f"pixel_mm must be positive and finite, got {pixel_mm!r}")
    return pitch


def _distance(distance_mm):
    """The viewing distance as a float, after checking it."""
    try:
        distance = np.asarray(distance_mm, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"distance_mm must be a number, got {distance_mm!r}") from None
    if distance.ndim != 0:
        raise ValueError(f"distance_mm must be a single number, got shape {distance.shape}")
    if not (np.isfinite(distance) and distance > 0):
        raise ValueError(f"distance_mm must be positive and finite, got {distance_mm!r}")
    return float(distance)


def _points(points, name):
    """Screen points as a float array whose last axis is (x, y)."""
    try:
        xy = np.asarray(points, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be numeric (x, y) points") from None
    if xy.ndim == 0 or xy.shape[-1] != 2:
        raise ValueError(f"{name} must have (x, y) as its last axis, got shape {xy.shape}")
    return xy


def _angle_mm(p, q, distance):
    """Angle in degrees at the eye between screen points p and q, given in mm.

    With the eye at distance d on the normal through the display centre, the
    rays are a = (px, py, -d) and b = (qx, qy, -d); the angle is
    atan2(|a x b|, a . b), which stays accurate for nearly parallel rays.
    a x b = (d (qy - py), d (px - qx), px qy - py qx) and
    a . b = px qx + py qy + d**2.
    """
    px, py = p[..., 0], p[..., 1]
    qx, qy = q[..., 0], q[..., 1]
    cross = np.sqrt((distance * (qy - py)) ** 2 + (distance * (px - qx)) ** 2
                    + (px * qy - py * qx) ** 2)
    dot = px * qx + py * qy + distance * distance
    return np.degrees(np.arctan2(cross, dot))


def _scalar_or_array(values):
    return float(values) if np.ndim(values) == 0 else values


def pixels_to_degrees(offset_px, pixel_mm, distance_mm):
    """Visual angle of an offset from the display centre.

    Parameters
    ----------
    offset_px : array_like, shape (..., 2)
        Offsets (dx, dy) in pixels from the display centre, x right, y down.
        A length along one axis is given as (length, 0) or (0, length).
    pixel_mm : float or (float, float)
        Pixel pitch in millimetres: one value for square pixels, else (x, y).
    distance_mm : float
        Viewing distance in millimetres from the eye to the display centre;
        the eye is on the screen's normal through the centre.

    Returns
    -------
    float or ndarray, shape (...)
        The angle in degrees at the eye between the display centre and the
        point at the offset: atan(r / distance_mm), with
        r = hypot(dx * pitch_x, dy * pitch_y) in millimetres. This is exact;
        no small-angle approximation. It is ``angle_between((0, 0), offset_px, ...)``.

    Raises
    ------
    ValueError
        If the offsets' last axis is not 2, or the pitch or distance is not
        positive and finite.
    """
    pitch = _pitch(pixel_mm)
    distance = _distance(distance_mm)
    mm = _points(offset_px, "offset_px") * pitch
    radius = np.hypot(mm[..., 0], mm[..., 1])
    return _scalar_or_array(np.degrees(np.arctan2(radius, distance)))


def angle_between(p, q, pixel_mm, distance_mm):
    """Visual angle between two points on the screen.

    Parameters
    ----------
    p, q : array_like, shape (..., 2)
        Screen points (x, y) in pixels from the display centre, x right, y
        down. They broadcast against each other.
    pixel_mm : float or (float, float)
        Pixel pitch in millimetres: one value for square pixels, else (x, y).
    distance_mm : float
        Viewing distance in millimetres from the eye to the display centre;
        the eye is on the screen's normal through the centre.

    Returns
    -------
    float or ndarray
        The angle in degrees subtended at the eye by p and q: the angle between
        the rays from the eye to the two points, computed exactly. For the
        same pixel distance it is largest at the display centre and shrinks
        towards the edges.

    Raises
    ------
    ValueError
        If a last axis is not 2, the points do not broadcast, or the pitch or
        distance is not positive and finite.
    """
    pitch = _pitch(pixel_mm)
    distance = _distance(distance_mm)
    p_mm = _points(p, "p") * pitch
    q_mm = _points(q, "q") * pitch
    try:
        p_mm, q_mm = np.broadcast_arrays(p_mm, q_mm)
    except ValueError:
        raise ValueError(f"p and q do not broadcast: shapes {p_mm.shape} and {q_mm.shape}") from None
    return _scalar_or_array(_angle_mm(p_mm, q_mm, distance))


# --- samples ----------------------------------------------------------------

def _gaze(samples, eye, name="samples"):
    """(N, 2) float positions and the (N,) mask of samples to use."""
    if eye not in EYES:
        raise ValueError(f"eye must be 'left' or 'right', got {eye!r}")
    array = samples if isinstance(samples, np.ndarray) else None
    if array is not None and array.dtype.names is not None:
        if array.ndim != 1:
            raise ValueError(f"{name}: a structured sample array must be 1-D, got shape {array.shape}")
        fields = (f"{eye}ScreenX", f"{eye}ScreenY")
        missing = [field for field in fields if field not in array.dtype.names]
        if missing:
            raise ValueError(f"{name}: the structured array has no field {', '.join(missing)}")
        xy = np.stack([array[field].astype(float) for field in fields], axis=-1)
        tracked_field = f"{eye}Tracked"
        if tracked_field in array.dtype.names:
            use = array[tracked_field] != 0
        else:
            use = np.ones(len(array), dtype=bool)
    else:
        try:
            xy = np.asarray(samples, dtype=float)
        except (TypeError, ValueError):
            raise ValueError(f"{name} must be an (N, 2) array of screen positions") from None
        if xy.ndim == 1 and xy.size == 0:
            xy = xy.reshape(0, 2)
        if xy.ndim != 2 or xy.shape[1] != 2:
            raise ValueError(f"{name} must have shape (N, 2), got {xy.shape}")
        use = np.ones(len(xy), dtype=bool)
    return xy, use & np.all(np.isfinite(xy), axis=1)


def _accuracy(xy, targets, pitch, distance):
    """Accuracy of valid positions against their (same-length) targets."""
    n = len(xy)
    if n == 0:
        return Accuracy(np.nan, np.nan, 0)
    px = np.hypot(*(xy - targets).T).mean()
    deg = _angle_mm(xy * pitch, targets * pitch, distance).mean()
    return Accuracy(float(px), float(deg), n)


def _precision(xy, pitch, distance):
    """Precision of valid positions in recording order."""
    n = len(xy)
    if n < 2:
        return Precision(np.nan, np.nan, np.nan, np.nan, n)
    mm = xy * pitch
    steps = np.diff(xy, axis=0)
    rms_px = np.sqrt(np.mean(np.sum(steps ** 2, axis=1)))
    rms_deg = np.sqrt(np.mean(_angle_mm(mm[:-1], mm[1:], distance) ** 2))
    std_px = np.sqrt(np.sum(np.var(xy, axis=0)))
    centroid = xy.mean(axis=0)
    std_deg = np.sqrt(np.mean(_angle_mm(mm, centroid * pitch, distance) ** 2))
    return Precision(float(rms_px), float(rms_deg), float(std_px), float(std_deg), n)


def accuracy(samples, target, pixel_mm, distance_mm, eye="left"):
    """Accuracy: the mean offset of gaze samples from their target.

    Parameters
    ----------
    samples : array_like, shape (N, 2), or structured array, shape (N,)
        Gaze positions in pixels from the display centre (x right, y down).
        A structured array (such as the package's sample records) gives them
        in its fields ``<eye>ScreenX`` and ``<eye>ScreenY``; if it also has
        ``<eye>Tracked``, samples where that is zero are left out.
    target : array_like, shape (2,) or (N, 2)
        One target position for all samples, or one per sample, in pixels
        in the same frame. Samples whose target is not finite are left out.
    pixel_mm : float or (float, float)
        Pixel pitch in millimetres: one value for square pixels, else (x, y).
    distance_mm : float
        Viewing distance in millimetres from the eye to the display centre.
    eye : {'left', 'right'}
        Which eye's fields to read from a structured array. Checked, but
        otherwise unused, for an (N, 2) array.

    Returns
    -------
    Accuracy
        ``px``: mean over valid samples of the Euclidean distance from sample
        to target, in pixels. ``deg``: mean over valid samples of the exact
        visual angle between sample and target (see :func:`angle_between`),
        in degrees. Both are NaN when no sample is valid. ``n_valid``: the
        number of samples used. Samples with a non-finite coordinate are left
        out.

    Raises
    ------
    ValueError
        On a bad shape of ``samples`` or ``target``, a structured array
        without the eye's fields, an unknown ``eye``, or a pitch or distance
        that is not positive and finite.
    """
    pitch = _pitch(pixel_mm)
    distance = _distance(distance_mm)
    xy, use = _gaze(samples, eye)
    try:
        targets = np.asarray(target, dtype=float)
    except (TypeError, ValueError):
        raise ValueError("target must be numeric: (2,) or (N, 2)") from None
    if targets.shape == (2,):
        targets = np.broadcast_to(targets, xy.shape)
    elif targets.shape != xy.shape:
        raise ValueError(f"target must have shape (2,) or, one per sample, {xy.shape}; "
                         f"got {targets.shape}")
    use = use & np.all(np.isfinite(targets), axis=1)
    return _accuracy(xy[use], targets[use], pitch, distance)


def precision(samples, pixel_mm, distance_mm, eye="left"):
    """Precision: the sample-to-sample RMS and the spread of gaze samples.

    The samples should come from one fixation (one target); the figures do not
    need the target's position.

    Parameters
    ----------
    samples : array_like, shape (N, 2), or structured array, shape (N,)
        Gaze positions in pixels from the display centre (x right, y down),
        in recording order; a structured array as for :func:`accuracy`.
    pixel_mm : float or (float, float)
        Pixel pitch in millimetres: one value for square pixels, else (x, y).
    distance_mm : float
        Viewing distance in millimetres from the eye to the display centre.
    eye : {'left', 'right'}
        Which eye's fields to read from a structured array.

    Returns
    -------
    Precision
        Over the valid samples s_1 .. s_n in recording order (samples with a
        non-finite coordinate, or untracked, are dropped first, so the sample
        after a gap follows the one before it):

        - ``rms_px``: sqrt(mean(|s_{i+1} - s_i|**2)) over the n - 1
          successive pairs, in pixels;
        - ``rms_deg``: the same with the exact visual angle between s_i and
          s_{i+1}, in degrees;
        - ``std_px``: sqrt(var_x + var_y) with population variances
          (divided by n), i.e. the RMS distance from the centroid c = mean(s),
          in pixels;
        - ``std_deg``: sqrt(mean(angle(s_i, c)**2)), the exact visual angle
          between each sample and the centroid, in degrees;
        - ``n_valid``: n.

        All four figures are NaN when n < 2.

    Raises
    ------
    ValueError
        On a bad shape of ``samples``, a structured array without the eye's
        fields, an unknown ``eye``, or a pitch or distance that is not
        positive and finite.
    """
    pitch = _pitch(pixel_mm)
    distance = _distance(distance_mm)
    xy, use = _gaze(samples, eye)
    return _precision(xy[use], pitch, distance)


def _mean_over_targets(values):
    finite = values[np.isfinite(values)]
    return float(finite.mean()) if finite.size else float("nan")


def validate(samples_per_target, targets, pixel_mm, distance_mm, eye="left"):
    """Accuracy and precision of a validation, per target and overall.

    Parameters
    ----------
    samples_per_target : sequence of T sample arrays
        For each target, the gaze samples recorded while it was shown, in
        recording order: each an (N_i, 2) array in pixels from the display
        centre or a structured array with ``<eye>ScreenX``/``<eye>ScreenY``
        (and optionally ``<eye>Tracked``), as for :func:`accuracy`. N_i may be 0.
    targets : array_like, shape (T, 2)
        Target positions in pixels from the display centre, x right, y down;
        all finite.
    pixel_mm : float or (float, float)
        Pixel pitch in millimetres: one value for square pixels, else (x, y).
    distance_mm : float
        Viewing distance in millimetres from the eye to the display centre.
    eye : {'left', 'right'}
        Which eye's fields to read from structured arrays.

    Returns
    -------
    ValidationResult
        Per target: sample counts, accuracy (mean offset from the target) and
        precision (RMS of sample-to-sample distances; sqrt(var_x + var_y) with
        population variances) in pixels and degrees, defined as in
        :func:`accuracy` and :func:`precision`: accuracy is NaN for a target
        without valid samples, precision NaN for one with fewer than 2.
        ``overall``: for each figure, the unweighted mean over the targets
        where it is not NaN (NaN if there is none), and the total of valid
        samples.

    Raises
    ------
    ValueError
        If ``targets`` is not (T, 2) and finite, the number of sample arrays
        is not T, a sample array is malformed, ``eye`` is unknown, or the pitch
        or distance is not positive and finite.
    """
    pitch = _pitch(pixel_mm)
    distance = _distance(distance_mm)
    try:
        target_xy = np.array(targets, dtype=float)
    except (TypeError, ValueError):
        raise ValueError("targets must be a numeric (T, 2) array") from None
    if target_xy.ndim != 2 or target_xy.shape[1] != 2:
        raise ValueError(f"targets must have shape (T, 2), got {target_xy.shape}")
    if not np.all(np.isfinite(target_xy)):
        raise ValueError("targets must be finite")
    groups = list(samples_per_target)
    if len(groups) != len(target_xy):
        raise ValueError(f"{len(groups)} sample arrays for {len(target_xy)} targets")

    n_samples, accuracies, precisions = [], [], []
    for index, (group, target) in enumerate(zip(groups, target_xy)):
        xy, use = _gaze(group, eye, name=f"samples of target {index}")
        valid = xy[use]
        n_samples.append(len(xy))
        accuracies.append(_accuracy(valid, np.broadcast_to(target, valid.shape), pitch, distance))
        precisions.append(_precision(valid, pitch, distance))

    def column(rows, field):
        return np.array([getattr(row, field) for row in rows], dtype=float)

    figures = {
        "accuracy_px": column(accuracies, "px"),
        "accuracy_deg": column(accuracies, "deg"),
        "precision_rms_px": column(precisions, "rms_px"),
        "precision_rms_deg": column(precisions, "rms_deg"),
        "precision_std_px": column(precisions, "std_px"),
        "precision_std_deg": column(precisions, "std_deg"),
    }
    n_valid = np.array([row.n_valid for row in accuracies], dtype=int)
    overall = Overall(**{name: _mean_over_targets(values) for name, values in figures.items()},
                      n_valid=int(n_valid.sum()))
    return ValidationResult(targets=target_xy, n_samples=np.array(n_samples, dtype=int),
                            n_valid=n_valid, overall=overall, **figures)
