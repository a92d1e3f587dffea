"""The viewer's live stream: its samples and events, read by another program
on the same machine while OcuviaViewer holds the tracker."""
import collections
import math
import os
import stat
import time

import numpy as np

from ._frames import FrameAccounting
from ._records import SAMPLE_DTYPE

#: Messages the socket keeps for a reader before the viewer drops the newest:
#: ten seconds at 2000 samples a second, as the viewer's own side.
HIGH_WATER_MARK = 20000

_SAMPLE_TOPIC = b"sample"
_EVENT_PREFIX = b"event."
# What a sample's map carries: every field of the record but the reserved
# bytes. Looked up from the dtype so the two cannot differ.
_SAMPLE_KEYS = tuple(name for name in SAMPLE_DTYPE.names if not name.startswith("reserved"))
_FLOAT_KEYS = frozenset(name for name in _SAMPLE_KEYS if SAMPLE_DTYPE[name].kind == "f")
_NAN = float("nan")
_FLOAT32_MAX = float(np.finfo(np.float32).max)


class StreamError(RuntimeError):
    """The stream cannot be listened to: it is off, or its place is not
    private to this user."""


def _needs(module):
    return ImportError(
        f"ocuvia.Stream needs the Python module {module!r}: install python3-zmq and python3-msgpack "
        "(apt install python3-zmq python3-msgpack); the rest of the package works without them")


def default_endpoint():
    """Where the viewer publishes, by its own rules: OCUVIA_STREAM when set
    ("off": nowhere, then None), else ipc://$XDG_RUNTIME_DIR/ocuvia/stream,
    or ipc:///tmp/ocuvia-UID/stream without a runtime directory. Returns
    ``(endpoint, directory)``, the directory being the one that must be
    private (None when OCUVIA_STREAM names the endpoint)."""
    named = os.environ.get("OCUVIA_STREAM", "")
    if named:
        return (None if named == "off" else named), None
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/") and os.path.isdir(runtime):
        directory = os.path.join(runtime, "ocuvia")
    else:
        directory = f"/tmp/ocuvia-{os.geteuid()}"
    return f"ipc://{directory}/stream", directory


def _check_private(directory):
    """Refuses a directory someone else owns or may enter: whoever could
    would be the one publishing. False when it is missing: the viewer makes
    it when it starts, the reader never does, and connects only once it is
    there and private (ZeroMQ would otherwise connect to whatever socket
    appears at that path later, in a directory anyone may have made)."""
    try:
        info = os.lstat(directory)
    except FileNotFoundError:
        return False
    except OSError as error:
        raise StreamError(f"will not listen in {directory}: {error.strerror}") from None
    if not stat.S_ISDIR(info.st_mode):
        raise StreamError(f"will not listen in {directory}: it is not a directory")
    if info.st_uid != os.geteuid():
        raise StreamError(f"will not listen in {directory}: it belongs to another user")
    if info.st_mode & 0o077:
        raise StreamError(f"will not listen in {directory}: others may enter it (mode {info.st_mode & 0o777:o})")
    return True


