"""Tests of ocuvia.validation: visual angles, accuracy and precision.

Expected values are worked out by hand in the comments. Unless a case says
otherwise the screen has 1 mm pixels and the eye is 500 mm from the display
centre, so near the centre 1 px is about 1/500 rad.
"""
import math

import numpy as np
import pytest

from ocuvia import validation

NAN = float("nan")
PITCH = 1.0
DIST = 500.0

# Four samples on the corners of a 2 x 2 px square around (0, 0), in order
# around the square: successive distances 2, 2, 2; each corner sqrt(2) from
# the centre.
SQUARE = [(1, 1), (-1, 1), (-1, -1), (1, -1)]

# Angles used below (degrees), with the eye at (0, 0, -500) looking at the
# screen plane and a, b the rays (x, y, -500) to two screen points in mm:
# (0,0)-(3,4): atan(5/500) = atan(0.01)
ATAN_5_500 = 0.5729386976834859
# (1,1)-(0,0): atan(sqrt(2)/500)
CORNER = 0.1620565047585217
# (1,1)-(-1,1): a x b = (500*(1-1), 500*(1+1), 1*1-1*(-1)) = (0, 1000, 2),
# a.b = -1 + 1 + 250000; atan(sqrt(1000004)/250000)
SIDE = 0.22918235411254437
# (1,1)-(-1,-1): a x b = (500*(-2), 500*2, -1+1) = (-1000, 1000, 0),
# a.b = -1 - 1 + 250000; atan(1000*sqrt(2)/249998)
DIAGONAL = 0.32411300951704336
# (500,0)-(505,0), radial off-centre: atan(505/500) - atan(500/500);
# tan(A - B) = (1.01 - 1)/(1 + 1.01*1), so atan(0.01/2.01). Half the centre
# value (cos^2 45 deg): the small-angle 5/500 rad = 0.5730 deg is wrong here.
RADIAL_500 = 0.2850512775838265
# (500,0)-(500,5), tangential off-centre: the eye is 500*sqrt(2) mm from
# (500,0), the 5 mm step is perpendicular to that ray: atan(5/(500*sqrt(2))).
TANGENTIAL_500 = 0.4051355901008905


def approx(value):
    return pytest.approx(value, rel=1e-12, abs=1e-12)


def assert_all_nan(*values):
    assert all(math.isnan(v) for v in values), values


def structured(left, right, left_tracked=None, right_tracked=None):
    """Sample records with the package's field names for both eyes' screen positions."""
    dtype = [("frameCount", "<u8"),
             ("leftScreenX", "<f4"), ("leftScreenY", "<f4"), ("leftTracked", "u1"),
             ("rightScreenX", "<f4"), ("rightScreenY", "<f4"), ("rightTracked", "u1")]
    records = np.zeros(len(left), dtype=dtype)
    records["frameCount"] = np.arange(len(left))
    records["leftScreenX"], records["leftScreenY"] = np.array(left, dtype=float).T
    records["rightScreenX"], records["rightScreenY"] = np.array(right, dtype=float).T
    records["leftTracked"] = 1 if left_tracked is None else left_tracked
    records["rightTracked"] = 1 if right_tracked is None else right_tracked
    return records


# --- geometry ---------------------------------------------------------------

