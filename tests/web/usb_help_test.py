"""The USB help dialog in chromium over the real desktop set-up, opened as the Devices screen
opens it: its two paths, four steps and footer rules, a set-up run held busy (nothing closes
the dialog meanwhile and the seconds count), the Apple service appearing, pairing with the PIN
shown in two groups, and the check step following a real cable: the fake usbmuxd of the cable
tests with the paired iPad on it, first refusing, then carrying the phone, then unplugged."""

import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import cable_test as cable  # noqa: E402
from web_harness import (TABLET, BrowserCase, elevation_that_finishes_nothing, run_cases,  # noqa: E402
                         with_shell)


class GatedUsbmuxd(cable.FakeUsbmuxd):
    """The cable tests' usbmuxd, whose phone app refuses the cable until `plug` is called, as a
    phone whose Tessarix is not open yet; the device is listed all along."""

    def __init__(self, folder, hello, plugged=False):
        self.plugged = threading.Event()
        if plugged:
            self.plugged.set()
        super().__init__(folder, hello)

    def _serve(self, connection):
        if self.plugged.is_set():
            return super()._serve(connection)
        request, tag = cable.read_usbmuxd_message(connection)
        if request["MessageType"] == "ListDevices":
            # Read again by the parent, which expects the request still unread: answer here.
            cable.send_usbmuxd_message(connection, {"DeviceList": [
                {"DeviceID": cable.USB_DEVICE, "MessageType": "Attached",
                 "Properties": {"SerialNumber": "FAKE-IPHONE-1", "ConnectionType": "USB",
                                "DeviceID": cable.USB_DEVICE}},
            ]}, tag)
        else:
            cable.send_usbmuxd_message(connection, {"MessageType": "Result", "Number": 3}, tag)
        connection.close()

    def plug(self):
        self.plugged.set()

    def unplug(self):
        self.cable.close()


def case_usb_help():
    folder = {}

    def environment(root):
        folder["usbmuxd"] = GatedUsbmuxd(root, {"type": "client.hello", "token": TABLET,
                                                "deviceName": "iPad"})
        return dict(elevation_that_finishes_nothing(root),
                    TESSARIX_USBMUXD_SOCKET=folder["usbmuxd"].path)

    def body(env):
        usbmuxd = folder["usbmuxd"]
        browser = BrowserCase(env, "usb_help_test.mjs", "usb_help")
        try:
            browser.expect("plug")
            usbmuxd.plug()
            browser.say("plugged")
            browser.expect("unplug")
            usbmuxd.unplug()
            browser.say("unplugged")
            browser.finish()
        finally:
            browser.kill()
            usbmuxd.close()

    with_shell("web-usb-help", body, extra_env=environment)


if __name__ == "__main__":
    run_cases(globals())
