"""What the recorder has: cameras, recordings, the tokens that it gave out, and a journal of what it was asked."""

import asyncio
import time

import footage

CAMERA_DEFAULTS = dict(
    scene="testsrc2", size="640x360", codec="h264", bitrate="600k", audio="", tone="440", notfound="0"
)


# How far the recorder's clock runs ahead of this computer's (behind when negative), in microseconds.
clock_offset = 0


def now():
    """The recorder's time: every time that it sends or judges by, live samples and the present of its recordings."""
    return time.time_ns() // 1000 + clock_offset


def set_clock_offset(seconds):
    global clock_offset
    clock_offset = round(float(seconds) * footage.SECOND)


class Camera:
    def __init__(self, number, text, studio):
        """`text` is the name, followed by settings that differ from CAMERA_DEFAULTS: "Yard,size=320x180,audio=aac"."""
        self.id = str(number)
        self.name, *changes = text.split(",")
        settings = CAMERA_DEFAULTS | dict(change.split("=", 1) for change in changes)
        audio, self.tone = settings.pop("audio"), settings.pop("tone")
        # How long it takes to answer a start that finds nothing, as a camera whose archive is slow to search.
        self.not_found_delay = float(settings.pop("notfound"))
        self.video = footage.Video(studio, self.name, **settings)
        self.audio = footage.audio_track(studio, audio, self.tone) if audio else None
        self.tracks = [self.video.track] + ([self.audio] if audio else [])

    def record(self):
        """The camera as the web API lists it."""
        address = f"192.0.2.{self.id}"
        return {
            "id": self.id,
            "name": self.name,
            "ipAddress": address,
            "integrationId": int(self.id),
            "manufacturer": "Simulated",
            "model": f"{self.video.width}x{self.video.height}",
            "state": "InService",
            "namedCameraStreams": [
                {"logicalName": name, "streamUrl": f"rtsp://{address}/{name}"} for name in ("high", "low")
            ],
            "audio": self.audio is not None,
            "ptzEnabled": True,
            "protocol": "rtsp",
            "status": "Online",
        }


class Recording:
    """The periods that are on disk, in order, as (start, end). An end of None is still being recorded."""

    def __init__(self, spans):
        self._spans = sorted(spans, key=lambda span: span[0])

    def after(self, time):
        """The periods that remain when playing forwards from that time."""
        return [(max(start, time), end) for start, end in self._spans if end is None or time < end]

    def first_from(self, time):
        """The earliest instant that is or will be recorded and is not before that time, or None."""
        return next((start for start, _ in self.after(time)), None)

    def last_until(self, time):
        """The latest recorded instant that is not after that time, or None."""
        return max((min(time, (end or now()) - 1) for start, end in self._spans if start <= time), default=None)

    def covers(self, time):
        return self.last_until(time) == time


class Recorder:
    def __init__(self, cameras, recording, options):
        self.cameras = {camera.id: camera for camera in cameras}
        self.recording = recording
        self.options = options
        self.tokens = {}  # token -> camera id
        self.sessions = set()
        self.stream_ports = []
        self.journal = []
        # Until it is up, its port is closed and the relays answer for it with 502 Bad Gateway.
        self.web_api_up = False
        # Until then (on the monotonic clock) every start is answered with this status, as by a recorder that has just
        # come back and still counts the streams it lost, or is not ready.
        self.busy_until = 0.0
        self.busy_status = None
        # Cleared while the stream port is dark: it takes connections and reads nothing, answers nothing, sends nothing.
        self.lit = asyncio.Event()
        self.lit.set()
        self._light_up = None

    def go_dark(self, seconds):
        """For so long from now the stream port is dark; 0 lights it again at once. What was held then goes on."""
        if self._light_up:
            self._light_up.cancel()
        self.lit.clear()
        self._light_up = asyncio.get_running_loop().call_later(max(float(seconds), 0), self.lit.set)

    async def wait_for_light(self):
        await self.lit.wait()

    def busy(self):
        """The status that answers every start now, if any."""
        return self.busy_status if time.monotonic() < self.busy_until else None

    def note(self, line):
        if self.options.journal:
            self.journal.append(line)
