"""A camera's picture and sound: a short loop made by ffmpeg, repeated from 1970 to the end of time.

Sample n of a track has the time n * period, so the same time always gives the same bytes, also after a restart.
All times are microseconds since 1970.
"""

import fcntl
import hashlib
import itertools
import json
import subprocess
from dataclasses import dataclass
from pathlib import Path

import wire

SECOND = 1_000_000
FRAME_RATE = 25
VIDEO_TICKS = 90_000
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
FFMPEG = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
START_CODE = b"\0\0\1"

# For each codec: ffmpeg's name of the bare stream, and the encoder's options. Every second starts with a key frame.
ENCODERS = {
    "h264": ("h264", f"-c:v libx264 -preset veryfast -g {FRAME_RATE} -bf 0 -sc_threshold 0 -pix_fmt yuv420p"),
    "mpeg4": ("m4v", f"-c:v mpeg4 -g {FRAME_RATE} -bf 0 -sc_threshold 1000000000 -pix_fmt yuv420p"),
    "mjpeg": ("mjpeg", "-c:v mjpeg -pix_fmt yuvj420p"),
}


@dataclass
class Track:
    number: int
    period: int
    tick_rate: int
    payloads: list
    key_interval: int
    description: list  # the objects that announce the track

    def payload(self, time):
        return self.payloads[time // self.period % len(self.payloads)]

    def key_time(self, time):
        """The time of the last key frame at or before `time`."""
        return time - time % self.key_interval

    def times(self, start, end):
        """The times of the samples from the key frame that `start` depends on, up to `end` (None: for ever)."""
        first = self.key_time(start)
        return itertools.count(first, self.period) if end is None else range(first, end, self.period)

    def sample(self, time, catch_up=False):
        ticks = time * self.tick_rate // SECOND
        return wire.sample(self.number, time, ticks, time == self.key_time(time), catch_up, self.payload(time))


class Studio:
    """Runs ffmpeg, once for each recipe: the results are kept in a folder that several simulators may share."""

    def __init__(self, folder, seconds):
        self._folder = Path(folder)
        self._folder.mkdir(parents=True, exist_ok=True)
        self.seconds = seconds

    def make(self, command):
        """The file that holds the output of the command."""
        path = self._folder / hashlib.sha1(repr(command).encode()).hexdigest()
        with open(path.with_suffix(".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not path.exists():
                with open(path.with_suffix(".new"), "wb") as output:
                    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=output, check=True)
                path.with_suffix(".new").rename(path)
        return path

    def generate(self, source, options):
        return self.make([*FFMPEG, "-f", "lavfi", "-i", source, "-t", str(self.seconds), *options.split(), "-"])

    def packets(self, path, form):
        listing = self.make(["ffprobe", *f"-v error -f {form} -show_entries packet=size -of json".split(), str(path)])
        with open(path, "rb") as stream:
            return [stream.read(int(packet["size"])) for packet in json.loads(listing.read_bytes())["packets"]]


class Video:
    def __init__(self, studio, name, scene, size, codec, bitrate):
        self.width, self.height = map(int, size.split("x"))
        self.form, options = ENCODERS[codec]
        self._studio = studio

        caption = "".join(letter for letter in name if letter.isalnum() or letter in " -_") + r"  %{pts\:hms}"
        source = (
            f"{scene}{':' if '=' in scene else '='}size={size}:rate={FRAME_RATE},"
            f"drawtext=fontfile={FONT}:text='{caption}':fontsize=h/12:fontcolor=white:"
            "box=1:boxcolor=black:boxborderw=4:x=h/20:y=h-h/20-th"
        )
        self._path = studio.generate(source, f"{options} -b:v {bitrate} -f {self.form}")

        payloads, setup = studio.packets(self._path, self.form), []
        if codec == "h264":
            # A sample is one picture's bare NAL unit; the parameter sets travel in the track header.
            units = [[unit.rstrip(b"\0") for unit in packet.split(START_CODE)[1:]] for packet in payloads]
            setup = [unit for unit in units[0] if unit[0] & 31 in (7, 8)]
            payloads = [picture[-1] for picture in units]
        self._separator = b"\0" + START_CODE if codec == "h264" else b""
        self._setup = setup

        header = wire.track_header(1, wire.VIDEO, codec, VIDEO_TICKS, setup)
        description = [header, wire.video_info(1, self.width, self.height)]
        period = SECOND // FRAME_RATE
        self.track = Track(1, period, VIDEO_TICKS, payloads, period if codec == "mjpeg" else SECOND, description)

    def bare_stream(self, start, end):
        """The pictures of that period, from the key frame before it, in the form that ffmpeg reads."""
        units = self._setup + [self.track.payload(time) for time in self.track.times(start, end)]
        return b"".join(self._separator + unit for unit in units)

    def picture(self, time):
        """The planes of the picture at that time, as the ffmpeg program decodes them."""
        decoded = self._studio.make([*FFMPEG, "-f", self.form, "-i", str(self._path), "-f", "rawvideo", "-"])
        size = decoded.stat().st_size // len(self.track.payloads)
        with open(decoded, "rb") as file:
            file.seek(time // self.track.period % len(self.track.payloads) * size)
            return file.read(size)


def audio_track(studio, codec, tone):
    if codec == "g711":
        rate, block, setup = 8000, 320, []
        sound = studio.generate(f"sine={tone}:sample_rate={rate}", "-f mulaw").read_bytes()
        payloads = [sound[start : start + block] for start in range(0, len(sound), block)]
    else:
        rate, block, setup = 16000, 1024, [b"\x14\x08"]  # low complexity, 16 kHz, one channel
        path = studio.generate(f"sine={tone}:sample_rate={rate}", "-c:a aac -f adts")
        payloads = [packet[7:] for packet in studio.packets(path, "aac")]
    period = block * SECOND // rate
    description = [wire.track_header(2, wire.AUDIO, codec, rate, setup), wire.audio_info(2, rate, 1, 16)]
    return Track(2, period, rate, payloads, period, description)
