"""ocuvia.Tracker against the scripted virtual tracker: opening, settings,
samples as the C library decodes them, frames lost, calibration, the camera."""
import ctypes
import os
import random
import subprocess
import sys
import time

import numpy as np
import pytest

import ocuvia
from ocuvia import Model, OcuviaError, Parameter, ResultsType
from ocuvia._records import T_RESULTS_STRUCT, targ_struct, targ_struct_2eye


def samples_read_by_c(count):
    """What dvoOcuviaGetResult hands out, one call a sample, as raw bytes."""
    library = ocuvia.library()
    record = T_RESULTS_STRUCT()
    taken = []
    while library.dvoOcuviaGetResult(ctypes.addressof(record)) >= 0:
        taken.append(bytes(record))
    assert len(taken) == count
    return b"".join(taken)


def test_no_tracker_raises_tracker_not_found(bus):
    with pytest.raises(ocuvia.TrackerNotFound, match="no Ocuvia tracker found"):
        ocuvia.Tracker()


@pytest.mark.parametrize("model", [Model.HALO, Model.PRISM, Model.VISTA])
def test_opens_with_its_identity_and_closes_on_exit(bus, model):
    bus.add_tracker(model, firmware=0x6610)
    with ocuvia.Tracker() as tracker:
        assert tracker.model == model
        assert tracker.firmware_version == 0x6610
        assert tracker.firmware_build == "Dec  1 2026 09:30:00"
        assert tracker.serial_number == "OCV-SIM-0001"
        assert tracker.results_type == ResultsType.RAW
    assert tracker.model == Model.NONE
    with pytest.raises(OcuviaError) as closed:
        tracker.read()
    assert closed.value.code == -100


@pytest.mark.parametrize("parameter, attribute, value", [
    (Parameter.IPD, "ipd", 33), (Parameter.SCROLL, "scroll", 200), (Parameter.SRG, "srg", 12)])
def test_parameters_round_trip(bus, parameter, attribute, value):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        setattr(tracker, attribute, value)
        assert bus.param(int(parameter)) == value
        assert getattr(tracker, attribute) == value
        assert tracker.get_parameter(parameter) == value


@pytest.mark.parametrize("eyes, bits", [((True, True), 3), ((True, False), 1), ((False, True), 2),
                                        ((False, False), 0)])
def test_tracking_eyes_round_trip(bus, eyes, bits):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        tracker.tracking = eyes
        assert bus.param(0) == bits
        assert tracker.tracking == eyes


def test_a_query_without_a_reply_raises_with_the_code(bus):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        bus.set_fault(b"silent", 1)
        with pytest.raises(OcuviaError) as failed:
            tracker.ipd
        assert failed.value.code < 0 and "dvoOcuviaGetParam" in str(failed.value)


@pytest.mark.parametrize("kind, report_id", [(ResultsType.RAW, 200), (ResultsType.CALIBRATED, 201)])
def test_samples_equal_what_the_c_library_returns_for_the_same_reports(bus, kind, report_id):
    def subject_reports():
        bus.add_tracker(buffer=1000)
        tracker = ocuvia.Tracker()
        tracker.results_type = kind
        assert bus.results_type() == int(kind)
        bus.send_from_subject(300, 250.0)
        return tracker

    tracker = subject_reports()
    samples = tracker.read()
    assert samples.dtype == ocuvia.SAMPLE_DTYPE
    assert len(samples) == 300
    assert set(samples["reportId"]) == {report_id}
    assert np.all(np.diff(samples["frameCount"].astype(np.int64)) == 1)
    assert tracker.read().size == 0

    # A fresh tracker's subject sends the very same reports again.
    bus.reset()
    subject_reports()
    assert samples.tobytes() == samples_read_by_c(300)


def test_vista_gives_two_samples_a_report(bus):
    bus.add_tracker(Model.VISTA)
    with ocuvia.Tracker() as tracker:
        bus.send_raw(5)
        samples = tracker.read()
    assert list(samples["frameCount"]) == [10, 11]
    assert list(samples["leftPupilX"]) == [200.0, 440.0]
    assert list(samples["leftGazeX"]) == [2.0, 3.0]