class TestGeometry:
    @pytest.mark.parametrize("offset, pixel_mm, distance, expected", [
        # 3-4-5 triangle at the centre: atan(5/500)
        ((3, 4), 1.0, 500.0, ATAN_5_500),
        ((-3, -4), 1.0, 500.0, ATAN_5_500),
        ((0, 0), 1.0, 500.0, 0.0),
        # 500 px of 1 mm at 500 mm: atan(1) = 45 exactly (small angle would say 57.3)
        ((500, 0), 1.0, 500.0, 45.0),
        # 0.25 mm pixels: (12, 16) px = (3, 4) mm, atan(5/500)
        ((12, 16), 0.25, 500.0, ATAN_5_500),
        # non-square pixels (0.5, 0.25) mm: (40, 80) px = (20, 20) mm,
        # atan(20*sqrt(2)/500) = atan(0.0565685) = 3.2376881 deg
        ((40, 80), (0.5, 0.25), 500.0, 3.2376881462291047),
    ])
    def test_pixels_to_degrees(self, offset, pixel_mm, distance, expected):
        assert validation.pixels_to_degrees(offset, pixel_mm, distance) == approx(expected)

    @pytest.mark.parametrize("p, q, expected", [
        ((0, 0), (3, 4), ATAN_5_500),
        ((3, 4), (0, 0), ATAN_5_500),
        ((1, 1), (-1, 1), SIDE),
        ((1, 1), (-1, -1), DIAGONAL),
        ((500, 0), (505, 0), RADIAL_500),
        ((500, 0), (500, 5), TANGENTIAL_500),
        ((-500, 0), (-500, -5), TANGENTIAL_500),
        ((250, -120), (250, -120), 0.0),
    ])
    def test_angle_between(self, p, q, expected):
        assert validation.angle_between(p, q, PITCH, DIST) == approx(expected)

    def test_arrays_broadcast_and_agree(self):
        offsets = np.array([[3, 4], [500, 0], [0, 0]])
        from_centre = validation.angle_between((0, 0), offsets, PITCH, DIST)
        assert from_centre.shape == (3,)
        assert from_centre == approx([ATAN_5_500, 45.0, 0.0])
        assert validation.pixels_to_degrees(offsets, PITCH, DIST) == approx(from_centre)

    def test_same_pixel_step_is_smaller_off_centre(self):
        step = [validation.angle_between((x, 0), (x + 5, 0), PITCH, DIST) for x in (0, 250, 500)]
        assert step[0] > step[1] > step[2]


# --- accuracy ---------------------------------------------------------------

class TestAccuracy:
    @pytest.mark.parametrize("samples, target, pixel_mm, px, deg, n", [
        # every sample (3, 4) px from the target: 5 px, atan(5/500)
        ([(3, 4), (-3, 4), (3, -4)], (0, 0), 1.0, 5.0, ATAN_5_500, 3),
        # per-sample targets, one at the centre and one at (500, 0), 5 px off each:
        # px (5 + 5)/2 = 5; deg (0.5729387 + 0.2850513)/2 = 0.4289950
        ([(3, 4), (505, 0)], [(0, 0), (500, 0)], 1.0, 5.0, 0.4289949876336562, 2),
        # square around the target: each corner sqrt(2) px, atan(sqrt(2)/500)
        (SQUARE, (0, 0), 1.0, math.sqrt(2), CORNER, 4),
        # gaze exactly on an off-centre target: zero offset
        ([(120, -80), (120, -80)], (120, -80), 1.0, 0.0, 0.0, 2),
        # one sample is enough
        ([(500, 5)], (500, 0), 1.0, 5.0, TANGENTIAL_500, 1),
        # 0.5 mm pixels: target (1000, 0) px = (500, 0) mm, sample 10 px = 5 mm below it
        ([(1000, 10)], (1000, 0), 0.5, 10.0, TANGENTIAL_500, 1),
        # pitch (0.25, 0.5): (12, 8) px = (3, 4) mm from the centre target
        ([(12, 8)], (0, 0), (0.25, 0.5), math.hypot(12, 8), ATAN_5_500, 1),
        # N == 2 with a (2,) target: one target for both samples
        ([(3, 4), (0, 0)], (0, 0), 1.0, 2.5, ATAN_5_500 / 2, 2),
    ])
    def test_offsets(self, samples, target, pixel_mm, px, deg, n):
        result = validation.accuracy(samples, target, pixel_mm, DIST)
        assert result.px == approx(px)
        assert result.deg == approx(deg)
        assert result.n_valid == n

    @pytest.mark.parametrize("samples, target, n", [
        # lost tracking: any non-finite coordinate drops the sample
        ([(3, 4), (NAN, NAN), (NAN, 0), (0, np.inf), (-3, -4)], (0, 0), 2),
        # a per-sample target that is not finite drops its sample
        ([(3, 4), (100, 100), (-3, -4)], [(0, 0), (NAN, NAN), (0, 0)], 2),
    ])
    def test_excludes_non_finite(self, samples, target, n):
        result = validation.accuracy(samples, target, PITCH, DIST)
        assert (result.px, result.deg, result.n_valid) == (approx(5.0), approx(ATAN_5_500), n)

    @pytest.mark.parametrize("samples", [[(NAN, NAN), (NAN, 1)], np.empty((0, 2)), []])
    def test_no_valid_sample_is_nan(self, samples):
        result = validation.accuracy(samples, (0, 0), PITCH, DIST)
        assert_all_nan(result.px, result.deg)
        assert result.n_valid == 0


# --- precision --------------------------------------------------------------

