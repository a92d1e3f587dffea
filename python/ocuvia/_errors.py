"""The package's exceptions and the library's status codes."""
import enum


class Status(enum.IntEnum):
    OK = 0
    NO_DATA = -1
    NO_DEVICE = -100
    BAD_ARGUMENT = -200


class OcuviaError(RuntimeError):
    """A library call failed; ``code`` is the library's status code."""

    def __init__(self, call, code):
        self.call = call
        self.code = int(code)
        try:
            meaning = Status(self.code).name.lower().replace("_", " ")
        except ValueError:
            meaning = "failed"
        super().__init__(f"{call} returned {self.code} ({meaning})")


class TrackerNotFound(OcuviaError):
    """No tracker could be opened."""

    def __init__(self):
        super().__init__("dvoOcuviaHidInit", 0)
        self.args = ("no Ocuvia tracker found (is one plugged in, and may this user open it?)",)

    def __str__(self):
        return self.args[0]


class CalibrationError(OcuviaError):
    """Uploading a calibration failed, or what the tracker holds afterwards
    differs from what was sent. ``code`` says which: -(1 + table) when a table
    could not be read back, -(101 + k) when matrix element k differs, -100
    when the RPC differs or no tracker is open."""