FRAME_CASES = [
    # model, raw report frame counters sent, frames lost
    ("in order", Model.HALO, [0, 1, 2, 3], 0),
    ("a gap", Model.HALO, [0, 1, 4, 5], 2),
    ("Vista pairs", Model.VISTA, [0, 1, 2], 0),
    ("Vista with a lost report", Model.VISTA, [0, 1, 3], 2),
]


@pytest.mark.parametrize("model, frames, lost", [case[1:] for case in FRAME_CASES],
                         ids=[case[0] for case in FRAME_CASES])
def test_frames_lost_by_counter_gaps(bus, model, frames, lost):
    bus.add_tracker(model)
    with ocuvia.Tracker() as tracker:
        for frame in frames:
            bus.send_raw(frame)
            tracker.read()
        assert tracker.frames_lost == lost


def test_frames_the_full_buffer_dropped_are_counted_once_reading_goes_on(bus):
    bus.add_tracker()  # hidraw's 64 reports
    # Without the intake thread, which might take some in between the sends.
    with ocuvia.Tracker(intake="caller") as tracker:
        for frame in range(100):
            bus.send_raw(frame)
        assert len(tracker.read()) == 64
        bus.send_raw(100)
        assert list(tracker.read()["frameCount"]) == [100]
        assert bus.dropped_reports() == 36
        assert tracker.frames_lost == 36


def test_a_stream_read_every_20_ms_loses_nothing_and_a_paused_reader_is_told_what_was_dropped(bus):
    bus.add_tracker()
    # The pause below outlasts the HID buffer only without the intake thread.
    with ocuvia.Tracker(intake="caller") as tracker:
        bus.start_stream(2000.0)
        frames = []
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            time.sleep(0.02)
            frames.append(tracker.read()["frameCount"])
        frames = np.concatenate(frames).astype(np.int64)
        assert len(frames) > 3000
        assert np.all(np.diff(frames) == 1)
        assert tracker.frames_lost == 0 == bus.dropped_reports()

        time.sleep(0.2)  # 400 reports fall due; the buffer keeps 64
        tracker.read()
        time.sleep(0.02)
        tracker.read()
        bus.stop_stream()
        tracker.read()
        assert bus.dropped_reports() > 300
        assert tracker.frames_lost == bus.dropped_reports()


PAUSED_READERS = [
    # intake, pause between reads (s), whether frames are lost: the thread's
    # queue of 1000 outlasts 800 reports, the HID buffer's 64 not 200.
    ("thread", 0.4, False),
    ("caller", 0.1, True),
]


@pytest.mark.parametrize("intake, pause, loses", PAUSED_READERS)
def test_a_reader_pausing_at_2000_reports_a_second(bus, monkeypatch, intake, pause, loses):
    monkeypatch.delenv("OCUVIA_INTAKE", raising=False)
    bus.add_tracker()
    with ocuvia.Tracker(intake=intake) as tracker:
        assert tracker.intake == intake
        bus.start_stream(2000.0)
        frames = []
        end = time.monotonic() + 2.5
        while time.monotonic() < end:
            time.sleep(pause)
            frames.append(tracker.read()["frameCount"])
        bus.stop_stream()
        frames.append(tracker.read()["frameCount"])
    frames = np.concatenate(frames).astype(np.int64)
    assert np.all(np.diff(frames) >= 1)
    # Every report the stream made was read or dropped by the full buffer;
    # the drops after the last read show in no counter gap.
    assert len(frames) + bus.dropped_reports() == bus.reports_streamed() > 4000
    assert (tracker.frames_lost > 0) == loses == (bus.dropped_reports() > 0)


def reports_read_after_paused_bursts(bus, tracker):
    """Reports read after eight bursts of 16 sent 40 ms apart: all 128 with
    an intake thread (which has four bursts' time to take each in), the HID
    buffer's 64 without."""
    for burst in range(8):
        for frame in range(burst * 16, burst * 16 + 16):
            bus.send_raw(frame)
        time.sleep(0.04)
    return len(tracker.read())


INTAKES = [
    # Tracker's intake argument (None: the default), OCUVIA_INTAKE, the intake got
    (None, None, "thread"),
    ("thread", None, "thread"),
    ("caller", None, "caller"),
    (None, "caller", "caller"),
    ("thread", "caller", "caller"),
    ("caller", "thread", "caller"),
]


@pytest.mark.parametrize("asked, environment, got", INTAKES,
                         ids=[f"{asked or 'default'}, OCUVIA_INTAKE={environment or ''}"
                              for asked, environment, _ in INTAKES])