class TestPrecision:
    @pytest.mark.parametrize("samples, pixel_mm, rms_px, rms_deg, std_px, std_deg", [
        # in order round the square: steps 2, 2, 2 -> RMS 2; each step SIDE.
        # Centroid (0, 0): var_x = var_y = (1+1+1+1)/4 = 1 -> std sqrt(2);
        # every corner CORNER degrees from the centroid.
        (SQUARE, 1.0, 2.0, SIDE, math.sqrt(2), CORNER),
        # pitch (0.5, 0.25): (2, 4) px = (1, 1) mm, so the degrees are the square's;
        # pixel steps 4, 8, 4 -> sqrt((16 + 64 + 16)/3) = sqrt(32); var_x = 4, var_y = 16 -> sqrt(20)
        ([(2, 4), (-2, 4), (-2, -4), (2, -4)], (0.5, 0.25), math.sqrt(32), SIDE, math.sqrt(20), CORNER),
        # same corners crosswise: steps 2*sqrt(2), 2, 2*sqrt(2) -> sqrt((8+4+8)/3) = sqrt(20/3);
        # degrees sqrt((2*DIAGONAL^2 + SIDE^2)/3). The spread does not depend on order.
        ([(1, 1), (-1, -1), (1, -1), (-1, 1)], 1.0, math.sqrt(20 / 3), 0.2958733047060052,
         math.sqrt(2), CORNER),
        # two samples 5 px apart: RMS 5. Population variances: var_x = 1.5^2 = 2.25,
        # var_y = 2^2 = 4 -> sqrt(6.25) = 2.5 (N - 1 would give sqrt(12.5));
        # degrees to the centroid (1.5, 2): from (0, 0) atan(2.5/500) = 0.2864765;
        # from (3, 4) a x b = (500*(2-4), 500*(3-1.5), 3*2-4*1.5) = (-1000, 750, 0),
        # |a x b| = 1250, a.b = 4.5 + 8 + 250000: atan(1250/250012.5) = 0.2864622;
        # std sqrt((0.2864765^2 + 0.2864622^2)/2) = 0.2864693
        ([(0, 0), (3, 4)], 1.0, 5.0, ATAN_5_500, 2.5, 0.2864693489312572),
        # the same in mm with pitch (0.5, 0.25): (6, 16) px = (3, 4) mm. Pixels: step
        # hypot(6, 16) = sqrt(292); var_x = 3^2 = 9, var_y = 8^2 = 64 -> sqrt(73)
        ([(0, 0), (6, 16)], (0.5, 0.25), math.sqrt(292), ATAN_5_500, math.sqrt(73), 0.2864693489312572),
        # a steady eye: no noise at all
        ([(200, -50)] * 3, 1.0, 0.0, 0.0, 0.0, 0.0),
    ])
    def test_figures(self, samples, pixel_mm, rms_px, rms_deg, std_px, std_deg):
        result = validation.precision(samples, pixel_mm, DIST)
        assert result.rms_px == approx(rms_px)
        assert result.rms_deg == approx(rms_deg)
        assert result.std_px == approx(std_px)
        assert result.std_deg == approx(std_deg)
        assert result.n_valid == len(samples)

    def test_lost_samples_are_dropped_and_the_gap_bridged(self):
        # the square with tracking lost before, inside and after: the same figures
        samples = [(NAN, NAN), (1, 1), (-1, 1), (NAN, 3), (np.inf, -np.inf), (-1, -1), (1, -1)]
        result = validation.precision(samples, PITCH, DIST)
        assert result == (approx(2.0), approx(SIDE), approx(math.sqrt(2)), approx(CORNER), 4)

    @pytest.mark.parametrize("samples, n", [
        ([(3, 4)], 1),
        ([(3, 4), (NAN, NAN)], 1),
        ([], 0),
    ])
    def test_fewer_than_two_valid_is_nan(self, samples, n):
        result = validation.precision(samples, PITCH, DIST)
        assert_all_nan(result.rms_px, result.rms_deg, result.std_px, result.std_deg)
        assert result.n_valid == n


# --- structured sample records ---------------------------------------------

