"""A reference client of the encrypted fast lane, written apart from the desktop's code: it seals
"QMT3" (AES-256-GCM) and "QMT4" (AES-256-CBC + HMAC-SHA-256) datagrams from a "transport.ready"
offer and checks the desktop's 45-byte replies. The three version-4 labels are the ones the phone
app must use as well.
"""

import base64
import hashlib
import hmac
import socket
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

AUTH_LABEL = b"tessarix-fastlane-v4-auth-k1"
ENCRYPTION_LABEL = b"tessarix-fastlane-v4-enc"
IV_LABEL = b"tessarix-v4-ivec"
assert (len(AUTH_LABEL), len(ENCRYPTION_LABEL), len(IV_LABEL)) == (28, 24, 16)

INBOUND_MARK = {"trackpad": 0x00, "gamepad": 0x40, "touch": 0x20}
REPLY_MARK = {"trackpad": 0x80, "gamepad": 0xC0, "touch": 0xA0}


def stream_of(kind):
    return "gamepad" if kind == 8 else "touch" if kind == 9 else "trackpad"


def reply_tag(kind, version):
    if kind == 8:
        return b"QMG%d" % version
    if kind == 9:
        return b"QMT5"
    return b"QMA%d" % version


def move_body(dx, dy, fingers=1, flag=0):
    return struct.pack("<ffBB", dx, dy, fingers, flag)


def _hmac(key, message):
    return hmac.new(key, message, hashlib.sha256).digest()


class FastLaneClient:
    def __init__(self, offer, host="127.0.0.1"):
        self.session_id = base64.b64decode(offer["sessionId"])
        self.key = base64.b64decode(offer["key"])
        self.prefix = base64.b64decode(offer["noncePrefix"])
        self.address = (host, offer["port"])
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((host, 0))

    def _nonce(self, mark, seq_bytes):
        return bytes([self.prefix[0] ^ mark]) + self.prefix[1:] + seq_bytes

    def seal(self, version, kind, seq, body):
        seq_bytes = struct.pack("<Q", seq)
        header = (b"QMT%d" % version) + bytes([1, kind]) + self.session_id + seq_bytes
        if version == 3:
            nonce = self._nonce(INBOUND_MARK[stream_of(kind)], seq_bytes)
            return header + AESGCM(self.key).encrypt(nonce, body, header)
        auth = _hmac(self.key, AUTH_LABEL)
        encryption = _hmac(self.key, ENCRYPTION_LABEL)
        stream = b"\x01" if kind == 8 else b"\x00"
        iv = _hmac(self.key, IV_LABEL + self.prefix + b"\x00" + stream + seq_bytes)[:16]
        pad = 16 - len(body)
        encryptor = Cipher(algorithms.AES(encryption), modes.CBC(iv)).encryptor()
        block = encryptor.update(body + bytes([pad]) * pad) + encryptor.finalize()
        sealed = header + block
        return sealed + _hmac(auth, sealed)[:16]

    def reply_is_valid(self, reply, version, kind, seq):
        seq_bytes = struct.pack("<Q", seq)
        head = reply_tag(kind, version) + b"\x01" + self.session_id + seq_bytes
        if len(reply) != 45 or reply[:29] != head:
            return False
        if version == 3:
            nonce = self._nonce(REPLY_MARK[stream_of(kind)], seq_bytes)
            try:
                return AESGCM(self.key).decrypt(nonce, reply[29:], reply[:29]) == b""
            except Exception:  # noqa: BLE001 - any failure is a forged reply
                return False
        auth = _hmac(self.key, AUTH_LABEL)
        return hmac.compare_digest(_hmac(auth, reply[:29])[:16], reply[29:])

    def send(self, datagram):
        self.socket.sendto(datagram, self.address)

    def receive(self, limit=10.0):
        """The next reply, or None when none came within `limit` seconds."""
        self.socket.settimeout(limit)
        try:
            return self.socket.recvfrom(256)[0]
        except socket.timeout:
            return None

    def close(self):
        self.socket.close()
