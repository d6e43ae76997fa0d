"""A file-host client's side of Login, GetStats and Logout over the bus: the
enciphered login request, the scrambled request frames and their answers."""

import struct
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

import dbus


def _xtime(a):
    a <<= 1
    return a ^ 0x11B if a & 0x100 else a


def _multiply(a, b):
    product = 0
    while b:
        if b & 1:
            product ^= a
        a = _xtime(a)
        b >>= 1
    return product


def _substitution_box():
    box = []
    for x in range(256):
        # x^254 is the inverse of x in GF(2^8), and 0 for 0.
        inverse, power, exponent = 1, x, 254
        while exponent:
            if exponent & 1:
                inverse = _multiply(inverse, power)
            power = _multiply(power, power)
            exponent >>= 1
        rotated = 0
        for shift in range(5):  # the affine map: inverse ^ its rotations by 1 to 4
            rotated ^= ((inverse << shift) | (inverse >> (8 - shift))) & 0xFF
        box.append(rotated ^ 0x63)
    return box


class Rijndael256:
    """Rijndael with a 32-byte key and 32-byte blocks (which AES is not): 14
    rounds over 8 columns, rows shifted by 0, 1, 3 and 4."""

    _BOX = _substitution_box()
    _ROUNDS = 14
    _SHIFTS = (0, 1, 3, 4)

    def __init__(self, key):
        assert len(key) == 32
        words = [list(key[i:i + 4]) for i in range(0, 32, 4)]
        constant = 1
        while len(words) < 8 * (self._ROUNDS + 1):
            word = list(words[-1])
            if len(words) % 8 == 0:
                word = [self._BOX[b] for b in word[1:] + word[:1]]
                word[0] ^= constant
                constant = _xtime(constant)
            elif len(words) % 8 == 4:
                word = [self._BOX[b] for b in word]
            words.append([a ^ b for a, b in zip(words[-8], word)])
        self._round_keys = [sum(words[r * 8:r * 8 + 8], []) for r in range(self._ROUNDS + 1)]

    def encrypt_block(self, block):
        # Byte 4c + r of the block is row r of column c.
        state = [a ^ b for a, b in zip(block, self._round_keys[0])]
        for round_number in range(1, self._ROUNDS + 1):
            state = [self._BOX[b] for b in state]
            state = [state[4 * ((c + self._SHIFTS[r]) % 8) + r] for c in range(8) for r in range(4)]
            if round_number != self._ROUNDS:
                mixed = []
                for c in range(8):
                    a = state[4 * c:4 * c + 4]
                    total = a[0] ^ a[1] ^ a[2] ^ a[3]
                    mixed += [a[r] ^ total ^ _xtime(a[r] ^ a[(r + 1) % 4]) for r in range(4)]
                state = mixed
            state = [a ^ b for a, b in zip(state, self._round_keys[round_number])]
        return bytes(state)

    def encrypt_cbc(self, data, chain):
        out = b""
        for start in range(0, len(data), 32):
            chain = self.encrypt_block([a ^ b for a, b in zip(data[start:start + 32], chain)])
            out += chain
        return out


def _utf16_with_nul(text):
    return text.encode("utf-16-le") + b"\0\0"


def _xor(data, key):
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def _repeated_to_32(text):
    while len(text) < 32:
        text += text
    return text[:32]


class FileHostClient:
    """One user's client. Keys are the ANSI bytes of GUID texts (ASCII)."""

    def __init__(self, file_host, host_id, user_id, user_name, address="127.0.0.1"):
        self._file_host = file_host
        self._host_key = host_id.encode("cp1252")
        self._user_id = user_id
        self._user_name = user_name
        self._address = address
        self._session_id = ""

    def _answer(self, reply, key):
        response = bytes(reply[1])
        if len(response) < 12 or response[:4] != b"zavp":
            raise RuntimeError("the host made no answer")
        status, length = struct.unpack_from("<II", response, 4)
        text = _xor(response[12:12 + length], key)[:-2].decode("utf-16-le")
        return status, ElementTree.fromstring(text)

    def _request(self):
        text = "<payload><version>1</version><host>admin</host><user>%s</user><sid>%s</sid></payload>" % (
            escape(self._user_name), self._session_id)
        body = _xor(_utf16_with_nul(text), self._session_id.encode("cp1252"))
        return dbus.ByteArray(b"zavp" + struct.pack("<II", 0, len(body)) + body)

    def login(self, password, access_id=""):
        """Opens a session; the access id, while the account has one,
        activates it with `password`. Returns the answer's status."""
        text = ("<payload><version>1</version><host>admin</host><user>%s</user><pass>%s</pass>"
                "<aid>%s</aid><deviceid>admin</deviceid></payload>") % (
                    escape(self._user_name), escape(password), escape(access_id))
        plain = _utf16_with_nul(text)
        plain += b"\0" * (-len(plain) % 32)
        # The chaining block comes from the account's access id while it has
        # one, else from its password, else from its id.
        secret = (access_id or password).encode("cp1252")
        chain = _repeated_to_32(secret) if secret else self._user_id.encode("cp1252")[:32]
        payload = Rijndael256(self._host_key[:32]).encrypt_cbc(plain, chain)
        reply = self._file_host.Login(self._address, "admin", self._user_id, 1, dbus.ByteArray(payload),
                                      byte_arrays=True)
        status, answer = self._answer(reply, self._host_key)
        if status == 0:
            self._session_id = answer.findtext("sessionid")
        return status

    def get_stats(self):
        """The status and the user's figures: tb, ub, bwl, ubw, bwlr, lwd."""
        reply = self._file_host.GetStats(self._user_id, 1, self._request(), byte_arrays=True)
        status, answer = self._answer(reply, self._session_id.encode("cp1252"))
        return status, {name: int(answer.findtext(name)) for name in ("tb", "ub", "bwl", "ubw", "bwlr", "lwd")}

    def logout(self):
        reply = self._file_host.Logout(self._address, "admin", self._user_id, 1, self._request(),
                                       byte_arrays=True)
        status, _ = self._answer(reply, self._host_key)
        if status == 0:
            self._session_id = ""
        return status