class TestStructuredSamples:
    # left eye 5 px off the target, right eye on the square around it
    LEFT = [(3, 4), (-3, -4), (3, 4), (-3, -4)]

    @pytest.mark.parametrize("eye, acc_px, acc_deg, rms_px, std_px", [
        # left: every sample 5 px off; steps (6,8) of 10 px -> RMS 10; centroid (0,0), std 5
        ("left", 5.0, ATAN_5_500, 10.0, 5.0),
        ("right", math.sqrt(2), CORNER, 2.0, math.sqrt(2)),
    ])
    def test_eye_selects_fields(self, eye, acc_px, acc_deg, rms_px, std_px):
        records = structured(self.LEFT, SQUARE)
        acc = validation.accuracy(records, (0, 0), PITCH, DIST, eye=eye)
        prec = validation.precision(records, PITCH, DIST, eye=eye)
        assert (acc.px, acc.deg, acc.n_valid) == (approx(acc_px), approx(acc_deg), 4)
        assert (prec.rms_px, prec.std_px) == (approx(rms_px), approx(std_px))

    def test_untracked_samples_are_dropped(self):
        # the untracked left sample reads (300, 300); counted, it would pull the mean far off
        records = structured([(3, 4), (300, 300), (-3, -4)], [(0, 0)] * 3, left_tracked=[1, 0, 1])
        acc = validation.accuracy(records, (0, 0), PITCH, DIST, eye="left")
        assert (acc.px, acc.n_valid) == (approx(5.0), 2)
        # the right eye is tracked throughout
        assert validation.accuracy(records, (0, 0), PITCH, DIST, eye="right").n_valid == 3

    def test_without_tracked_field_finite_samples_count(self):
        records = structured([(3, 4), (NAN, 0)], [(0, 0)] * 2)
        plain = records[["leftScreenX", "leftScreenY"]]
        acc = validation.accuracy(plain, (0, 0), PITCH, DIST)
        assert (acc.px, acc.n_valid) == (approx(5.0), 1)


# --- validate ---------------------------------------------------------------

class TestValidate:
    TARGETS = [(0, 0), (500, 0), (-300, 200)]

    def test_per_target_and_overall(self):
        groups = [
            SQUARE,                      # 4 valid: accuracy sqrt(2), RMS 2, std sqrt(2)
            [(505, 0), (NAN, NAN)],      # 1 valid: accuracy 5 px / RADIAL_500, no precision
            np.empty((0, 2)),            # nothing recorded
        ]
        result = validation.validate(groups, self.TARGETS, PITCH, DIST)
        np.testing.assert_array_equal(result.targets, self.TARGETS)
        np.testing.assert_array_equal(result.n_samples, [4, 2, 0])
        np.testing.assert_array_equal(result.n_valid, [4, 1, 0])
        np.testing.assert_allclose(result.accuracy_px, [math.sqrt(2), 5.0, NAN], rtol=1e-12)
        np.testing.assert_allclose(result.accuracy_deg, [CORNER, RADIAL_500, NAN], rtol=1e-12)
        np.testing.assert_allclose(result.precision_rms_px, [2.0, NAN, NAN], rtol=1e-12)
        np.testing.assert_allclose(result.precision_rms_deg, [SIDE, NAN, NAN], rtol=1e-12)
        np.testing.assert_allclose(result.precision_std_px, [math.sqrt(2), NAN, NAN], rtol=1e-12)
        np.testing.assert_allclose(result.precision_std_deg, [CORNER, NAN, NAN], rtol=1e-12)
        # overall: unweighted mean over the targets that have the figure
        # accuracy (sqrt(2) + 5)/2 = 3.2071068 px, (0.1620565 + 0.2850513)/2 = 0.2235539 deg;
        # precision from the first target alone
        assert result.overall == (approx(3.2071067811865475), approx(0.22355389117117408),
                                  approx(2.0), approx(SIDE), approx(math.sqrt(2)), approx(CORNER),
                                  5)

    def test_overall_weighs_targets_equally(self):
        # 1 sample 5 px off and 3 samples on target: mean of targets 2.5, not 5/4
        result = validation.validate([[(3, 4)], [(500, 0)] * 3], [(0, 0), (500, 0)], PITCH, DIST)
        assert result.overall.accuracy_px == approx(2.5)

    def test_no_valid_sample_anywhere_gives_nan_overall(self):
        result = validation.validate([[(NAN, NAN)], []], [(0, 0), (1, 1)], PITCH, DIST)
        assert_all_nan(*result.overall[:6])
        assert result.overall.n_valid == 0

    @pytest.mark.parametrize("eye", validation.EYES)
    def test_structured_groups_match_single_set_functions(self, eye):
        groups = [structured(TestStructuredSamples.LEFT, SQUARE),
                  structured([(505, 0), (498, 3)], [(500, 5), (500, 5)], right_tracked=[1, 0])]
        targets = [(0, 0), (500, 0)]
        result = validation.validate(groups, targets, (0.25, 0.3), 650, eye=eye)
        for i, (group, target) in enumerate(zip(groups, targets)):
            acc = validation.accuracy(group, target, (0.25, 0.3), 650, eye=eye)
            prec = validation.precision(group, (0.25, 0.3), 650, eye=eye)
            assert result.n_valid[i] == acc.n_valid == prec.n_valid
            assert result.accuracy_deg[i] == approx(acc.deg)
            np.testing.assert_equal(result.precision_rms_deg[i], prec.rms_deg)
            np.testing.assert_equal(result.precision_std_deg[i], prec.std_deg)