class Stream:
    """The samples and events OcuviaViewer publishes while it runs::

        with ocuvia.Stream() as stream:
            while True:
                samples, times = stream.read(times=True, timeout=0.1)
                for event in stream.events():
                    print(event["event"], event["hostTime"])

    ``endpoint`` is where to listen; by default the viewer's own place
    (``default_endpoint()``), which must be a directory only this user can
    enter. The viewer may start before or after the Stream: until it
    publishes, reads return nothing; a directory missing at first is
    checked when a read finds it, and listened to only if private.

    Samples come as ``Tracker.read`` gives them: arrays of SAMPLE_DTYPE,
    oldest first, with the fields the tracker sent (the reserved bytes
    zero), and with ``times`` each sample's host time on
    ``time.monotonic()``'s clock from the viewer's clock model (NaN while it
    has none). The socket holds ten seconds at 2000 samples a second for a
    reader that pauses; beyond that the viewer drops the newest, which
    ``frames_lost`` counts from the gaps in the frame counter, as the
    Tracker's. Messages that are not the viewer's samples or events are
    skipped and counted in ``malformed``.

    Needs python3-zmq and python3-msgpack; without them, making a Stream
    raises ImportError naming them."""

    def __init__(self, endpoint=None):
        try:
            import zmq
        except ImportError:
            raise _needs("zmq") from None
        try:
            import msgpack
        except ImportError:
            raise _needs("msgpack") from None
        self._zmq = zmq
        self._unpackb = msgpack.unpackb
        self._unpack_error = (ValueError, TypeError, msgpack.UnpackException)
        directory = None
        if endpoint is None:
            endpoint, directory = default_endpoint()
            if endpoint is None:
                raise StreamError("the viewer's stream is off (OCUVIA_STREAM=off); name an endpoint to listen to")
            if directory is not None and _check_private(directory):
                directory = None
        self.endpoint = endpoint
        # The viewer's directory, while it is not there yet to be checked.
        self._awaited_directory = directory
        self._context = zmq.Context()
        self._socket = self._context.socket(zmq.SUB)
        try:
            self._socket.setsockopt(zmq.LINGER, 0)
            self._socket.setsockopt(zmq.RCVHWM, HIGH_WATER_MARK)
            # A message far larger than any the viewer sends is not read in.
            self._socket.setsockopt(zmq.MAXMSGSIZE, 1 << 20)
            self._socket.setsockopt(zmq.SUBSCRIBE, _SAMPLE_TOPIC)
            self._socket.setsockopt(zmq.SUBSCRIBE, _EVENT_PREFIX)
            if self._awaited_directory is None:
                self._socket.connect(endpoint)
        except zmq.ZMQError as error:
            self.close()
            raise StreamError(f"cannot listen at {endpoint}: {error}") from None
        self._poller = zmq.Poller()
        self._poller.register(self._socket, zmq.POLLIN)
        # Taken in but not yet handed out. Bounded as the socket is, so a
        # caller that only asks for events holds no more than it would.
        self._samples = collections.deque(maxlen=HIGH_WATER_MARK)
        self._events = collections.deque(maxlen=HIGH_WATER_MARK)
        self._frames = FrameAccounting()
        self.malformed = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops listening; reads afterwards raise StreamError."""
        socket, self._socket = getattr(self, "_socket", None), None
        if socket is not None:
            socket.close(linger=0)
        context, self._context = getattr(self, "_context", None), None
        if context is not None:
            context.term()

    def __del__(self):
        self.close()

    @property
    def frames_lost(self):
        """Frames the tracker sent that no read() returned, counted from gaps
        in the frame counter since the first sample read (the viewer's own
        losses and the stream's alike)."""
        return self._frames.lost

    @property
    def samples_received(self):
        """Samples returned by read() so far."""
        return self._frames.received

    def read(self, times=False, timeout=0.0):
        """Every sample published since the last read, oldest first, as one
        array of SAMPLE_DTYPE (empty when there is none). ``timeout``
        (seconds) waits that long for a first one when none has come; 0
        returns at once. With ``times``, returns ``(samples, times)``, the
        host times as a float64 array."""
        self._take_in(timeout, lambda: bool(self._samples))
        maps = list(self._samples)
        self._samples.clear()
        samples = np.zeros(len(maps), dtype=SAMPLE_DTYPE)
        if maps:
            for key in _SAMPLE_KEYS:
                samples[key] = [m.get(key, 0) for m in maps]
            self._frames.add(samples["frameCount"])
        if not times:
            return samples
        return samples, np.array([m.get("hostTime", _NAN) for m in maps], dtype=np.float64)

    def events(self, timeout=0.0):
        """The events published since the last call, oldest first, each a
        dictionary: "event" (its kind), "hostTime", "frameCount" (the last
        sample's before it, None before the first) and the kind's own
        fields. ``timeout`` waits for a first one as read() does. Samples
        that arrive meanwhile wait for read()."""
        self._take_in(timeout, lambda: bool(self._events))
        events = list(self._events)
        self._events.clear()
        return events

    def _take_in(self, timeout, have):
        if self._socket is None:
            raise StreamError("the stream is closed")
        end = time.monotonic() + timeout
        if not self._connect_once_made(end):
            return
        self._drain()
        if timeout <= 0 or have():
            return
        while not have():
            left = end - time.monotonic()
            if left <= 0 or not self._poller.poll(max(1, math.ceil(left * 1000))):
                return
            self._drain()

    def _connect_once_made(self, end):
        """Connects when the viewer's directory, missing so far, is there and
        private, waiting for it until ``end``; False while it is missing."""
        while self._awaited_directory is not None:
            if _check_private(self._awaited_directory):
                self._socket.connect(self.endpoint)
                self._awaited_directory = None
                break
            left = end - time.monotonic()
            if left <= 0:
                return False
            time.sleep(min(left, 0.1))
        return True

    def _drain(self):
        zmq = self._zmq
        receive = self._socket.recv_multipart
        while True:
            try:
                frames = receive(zmq.NOBLOCK, copy=True)
            except zmq.Again:
                return
            self._keep(frames)

    def _keep(self, frames):
        if len(frames) != 2:
            self.malformed += 1
            return
        topic, body = frames
        try:
            value = self._unpackb(body, raw=False, strict_map_key=False)
        except self._unpack_error:
            self.malformed += 1
            return
        if not isinstance(value, dict):
            self.malformed += 1
            return
        if topic == _SAMPLE_TOPIC:
            if not self._valid_sample(value):
                self.malformed += 1
                return
            self._samples.append(value)
        elif topic.startswith(_EVENT_PREFIX) and isinstance(value.get("event"), str):
            self._events.append(value)
        else:
            self.malformed += 1

    @staticmethod
    def _valid_sample(value):
        # Each field must fit its column: a value numpy would refuse or
        # quietly wrap would spoil the whole read.
        for key in _SAMPLE_KEYS:
            field = value.get(key, 0)
            if key in _FLOAT_KEYS:
                # The viewer sends 32-bit floats: a finite value past their
                # range is no field of its (and numpy would warn at the cast).
                if not isinstance(field, (int, float)) or isinstance(field, bool) or \
                        (math.isfinite(field) and abs(field) > _FLOAT32_MAX):
                    return False
            elif not isinstance(field, int) or isinstance(field, bool) or field < 0 or \
                    field >= 1 << (8 * SAMPLE_DTYPE[key].itemsize):
                return False
        host_time = value.get("hostTime", _NAN)
        if host_time is None:
            value["hostTime"] = _NAN
        elif not isinstance(host_time, (int, float)) or isinstance(host_time, bool):
            return False
        return True
