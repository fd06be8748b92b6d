"""A phone on the cable against a real `tessarix --headless`: the iOS transport reaches a fake
usbmuxd on a Unix socket (TESSARIX_USBMUXD_SOCKET) that lists one USB iPhone and one attached
over the network only, answers Connect for the iPhone and then carries cable frames (a 4-byte
big-endian length, then the payload) between the companion and the test's fake phone app.
Waits are for messages, bounded by time limits, never sleeps.
"""

import json
import os
import plistlib
import queue
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import sessions_test as sessions  # noqa: E402

PHONE = "a" * 64
USB_DEVICE = 7
NETWORK_DEVICE = 8
RECEIVE_LIMIT = 20.0


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError("the companion closed the connection")
        data += chunk
    return data


def read_usbmuxd_message(connection):
    length, version, kind, tag = struct.unpack("<IIII", read_exactly(connection, 16))
    assert (version, kind) == (1, 8), (version, kind)
    return plistlib.loads(read_exactly(connection, length - 16)), tag


def send_usbmuxd_message(connection, value, tag):
    body = plistlib.dumps(value, fmt=plistlib.FMT_XML)
    connection.sendall(struct.pack("<IIII", 16 + len(body), 1, 8, tag) + body)


class FakeUsbmuxd:
    """usbmuxd with one USB iPhone and one network-only device. The first Connect to the iPhone
    becomes the phone app's cable, fed by `hello`; what the companion sends on it lands in
    `messages`. Later Connects are refused (code 3), as for a phone whose app has closed."""

    def __init__(self, folder, hello):
        self.path = os.path.join(folder, "usbmuxd.sock")
        self.hello = hello
        self.messages = queue.Queue()
        # Media frames ("TXMP" and a 24-byte header) the companion sends, apart from the messages.
        self.media = queue.Queue()
        self.connects = []
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(8)
        self.cable = None
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        try:
            request, tag = read_usbmuxd_message(connection)
            if request["MessageType"] == "ListDevices":
                send_usbmuxd_message(connection, {"DeviceList": [
                    {"DeviceID": USB_DEVICE, "MessageType": "Attached",
                     "Properties": {"SerialNumber": "FAKE-IPHONE-1", "ConnectionType": "USB",
                                    "DeviceID": USB_DEVICE}},
                    {"DeviceID": NETWORK_DEVICE, "MessageType": "Attached",
                     "Properties": {"SerialNumber": "FAKE-IPAD-2", "ConnectionType": "Network",
                                    "DeviceID": NETWORK_DEVICE}},
                ]}, tag)
                connection.close()
                return
            self.connects.append(request)
            if request["MessageType"] != "Connect" or self.cable is not None:
                send_usbmuxd_message(connection, {"MessageType": "Result", "Number": 3}, tag)
                connection.close()
                return
            self.cable = connection
            send_usbmuxd_message(connection, {"MessageType": "Result", "Number": 0}, tag)
            self.send(self.hello)
            while True:
                (length,) = struct.unpack(">I", read_exactly(connection, 4))
                payload = read_exactly(connection, length)
                if payload.startswith(b"TXMP"):
                    self.media.put(payload)
                    continue
                self.messages.put(json.loads(payload))
        except (EOFError, OSError):
            self.messages.put(None)

    def send(self, message):
        payload = json.dumps(message).encode()
        self.cable.sendall(struct.pack(">I", len(payload)) + payload)

    def wait_for(self, wanted_type):
        """The first message of that type, skipping keepalives and others; fails on the cable's
        end or the time limit."""
        seen = []
        while True:
            message = self.messages.get(timeout=RECEIVE_LIMIT)
            assert message is not None, f"the cable ended before {wanted_type}; saw {seen}"
            if message.get("type") == wanted_type:
                return message
            seen.append(message.get("type"))

    def wait_for_end(self):
        """Fails when anything but the cable's end comes within the time limit."""
        message = self.messages.get(timeout=RECEIVE_LIMIT)
        assert message is None, f"a message after the last word: {message}"

    def close(self):
        self.server.close()
        if self.cable is not None:
            self.cable.close()


