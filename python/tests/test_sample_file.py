"""ocuvia.read_sample_file on files as OcuviaViewer writes them: raw and
calibrated stretches under their headers, values that are not finite, a
last line cut short, and what is not such a file."""
import math
import os
import subprocess

import numpy as np
import pytest

import ocuvia

RAW = ("Framecount, LeftGazeX, LeftGazeY, RightGazeX, RightGazeY, LeftPupilWidth, LeftPupilHeight, "
       "RightPupilWidth, RightPupilHeight\n")
CALIBRATED = ("Framecount, LeftScreenX, LeftScreenY, RightScreenX, RightScreenY, LeftPupilWidth, "
              "LeftPupilHeight, RightPupilWidth, RightPupilHeight\n")


def written(tmp_path, text, name="samples.txt"):
    path = tmp_path / name
    path.write_bytes(text.encode("ascii") if isinstance(text, str) else text)
    return path


def test_raw_and_calibrated_stretches_under_their_headers(tmp_path):
    path = written(tmp_path, RAW
                   + "7, 0.4375, -1.5, 2, 3, 40, 41, 42, 43\n"
                   + CALIBRATED
                   + "8, -150.5, 80, 1e+06, -2.5e-05, 44, 45, 46, 47\n"
                   + "18446744073709551615, nan, inf, -inf, 0, 0, 0, 0, 0\n"
                   + CALIBRATED + RAW
                   + "20, 1, 2, 3, 4, 5, 6, 7, 8\n")
    samples = ocuvia.read_sample_file(path)
    assert samples.dtype == ocuvia.SAMPLE_FILE_DTYPE
    assert samples["frameCount"].tolist() == [7, 8, 18446744073709551615, 20]
    assert samples["calibrated"].tolist() == [False, True, True, False]
    # Raw lines: gaze vectors, read back exactly; no screen position.
    assert samples[0]["leftGazeX"] == 0.4375 and samples[0]["leftGazeY"] == -1.5
    assert np.isnan(samples[0]["leftScreenX"]) and np.isnan(samples[3]["rightScreenY"])
    assert samples[3]["rightGazeY"] == 4 and samples[3]["rightPupilHeight"] == 8
    # Calibrated lines: screen positions; no gaze vector.
    assert samples[1]["leftScreenX"] == -150.5 and samples[1]["rightScreenX"] == 1e6
    assert samples[1]["rightScreenY"] == -2.5e-05
    assert np.isnan(samples[1]["leftGazeX"])
    assert samples[1]["leftPupilWidth"] == 44
    third = samples[2]
    assert math.isnan(third["leftScreenX"]) and third["leftScreenY"] == math.inf
    assert third["rightScreenX"] == -math.inf


@pytest.mark.parametrize("text, left", [
    (RAW + "1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 1, 2, 3", [1]),
    # Whole as it may look, it has no line end: the number may be cut too.
    (RAW + "1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 1, 2, 3, 4, 5, 6, 7, 8", [1]),
    (RAW + "1, 1, 2, 3, 4, 5, 6, 7, 8\nFramecount, Left", [1]),
    ("Framecount, LeftGa", []),
])
def test_a_last_line_cut_short_is_left_out_and_said(tmp_path, text, left):
    with pytest.warns(UserWarning, match="cut short"):
        samples = ocuvia.read_sample_file(written(tmp_path, text))
    assert samples["frameCount"].tolist() == left


@pytest.mark.parametrize("text, line", [
    ("1, 1, 2, 3, 4, 5, 6, 7, 8\n", 1),
    ("\n" + RAW, 1),
    (RAW + "1, 1, 2, 3, 4, 5, 6, 7\n2, 1, 2, 3, 4, 5, 6, 7, 8\n", 2),
    (RAW + "1, 1, 2, 3, 4, 5, 6, 7, 8\n\n", 3),
    (RAW + "1,1,2,3,4,5,6,7,8\n", 2),
    (RAW + "-1, 1, 2, 3, 4, 5, 6, 7, 8\n", 2),
    (RAW + "18446744073709551616, 1, 2, 3, 4, 5, 6, 7, 8\n", 2),
    (RAW + "1, 1, 2, 3, 4, 5, 6, 7, eight\n", 2),
    (RAW + "1, 1_0, 2, 3, 4, 5, 6, 7, 8\n", 2),
    (RAW.replace("LeftGazeX", "LeftGazeZ") + "1, 1, 2, 3, 4, 5, 6, 7, 8\n", 1),
    (RAW.encode() + b"1, \xff, 2, 3, 4, 5, 6, 7, 8\n", 2),
])
def test_what_the_viewer_never_writes_is_refused_naming_the_line(tmp_path, text, line):
    path = written(tmp_path, text)
    with pytest.raises(ocuvia.SampleFileError, match=f", line {line}: ") as refused:
        ocuvia.read_sample_file(path)
    assert refused.value.line_number == line


def test_an_empty_file_holds_no_samples(tmp_path):
    assert len(ocuvia.read_sample_file(written(tmp_path, ""))) == 0
    assert len(ocuvia.read_sample_file(written(tmp_path, RAW, "header-only.txt"))) == 0


def test_a_file_the_viewers_own_recording_code_wrote(tmp_path):
    """The headers and the number format as the viewer has them: values
    come back as the single-precision values the viewer wrote, to its six
    significant digits."""
    path = tmp_path / "viewer.txt"
    subprocess.run([os.environ["OCUVIA_VIEWER_SAMPLE_FILE"], str(path)], check=True)
    samples = ocuvia.read_sample_file(path)
    assert samples["frameCount"].tolist() == [0, 1, 2, 18446744073709551615]
    assert samples["calibrated"].tolist() == [False, False, False, True]
    raw = samples[:3]
    assert raw["leftGazeX"].tolist() == [0.0, 0.4375, 0.875]
    assert np.all(raw["leftGazeY"] == -198.062)  # six significant digits
    assert np.all(np.isnan(raw["rightGazeX"])) and np.all(raw["rightGazeY"] == 1e-07)
    assert np.all(raw["rightPupilHeight"] == 123457)
    assert np.all(np.isnan(raw["leftScreenX"]))
    last = samples[3]
    assert last["leftScreenX"] == -150.5 and last["leftScreenY"] == math.inf
    assert last["rightScreenX"] == -math.inf and last["rightScreenY"] == 3e38
    assert np.isnan(last["leftGazeX"])
