"""Reading the sample files OcuviaViewer records."""
import math
import os
import re
import warnings

import numpy as np

# The viewer's two header lines: the raw tracker's gaze vectors, or the
# screen positions its calibration tables give. A header comes again
# wherever the data type changed during the recording.
_HEADERS = {
    "Framecount, LeftGazeX, LeftGazeY, RightGazeX, RightGazeY, LeftPupilWidth, LeftPupilHeight, RightPupilWidth, "
    "RightPupilHeight": False,
    "Framecount, LeftScreenX, LeftScreenY, RightScreenX, RightScreenY, LeftPupilWidth, LeftPupilHeight, "
    "RightPupilWidth, RightPupilHeight": True,
}
_GAZE = ("leftGazeX", "leftGazeY", "rightGazeX", "rightGazeY")
_SCREEN = ("leftScreenX", "leftScreenY", "rightScreenX", "rightScreenY")
_PUPILS = ("leftPupilWidth", "leftPupilHeight", "rightPupilWidth", "rightPupilHeight")

#: One data line of a viewer sample file: its frame counter, whether it came
#: under the calibrated header, and its values under the sample's own field
#: names. A raw line's screen fields and a calibrated line's gaze fields are
#: NaN.
SAMPLE_FILE_DTYPE = np.dtype([("frameCount", np.uint64), ("calibrated", np.bool_)]
                             + [(name, np.float64) for name in _GAZE + _SCREEN + _PUPILS])


class SampleFileError(ValueError):
    """A sample file that is not as the viewer writes it; names the line."""

    def __init__(self, path, line_number, problem):
        super().__init__(f"{os.fspath(path)}, line {line_number}: {problem}")
        self.path = path
        self.line_number = line_number


# A value as C's "%g" writes it, or "nan", "inf" and "-inf".
_VALUE = re.compile(r"-?(?:\d+(?:\.\d*)?(?:e[+-]\d+)?|inf)|nan")
_FRAME = re.compile(r"\d{1,20}")


def read_sample_file(path):
    """The data lines of a sample file that OcuviaViewer recorded, as an
    array of SAMPLE_FILE_DTYPE in the order of the file.

    The file starts with a header line, raw or calibrated, and has another
    wherever the data type changed while it recorded; each line's
    ``calibrated`` field says which it came under. Raw lines fill the gaze
    fields (the tracker's gaze vectors), calibrated lines the screen fields
    (pixels from the display centre); both fill the pupils. "nan", "inf" and
    "-inf" read as such. The files carry no tracked flags: an eye the
    tracker lost (a blink) reads zeros, its pupil size included, so leave
    out the lines whose pupil width is 0 before any statistic.

    A last line without its line end was cut short (the program ended while
    writing it): it is left out, with a warning. Anything else that is not as
    the viewer writes it raises SampleFileError naming the line.

        samples = ocuvia.read_sample_file("2026-12-13T101500.txt")
        left = samples[samples["calibrated"] & (samples["leftPupilWidth"] > 0)]
        print(left["leftScreenX"].mean())
    """
    with open(path, "rb") as file:
        text = file.read()
    try:
        text = text.decode("ascii")
    except UnicodeDecodeError as error:
        line = text[:error.start].count(b"\n") + 1
        raise SampleFileError(path, line, "not a sample file (bytes that are not text)") from None
    lines = text.split("\n")
    # The text after the last line end: empty, or a line cut short.
    cut = lines.pop()
    if cut:
        warnings.warn(f"{os.fspath(path)}, line {len(lines) + 1}: cut short, left out: {cut!r}", stacklevel=2)
    rows = []
    calibrated = None
    for number, line in enumerate(lines, start=1):
        line = line.rstrip("\r")
        if line in _HEADERS:
            calibrated = _HEADERS[line]
            continue
        if calibrated is None:
            raise SampleFileError(path, number, "data before any header" if line else "no header")
        values = line.split(", ")
        if len(values) != 9:
            raise SampleFileError(path, number, f"{len(values)} values, expected 9")
        if not (_FRAME.fullmatch(values[0]) and int(values[0]) < 1 << 64
                and all(_VALUE.fullmatch(value) for value in values[1:])):
            raise SampleFileError(path, number, f"not a data line: {line!r}")
        frame = int(values[0])
        numbers = [float(value) for value in values[1:]]
        eyes, pupils = numbers[:4], numbers[4:]
        gaze = (math.nan,) * 4 if calibrated else eyes
        screen = eyes if calibrated else (math.nan,) * 4
        rows.append((frame, calibrated, *gaze, *screen, *pupils))
    return np.array(rows, dtype=SAMPLE_FILE_DTYPE)
