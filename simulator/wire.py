"""The objects of the streaming protocol. All numbers are big-endian; every object starts with its type and size."""

import struct
from dataclasses import dataclass, field

HEAD = struct.Struct(">4sI")

REQUEST, RESPONSE, NOTIFICATION = 0, 1, 2
START_STREAM, SWITCH_STREAM, KEEP_ALIVE, LIVE_STATUS, NO_MORE_DATA = 1, 4, 5, 100, 101
OK, UNKNOWN_COMMAND, NOT_FOUND, BAD_REQUEST, NOT_AUTHORIZED = 0, 2, 3, 4, 5

VIDEO, AUDIO = 1, 2
CODECS = {"mjpeg": 1, "mpeg4": 2, "h264": 3, "g711": 101, "aac": 103}


def _object(kind, body):
    return HEAD.pack(kind, HEAD.size + len(body)) + body


def _counted(data):
    return struct.pack(">H", len(data)) + data


@dataclass
class Control:
    type: int
    code: int
    request_id: int = 0
    status: int = OK
    params: dict = field(default_factory=dict)

    def encode(self):
        body = struct.pack(">5H", self.type, self.code, self.request_id, self.status, len(self.params))
        for key, value in sorted(self.params.items()):
            body += _counted(key.encode()) + _counted(str(value).encode())
        return _object(b"ctrl", body)

    @classmethod
    def decode(cls, body):
        *numbers, pairs = struct.unpack_from(">5H", body)
        texts, offset = [], 10
        for _ in range(2 * pairs):
            (length,) = struct.unpack_from(">H", body, offset)
            texts.append(body[offset + 2 : offset + 2 + length].decode(errors="replace"))
            offset += 2 + length
        return cls(*numbers, dict(zip(texts[::2], texts[1::2])))


def section_header(cookie, live):
    return _object(b"ssec", struct.pack(">HH", 4 if live else 0, cookie & 0xFFFF) + _counted(b""))


def track_header(track, media_type, codec, tick_rate, setup_blocks):
    body = struct.pack(">HBBI24xH", track, media_type, CODECS[codec], tick_rate, len(setup_blocks))
    return _object(b"trak", body + b"".join(map(_counted, setup_blocks)))


def video_info(track, width, height):
    return _object(b"vinf", struct.pack(">H2xII", track, width, height))


def audio_info(track, rate, channels, bits):
    return _object(b"ainf", struct.pack(">HBBI", track, channels, bits, rate))


def sample(track, time, ticks, key_frame, catch_up, payload):
    flags = key_frame | catch_up << 2
    return _object(b"smpl", struct.pack(">HBBIQ12x", track, 36, flags, ticks & 0xFFFFFFFF, time) + payload)


def channel_prefix(channel):
    return b"$\0\0" + bytes([channel])


class Splitter:
    """Cuts a byte stream into objects, which on an HTTP session may stand behind a channel prefix."""

    def __init__(self):
        self._pending = b""

    def feed(self, data):
        """Yields (channel, type, body) for every object that `data` completes; without a prefix the channel is 0."""
        self._pending += data
        while True:
            start = 4 if self._pending.startswith(b"$") else 0
            if len(self._pending) < start + HEAD.size:
                return
            kind, size = HEAD.unpack_from(self._pending, start)
            if size < HEAD.size:
                raise ValueError(f"object of {size} bytes")
            if len(self._pending) < start + size:
                return
            whole, self._pending = self._pending[: start + size], self._pending[start + size :]
            yield whole[3] if start else 0, kind, whole[start + HEAD.size :]