def test_the_intake_a_tracker_got_is_how_its_reports_are_taken_in_after_every_open(bus, monkeypatch, asked,
                                                                                   environment, got):
    if environment is None:
        monkeypatch.delenv("OCUVIA_INTAKE", raising=False)
    else:
        monkeypatch.setenv("OCUVIA_INTAKE", environment)
    expected = 128 if got == "thread" else 64
    bus.add_tracker()
    with ocuvia.Tracker(**({} if asked is None else {"intake": asked})) as tracker:
        assert tracker.intake == got
        assert reports_read_after_paused_bursts(bus, tracker) == expected
        tracker.open()
        assert tracker.intake == got
        assert reports_read_after_paused_bursts(bus, tracker) == expected
        # A tracker lost ends the thread; the one plugged in is opened anew.
        bus.unplug()
        tracker.read()
        bus.add_tracker()
        tracker.open()
        assert tracker.intake == got
        assert reports_read_after_paused_bursts(bus, tracker) == expected


@pytest.mark.parametrize("intake", ["Thread", "callers", "", None, 1, ("thread",)])
def test_an_unknown_intake_is_refused_before_the_tracker_is_opened(bus, intake):
    bus.add_tracker()
    with pytest.raises(ValueError, match="'thread' or 'caller'"):
        ocuvia.Tracker(intake=intake)
    assert ocuvia.library().dvoOcuviaSetIntakeThread(1) == ocuvia.Status.NO_DEVICE


@pytest.mark.parametrize("first_frame_after, lost", [(0, 0), (3, 3)])
def test_a_counter_that_restarts_after_a_reconnect(bus, first_frame_after, lost):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        for frame in range(10):
            bus.send_raw(frame)
        tracker.read()
        bus.unplug()
        assert tracker.read().size == 0
        bus.add_tracker()
        tracker.open()
        for frame in range(first_frame_after, first_frame_after + 5):
            bus.send_raw(frame)
        assert len(tracker.read()) == 5
        assert tracker.frames_lost == lost
        assert tracker.samples_received == 15


def test_record_returns_everything_read(bus):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        bus.start_stream(500.0)
        samples = tracker.record(0.5, poll_interval=0.01)
        bus.stop_stream()
    assert 200 <= len(samples) <= 300
    assert np.all(np.diff(samples["frameCount"].astype(np.int64)) == 1)
    with pytest.raises(ValueError):
        tracker.record(-1)


