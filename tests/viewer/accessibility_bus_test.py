#!/usr/bin/python3
"""OcuviaViewer read and driven from outside, as a screen reader or a test
driver would: its controls through the accessibility bus (AT-SPI), its
keyboard through the X server (xdotool).

Run inside a private D-Bus session on a display:
    dbus-run-session -- accessibility_bus_test.py LAUNCHER VIEWER X11_WINDOW
"""
import os
import subprocess
import sys
import time
import unittest

import pyatspi

LAUNCHER, VIEWER, X11_WINDOW = sys.argv[1:4]
TITLE = "Halvern Instruments Ocuvia Viewer 1.2.0"
DESIGN_CLIENT = (1077, 572)

# Role, name, design rectangle (at a 6 x 13 font cell, relative to the
# window) and whether the control sizes itself to its text (then only its
# place is fixed). Radio buttons sit in their panels; their rectangles here
# are the panel's place plus their own.
CONTROLS = [
    ("push button", "Calibrate", (860, 14, 92, 23), False),
    ("push button", "Apply Calibration", (960, 14, 105, 23), False),
    ("push button", "Start Data Recording", (702, 213, 129, 23), False),
    ("push button", "Start Video Recording", (837, 213, 129, 23), False),
    ("push button", "Release HID", (972, 213, 93, 23), False),
    ("label", "Framecount", (10, 327, 63, 13), True),
    ("label", "Left Error:", (699, 80, 53, 13), True),
    ("label", "Right Error:", (699, 105, 60, 13), True),
    ("label", "Mode:", (699, 142, 37, 13), True),
    ("label", "Data Type:", (699, 176, 60, 13), True),
    ("label", "Ocuvia Halo Attached", (699, 19, 32, 13), True),
    ("label", "Video Started", (699, 48, 40, 13), True),
    ("label", "IPD 32", (94, 364, 25, 13), True),
    ("label", "SRG 18", (275, 364, 30, 13), True),
    ("label", "120", (649, 298, 33, 13), True),
    ("check box", "Track Left Eye", (414, 380, 96, 17), True),
    ("check box", "Track Right Eye", (540, 380, 103, 17), True),
    ("radio button", "3-Dot", (864, 52, 51, 17), True),
    ("radio button", "5-Dot", (864, 75, 51, 17), True),
    ("radio button", "9-Dot", (864, 98, 51, 17), True),
    ("radio button", "150 Pix", (977, 52, 60, 17), True),
    ("radio button", "225 Pix", (977, 75, 60, 17), True),
    ("radio button", "300 Pix", (977, 98, 60, 17), True),
    ("radio button", "Eye Tracker", (788, 145, 83, 17), True),
    ("radio button", "Pupilometer", (922, 145, 80, 17), True),
    ("radio button", "Raw", (788, 176, 47, 17), True),
    ("radio button", "Calibrated", (922, 176, 72, 17), True),
    ("slider", "", (649, 24, 45, 271), False),
    ("slider", "", (13, 380, 179, 45), False),
    ("slider", "", (217, 380, 148, 45), False),
    ("progress bar", "", (702, 242, 363, 15), False),
    ("text", "", (79, 327, 103, 20), False),
    ("menu bar", "", (0, 0, 1077, 24), False),
    ("menu bar", "", (0, 24, 1077, 24), False),
]

SELECTED = {"9-Dot", "300 Pix", "Eye Tracker", "Raw", "Track Left Eye", "Track Right Eye"}

# Apply Calibration is disabled until a calibration has been fitted, and the
# frame counter always: Tab passes both.
TAB_WALK = ["Calibrate", "slider@649", "slider@13", "Track Left Eye",
            "Track Right Eye", "9-Dot", "300 Pix", "slider@217", "Start Video Recording",
            "Start Data Recording", "Eye Tracker", "Raw", "Release HID", "Calibrate"]


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    return condition()


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return (box.x, box.y, box.width, box.height)


class Viewer:
    def __init__(self):
        # Qt speaks on the accessibility bus only when it is switched on.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                        "variant:boolean:true"], check=True, stdout=subprocess.DEVNULL)
        environment = dict(os.environ)
        environment.pop("QT_QPA_PLATFORM", None)
        self.process = subprocess.Popen([LAUNCHER, "--", VIEWER], env=environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = subprocess.run([X11_WINDOW, "find", TITLE, "--timeout", "60"], check=True,
                               capture_output=True, text=True).stdout.split()
        self.window_id = found[0]
        self.client = (int(found[3]), int(found[4]))
        desktop = pyatspi.Registry.getDesktop(0)
        self.application = wait_for(lambda: next(
            (app for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount))
             if app is not None and app.name == "OcuviaViewer"), None), 30)
        if self.application is None:
            raise RuntimeError("the viewer did not appear on the accessibility bus")
        self.frame = wait_for(lambda: next((n for n in nodes(self.application) if n.name == TITLE), None), 30)
        # The first attach has happened once its label reads so.
        wait_for(lambda: self.find("label", "Video Started"), 30)

    def find(self, role, name):
        return [n for n in nodes(self.frame) if n.getRoleName() == role and n.name == name]

    def close(self):
        subprocess.run([X11_WINDOW, "close", self.window_id], check=True)
        return self.process.wait(timeout=30)


def scaled(rect, client):
    sx = client[0] / DESIGN_CLIENT[0]
    sy = client[1] / DESIGN_CLIENT[1]
    x, y, w, h = rect
    return (round(x * sx), round(y * sy), round((x + w) * sx) - round(x * sx),
            round((y + h) * sy) - round(y * sy))


def near(a, b, slack=1):
    return all(abs(p - q) <= slack for p, q in zip(a, b))


class AccessibilityBusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.viewer = Viewer()

    @classmethod
    def tearDownClass(cls):
        status = cls.viewer.close()
        if status != 0:
            raise AssertionError(f"the viewer exited with status {status}")

    def test_every_control_has_its_kind_text_and_place(self):
        for role, name, rect, sized_to_text in CONTROLS:
            with self.subTest(role=role, name=name, rect=rect):
                candidates = self.viewer.find(role, name)
                expected = scaled(rect, self.viewer.client)
                placed = [n for n in candidates if near(extents(n)[:2], expected[:2])]
                self.assertEqual(len(placed), 1, f"{role} {name!r} at {expected}: "
                                 f"found {[extents(n) for n in candidates]}")
                if not sized_to_text:
                    self.assertTrue(near(extents(placed[0]), expected), f"{extents(placed[0])} != {expected}")
                states = placed[0].getState()
                if role in ("radio button", "check box"):
                    self.assertEqual(states.contains(pyatspi.STATE_CHECKED), name in SELECTED, name)
                if role == "text":
                    self.assertFalse(states.contains(pyatspi.STATE_ENABLED))

    def test_sliders_show_their_ranges(self):
        ranges = sorted((value.minimumValue, value.maximumValue, value.currentValue)
                        for value in (slider.queryValue() for slider in self.viewer.find("slider", "")))
        # The live virtual tracker powers up with IPD 32, Scroll 120, SRG 18.
        self.assertEqual(ranges, [(0.0, 50.0, 32.0), (0.0, 240.0, 120.0), (5.0, 25.0, 18.0)])

    def test_attach_is_hidden_while_attached(self):
        buttons = self.viewer.find("push button", "Attach Ocuvia HID")
        self.assertEqual(len(buttons), 1)
        self.assertFalse(buttons[0].getState().contains(pyatspi.STATE_SHOWING))

    def click(self, node):
        x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                        "click", "1"], check=True)

    def frame_count(self):
        counter = self.viewer.find("text", "")[0]
        text = counter.queryText()
        return text.getText(0, text.characterCount)

    def test_release_and_attach_clicked_shrink_and_grow_the_window(self):
        size = lambda: tuple(extents(self.viewer.frame)[2:])
        attached = size()
        shrink = (scaled((0, 0, 1077, 0), self.viewer.client)[2] - scaled((0, 0, 656, 0), self.viewer.client)[2],
                  scaled((0, 0, 0, 571), self.viewer.client)[3] - scaled((0, 0, 0, 340), self.viewer.client)[3])
        self.click(self.viewer.find("push button", "Release HID")[0])
        released = (attached[0] - shrink[0], attached[1] - shrink[1])
        self.assertTrue(wait_for(lambda: near(size(), released), 10), f"{size()} != {released}")
        attach = self.viewer.find("push button", "Attach Ocuvia HID")[0]
        self.assertTrue(wait_for(lambda: attach.getState().contains(pyatspi.STATE_SHOWING), 5))

        self.click(attach)
        self.assertTrue(wait_for(lambda: size() == attached, 10), f"{size()} != {attached}")
        # The next tick attaches the tracker again and samples flow.
        first = wait_for(lambda: self.frame_count(), 10)
        self.assertTrue(wait_for(lambda: self.frame_count() not in ("", first), 10))

    def test_a_slider_set_through_the_bus_reaches_the_tracker(self):
        # What a screen reader does: the value set, with no slider action.
        # The tracker's own value is read back by releasing the tracker and
        # attaching it again, when the viewer sets its sliders from it.
        ipd = next(s.queryValue() for s in self.viewer.find("slider", "") if s.queryValue().maximumValue == 50.0)
        try:
            ipd.currentValue = 40.0
            self.assertTrue(wait_for(lambda: self.viewer.find("label", "IPD 40"), 10))
            self.click(self.viewer.find("push button", "Release HID")[0])
            attach = self.viewer.find("push button", "Attach Ocuvia HID")[0]
            self.assertTrue(wait_for(lambda: attach.getState().contains(pyatspi.STATE_SHOWING), 5))
            self.click(attach)
            self.assertTrue(wait_for(lambda: not attach.getState().contains(pyatspi.STATE_SHOWING), 10))
            first = wait_for(lambda: self.frame_count(), 10)
            self.assertTrue(wait_for(lambda: self.frame_count() not in ("", first), 10))
            self.assertEqual(ipd.currentValue, 40.0)
            self.assertTrue(self.viewer.find("label", "IPD 40"))
        finally:
            # The power-up value again, for the tests that read it.
            ipd.currentValue = 32.0
            wait_for(lambda: self.viewer.find("label", "IPD 32"), 10)

    def test_tab_walks_the_controls_in_order(self):
        def focused():
            for node in nodes(self.viewer.frame):
                if node.getState().contains(pyatspi.STATE_FOCUSED):
                    if node.getRoleName() == "slider":
                        x = extents(node)[0]
                        for design_x in (649, 13, 217):
                            if near((x,), (scaled((design_x, 0, 0, 0), self.viewer.client)[0],)):
                                return f"slider@{design_x}"
                    return node.name
            return None

        subprocess.run(["xdotool", "windowfocus", "--sync", self.viewer.window_id], check=True)
        calibrate = self.viewer.find("push button", "Calibrate")[0]
        calibrate.queryComponent().grabFocus()
        self.assertEqual(wait_for(lambda: focused() == "Calibrate", 5), True)
        walked = [focused()]
        for _ in TAB_WALK[1:]:
            before = walked[-1]
            subprocess.run(["xdotool", "key", "Tab"], check=True)
            wait_for(lambda: focused() not in (None, before), 5)
            walked.append(focused())
        self.assertEqual(walked, TAB_WALK)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