def with_cable(name, hello, body, platform="ios"):
    root = harness.new_folder(name)
    config = os.path.join(root, "config")
    os.makedirs(config)
    with open(os.path.join(config, "paired-devices.json"), "w") as file:
        json.dump([{"token": PHONE, "device": {"id": "id-phone", "name": "iPhone",
                                               "platform": platform,
                                               "pairedAt": "2024-01-01T00:00:00.000Z"}}], file)
    usbmuxd = FakeUsbmuxd(root, hello)
    os.environ["TESSARIX_USBMUXD_SOCKET"] = usbmuxd.path
    companion = harness.start_serving_companion(config, os.path.join(root, "data"))
    try:
        try:
            body(usbmuxd, companion)
        except BaseException:
            print("companion's standard error:\n" + companion.stderr.text(), file=sys.stderr)
            raise
        assert companion.stop() == 0
        harness.assert_clean_stderr(companion.stderr.text())
        return companion.stderr.text()
    finally:
        companion.kill()
        usbmuxd.close()


def case_paired_phone_gets_snapshot_and_keepalives():
    def body(usbmuxd, _companion):
        snapshot = usbmuxd.wait_for("state.snapshot")
        names = [device["name"] for device in snapshot["state"]["devices"]]
        assert "iPhone" in names, names
        usbmuxd.wait_for("transport.keepalive")
        # The connect asked for the app's port 4179 in network byte order, for the USB iPhone.
        connect = usbmuxd.connects[0]
        assert (connect["DeviceID"], connect["PortNumber"]) == (USB_DEVICE, 21264), connect
        assert all(request["DeviceID"] == USB_DEVICE for request in usbmuxd.connects)
    log = with_cable("cable-paired", {"type": "client.hello", "token": PHONE,
                                      "deviceName": "iPhone"}, body)
    assert "[tessarix-usb] iOS cable transport opened: FAKE-IPHONE-1" in log, log
    assert "[tessarix-usb] ios authenticated cable session active" in log, log
    assert PHONE not in log, "a device token reached the log"


def case_new_phone_pairs_over_the_cable():
    # Headless mode opens a pairing session at start, so a phone without a token is paired over
    # the cable at once: it receives its token, then the snapshot that lists it.
    def body(usbmuxd, _companion):
        paired = usbmuxd.wait_for("usb.paired")
        token = paired["token"]
        assert len(token) == 64 and token != PHONE, paired
        snapshot = usbmuxd.wait_for("state.snapshot")
        names = [device["name"] for device in snapshot["state"]["devices"]]
        assert "New iPhone" in names, names
    log = with_cable("cable-pairing", {"type": "client.hello", "deviceName": "New iPhone"}, body)
    assert "[tessarix-usb] ios authenticated cable session active" in log, log


def case_revoked_phone_hears_why_before_the_cable_closes():
    # A device revoked while its cable runs: "device.revoked" is the last thing on the cable, and
    # it arrives before the cable closes. (A phone coming back with a revoked token would be
    # paired anew here: headless mode keeps a pairing session open.)
    def body(usbmuxd, companion):
        usbmuxd.wait_for("state.snapshot")
        # The one revocation a headless companion takes: a linked computer's own, over TLS.
        assert sessions.revoke_self(companion.port, PHONE) == 204
        assert usbmuxd.wait_for("device.revoked") == {"type": "device.revoked"}
        usbmuxd.wait_for_end()
    log = with_cable("cable-revoked", {"type": "client.hello", "token": PHONE}, body,
                     platform="computer")
    assert "[tessarix-usb] ios authenticated cable session closed" in log, log
    assert "[tessarix-usb] iOS cable disconnected: FAKE-IPHONE-1" in log, log


if __name__ == "__main__":
    harness.run_cases(globals(), "cable_test.py")