def test_read_with_times_gives_each_sample_its_report_time(bus):
    """A scripted stream's report k falls due at its start + (k + 1) / rate;
    the start lies between the times taken around start_stream."""
    bus.add_tracker()
    rate = 1000.0
    rng = random.Random(3)
    with ocuvia.Tracker() as tracker:
        assert not tracker.clock.ready and np.isnan(tracker.report_rate)
        before = time.monotonic()
        bus.start_stream(rate)
        after = time.monotonic()
        reads = []
        while time.monotonic() < after + 2.5:
            time.sleep(rng.uniform(0.005, 0.025))
            samples, times = tracker.read(times=True)
            assert times.dtype == np.float64 and times.shape == samples.shape
            reads.append((samples["frameCount"].astype(np.int64), times))
        clock = tracker.clock
        report_rate = tracker.report_rate
        bus.stop_stream()
    assert abs(report_rate - rate) < 0.05
    assert np.isnan(reads[0][1]).all()
    assert clock.ready and clock.reads >= 16 and clock.restarts == 0
    assert abs(clock.rate - rate) < 0.05 and clock.uncertainty < 100e-6
    frames = np.concatenate([f for f, _ in reads[len(reads) // 2:]])
    times = np.concatenate([t for _, t in reads[len(reads) // 2:]])
    due = (frames + 1) / rate
    assert np.all(times >= before + due - 0.25e-3) and np.all(times <= after + due + 0.25e-3)


def test_record_with_times_gives_the_first_reads_times_too(bus):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        before = time.monotonic()
        bus.start_stream(500.0)
        after = time.monotonic()
        samples, times = tracker.record(2.0, poll_interval=0.01, times=True)
        bus.stop_stream()
    assert len(times) == len(samples) > 800
    assert not np.isnan(times).any()
    # Report k fell due at the stream's start + (k + 1) / 500; at 500 a
    # second the model is within 0.5 ms from early on.
    due = (samples["frameCount"].astype(np.int64) + 1) / 500.0
    assert np.all(times >= before + due - 0.5e-3) and np.all(times <= after + due + 0.5e-3)


def test_a_counter_going_back_within_a_read_times_only_the_samples_before(bus):
    bus.add_tracker()
    rng = random.Random(5)
    with ocuvia.Tracker() as tracker:
        bus.start_stream(1000.0)
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            time.sleep(rng.uniform(0.005, 0.025))
            tracker.read()
        assert tracker.clock.ready
        time.sleep(0.01)
        bus.stop_stream()
        for frame in range(5):
            bus.send_raw(frame)
        samples, times = tracker.read(times=True)
        counters = samples["frameCount"]
        assert counters[-1] == 4 and counters[0] > 4
        # The tracker that went away timed its own samples; the one that
        # started again has no line yet.
        again = np.flatnonzero(counters[1:] < counters[:-1])[-1] + 1
        assert not np.isnan(times[:again]).any() and np.isnan(times[again:]).all()
        assert tracker.clock.restarts == 1 and not tracker.clock.ready
        # Opened again: a tracker's model starts with it.
        tracker.open()
        assert tracker.clock.restarts == 0 and tracker.clock.reads == 0


def nine_targets():
    targets = np.array([(x, y) for y in (-300, 0, 300) for x in (-300, 0, 300)], dtype=float)
    # Gaze vectors a plausible eye gives for them: a little rotated and scaled.
    gaze = np.column_stack((targets[:, 0] * 0.021 + targets[:, 1] * 0.002 + 1.5,
                            targets[:, 1] * 0.019 - targets[:, 0] * 0.001 - 0.7))
    return targets, gaze


def test_fits_equal_the_c_calls(bus):
    bus.add_tracker()
    library = ocuvia.library()
    targets, gaze = nine_targets()
    with ocuvia.Tracker() as tracker:
        matrix, residual = tracker.calibrate_single(targets, gaze, rpc=138.76, viewing_distance=500.0)

        points = (targ_struct * 9)(*[targ_struct(t[0], t[1], g[0], g[1]) for t, g in zip(targets, gaze)])
        expected = (ctypes.c_double * 16)(*np.eye(4).reshape(-1))
        expected_residual = library.dvoOcuviaCalibrateSingle(9, points, expected, 138.76, 500.0)
        assert residual == expected_residual
        assert matrix.reshape(-1).tolist() == list(expected)

        left_gaze, right_gaze = gaze, gaze * 1.05
        left, right, left_error, right_error = tracker.calibrate_dual(targets, left_gaze, right_gaze)
        points2 = (targ_struct_2eye * 9)(*[targ_struct_2eye(t[0], t[1], r[0], r[1], g[0], g[1])
                                          for t, g, r in zip(targets, left_gaze, right_gaze)])
        c_left = (ctypes.c_double * 16)(*np.eye(4).reshape(-1))
        c_right = (ctypes.c_double * 16)(*np.eye(4).reshape(-1))
        errors = (ctypes.c_int32(), ctypes.c_int32())
        assert library.dvoOcuviaCalibrateDual(9, points2, c_left, c_right, 138.76, 500.0,
                                              ctypes.byref(errors[0]), ctypes.byref(errors[1])) == 0
        assert left.reshape(-1).tolist() == list(c_left)
        assert right.reshape(-1).tolist() == list(c_right)
        assert (left_error, right_error) == (errors[0].value, errors[1].value)


class _GoneReader:
    """Standard output into a pipe whose reader has gone."""

    def write(self, text):
        raise BrokenPipeError(32, "Broken pipe")

    def flush(self):
        raise BrokenPipeError(32, "Broken pipe")


@pytest.mark.parametrize("call", ["open", "fit one eye", "fit both eyes", "a tracker that will not open",
                                  "a fit that raises", "standard output's reader gone"])
def test_what_the_library_prints_goes_to_standard_error(bus, capfd, monkeypatch, call):
    """A script's standard output is its data: the library's listing and
    matrices go to standard error, and standard output is back after the
    call, however it ends; a standard output that cannot be flushed keeps no
    call from running."""
    bus.add_tracker()
    if call == "a tracker that will not open":
        bus.set_fault(b"openFails", 1)
    targets, gaze = nine_targets()
    libc = ctypes.CDLL(None)
    libc.fflush.argtypes = [ctypes.c_void_p]
    print("before", flush=True)
    if call == "a tracker that will not open":
        with pytest.raises(ocuvia.TrackerNotFound):
            ocuvia.Tracker()
    elif call == "standard output's reader gone":
        with monkeypatch.context() as patched:
            patched.setattr(sys, "stdout", _GoneReader())
            tracker = ocuvia.Tracker()
        tracker.close()
    else:
        with ocuvia.Tracker() as tracker:
            if call == "fit one eye":
                tracker.calibrate_single(targets, gaze)
            elif call == "fit both eyes":
                tracker.calibrate_dual(targets, gaze, gaze * 1.05)
            elif call == "a fit that raises":
                with pytest.raises(ValueError):
                    tracker.calibrate_single(targets, gaze, rpc="no number")
    print("after", flush=True)
    libc.fflush(None)
    out, err = capfd.readouterr()
    assert out == "before\nafter\n"
    expected = {"fit one eye": "Final Calibration Matrix:", "fit both eyes": "Final Calibration Matrix:",
                "a tracker that will not open": "Ocuvia not found"}.get(call, "Device Found")
    assert expected in err


@pytest.mark.parametrize("arguments", [
    (np.zeros((17, 2)), np.zeros((17, 2))),
    (np.zeros((9, 3)), np.zeros((9, 2))),
    (np.zeros((9, 2)), np.zeros((8, 2))),
])
def test_fits_refuse_bad_shapes(bus, arguments):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        with pytest.raises(ValueError):
            tracker.calibrate_single(*arguments)


def test_upload_and_read_back_a_calibration(bus):
    bus.add_tracker()
    matrix = np.arange(1, 17, dtype=float).reshape(4, 4) / 7.0
    with ocuvia.Tracker() as tracker:
        tracker.upload_calibration(ocuvia.Eye.RIGHT, matrix, rpc=138.76)
        read, rpc = tracker.read_calibration(ocuvia.Eye.RIGHT)
    assert np.array_equal(read, matrix.astype(np.float32).astype(np.float64))
    assert rpc == 138.0


@pytest.mark.parametrize("eye, meant", [("left", ocuvia.Eye.LEFT), ("RIGHT", ocuvia.Eye.RIGHT),
                                        (ocuvia.Eye.LEFT, ocuvia.Eye.LEFT), (1, ocuvia.Eye.RIGHT),
                                        ("middle", None), ("l", None), (2, None)])
def test_an_eye_by_name_or_member(bus, eye, meant):
    bus.add_tracker()
    matrix = np.arange(1, 17, dtype=float).reshape(4, 4) / 3.0
    with ocuvia.Tracker() as tracker:
        if meant is None:
            with pytest.raises(ValueError, match="not a valid Eye"):
                tracker.upload_calibration(eye, matrix)
            return
        tracker.upload_calibration(eye, matrix)
        read, _ = tracker.read_calibration(meant.name.lower())
        other, _ = tracker.read_calibration(1 - meant)
    assert np.array_equal(read, matrix.astype(np.float32).astype(np.float64))
    assert not np.array_equal(other, read)


def test_an_upload_that_does_not_verify_raises_with_the_library_code(bus):
    bus.add_tracker()
    with ocuvia.Tracker() as tracker:
        bus.set_fault(b"wrongKey", 1)
        with pytest.raises(ocuvia.CalibrationError) as failed:
            tracker.upload_calibration(ocuvia.Eye.LEFT, np.eye(4))
    assert -7 <= failed.value.code <= -2


def test_a_camera_recording_is_a_complete_motion_jpeg_file(bus, tmp_path):
    if not os.environ.get("DISPLAY"):
        pytest.skip("the camera's preview needs a display")
    bus.add_tracker()
    path = tmp_path / "eye.avi"
    with ocuvia.Tracker() as tracker:
        tracker.start_recording(path)
        tracker.record(1.5)
        tracker.stop_recording()
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,nb_read_frames", "-of", "csv=p=0", str(path)],
                           capture_output=True, text=True, check=True).stdout.strip()
    codec, frames = probe.split(",")
    assert codec == "mjpeg"
    assert int(frames) > 10