# --- bad input --------------------------------------------------------------

GOOD = [(1, 2), (3, 4)]


@pytest.mark.parametrize("call, message", [
    # pixel pitch and viewing distance
    (lambda: validation.pixels_to_degrees((3, 4), 0, DIST), "pixel_mm must be positive"),
    (lambda: validation.pixels_to_degrees((3, 4), (0.25, -0.25), DIST), "pixel_mm must be positive"),
    (lambda: validation.pixels_to_degrees((3, 4), NAN, DIST), "pixel_mm must be positive"),
    (lambda: validation.pixels_to_degrees((3, 4), (0.2, 0.2, 0.2), DIST), r"pair, got shape \(3,\)"),
    (lambda: validation.pixels_to_degrees((3, 4), "fine", DIST), "pixel_mm must be a number"),
    (lambda: validation.angle_between((0, 0), (3, 4), PITCH, 0), "distance_mm must be positive"),
    (lambda: validation.angle_between((0, 0), (3, 4), PITCH, np.inf), "distance_mm must be positive"),
    (lambda: validation.accuracy(GOOD, (0, 0), PITCH, [500, 600]), "single number"),
    # geometry points
    (lambda: validation.pixels_to_degrees(5, PITCH, DIST), "last axis"),
    (lambda: validation.pixels_to_degrees((1, 2, 3), PITCH, DIST), "last axis"),
    (lambda: validation.angle_between([(0, 0)] * 3, [(1, 1)] * 2, PITCH, DIST), "broadcast"),
    # samples
    (lambda: validation.accuracy([(1, 2, 3)], (0, 0), PITCH, DIST), r"shape \(N, 2\), got \(1, 3\)"),
    (lambda: validation.accuracy((3, 4), (0, 0), PITCH, DIST), r"shape \(N, 2\), got \(2,\)"),
    (lambda: validation.precision(np.zeros((2, 2, 1)), PITCH, DIST), r"shape \(N, 2\)"),
    (lambda: validation.precision([(1, 2), (3,)], PITCH, DIST), r"\(N, 2\) array"),
    (lambda: validation.precision(GOOD, PITCH, DIST, eye="both"), "eye must be 'left' or 'right'"),
    (lambda: validation.precision(structured(GOOD, GOOD)[["leftScreenX", "leftScreenY"]],
                                  PITCH, DIST, eye="right"), "no field rightScreenX, rightScreenY"),
    (lambda: validation.precision(structured(GOOD, GOOD).reshape(1, 2), PITCH, DIST), "must be 1-D"),
    # targets
    (lambda: validation.accuracy(GOOD, (0, 0, 0), PITCH, DIST), r"got \(3,\)"),
    (lambda: validation.accuracy(GOOD, [(0, 0)] * 3, PITCH, DIST), r"\(2, 2\); got \(3, 2\)"),
    (lambda: validation.validate([GOOD], [(0, 0, 0)], PITCH, DIST), r"shape \(T, 2\)"),
    (lambda: validation.validate([GOOD], (0, 0), PITCH, DIST), r"shape \(T, 2\)"),
    (lambda: validation.validate([GOOD], [(NAN, 0)], PITCH, DIST), "targets must be finite"),
    (lambda: validation.validate([GOOD, GOOD], [(0, 0)], PITCH, DIST), "2 sample arrays for 1 targets"),
    (lambda: validation.validate([GOOD, [(1, 2, 3)]], [(0, 0), (1, 1)], PITCH, DIST),
     r"samples of target 1 must have shape \(N, 2\)"),
])
def test_bad_input_raises_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()
