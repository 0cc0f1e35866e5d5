"""The recorder's web API: cameras, time, steering, stream tokens, stills and clips."""

import asyncio
import itertools
import secrets
from datetime import datetime
from zoneinfo import ZoneInfo

from aiohttp import web

from footage import FFMPEG, FRAME_RATE, SECOND
from recorder import now

TOKEN_SECONDS = 300


def content(value):
    return web.json_response({"content": value})


async def convert(video, start, end, options):
    """Runs the pictures of that period through ffmpeg. None when that fails."""
    pipe = asyncio.subprocess.PIPE
    source = ["-f", video.form, "-r", str(FRAME_RATE), "-i", "pipe:"]
    process = await asyncio.create_subprocess_exec(*FFMPEG, *source, *options.split(), "pipe:", stdin=pipe, stdout=pipe)
    output, _ = await process.communicate(video.bare_stream(start, end))
    return output if process.returncode == 0 else None


def time_zone(name):
    """The zone's offsets in minutes, from last year to next year."""
    zone = ZoneInfo(name)

    def offset(time):
        return int(datetime.fromtimestamp(time, zone).utcoffset().total_seconds()) // 60

    day, quarter_hour = 86400, 900
    today = now() // SECOND // day * day
    days = range(today - 366 * day, today + 366 * day, day)
    transitions = [
        {"time": time, "offset": offset(time)}
        for start in days
        if offset(start) != offset(start + day)
        for time in range(start + quarter_hour, start + day + 1, quarter_hour)
        if offset(time) != offset(time - quarter_hour)
    ]
    return {"tzname": name, "tzoffset": offset(days[0]), "transitions": transitions}


class WebApi:
    def __init__(self, recorder):
        self._recorder = recorder
        self._clips = {}
        self._clip_ids = itertools.count(1)

    def routes(self, prefix):
        handlers = {
            "cameras": self._cameras,
            "system/tzinfo": self._time_zone,
            "system/time": self._time,
            "cameras/{camera}/gettoken": self._token,
            "cameras/{camera}/ptz/{command:[12]}": self._steer,
            r"cameras/{camera}/{stream}/{time:\d+}/{width:\d+}/{height:\d+}/frame": self._still,
            r"clipexport/{camera}/{stream}/{time:\d+}/{seconds:\d+}": self._start_clip,
            "clipexport/{clip}/status": self._clip_status,
            "clipexport/{clip}/download": self._download_clip,
        }
        return [web.get(f"{prefix}/{path}", handler) for path, handler in handlers.items()]

    @staticmethod
    def _look_up(table, key):
        if key not in table:
            raise web.HTTPNotFound()
        return table[key]

    def _camera(self, request):
        return self._look_up(self._recorder.cameras, request.match_info["camera"])

    async def _cameras(self, _):
        return content([camera.record() for camera in self._recorder.cameras.values()])

    async def _time_zone(self, _):
        return content(time_zone(self._recorder.options.zone))

    async def _time(self, _):
        return content(now())

    async def _token(self, request):
        token = "stream-token-" + secrets.token_hex(8)
        self._recorder.tokens[token] = self._camera(request).id
        return content({"token": token, "expires": TOKEN_SECONDS})

    async def _steer(self, request):
        return content(request.match_info["camera"] in self._recorder.cameras)

    async def _still(self, request):
        video, fields = self._camera(request).video, request.match_info
        time = int(fields["time"])
        if not self._recorder.recording.covers(time):
            raise web.HTTPNotFound()
        index = (time - video.track.key_time(time)) // video.track.period
        filters = f"trim=start_frame={index},scale={fields['width']}:{fields['height']}"
        picture = await convert(video, time, time + 1, f"-vf {filters} -frames:v 1 -q:v 3 -f mjpeg")
        if not picture:
            raise web.HTTPBadRequest()
        return web.Response(body=picture, content_type="image/jpeg")

    async def _start_clip(self, request):
        camera, clip = self._camera(request), next(self._clip_ids)
        start, seconds = int(request.match_info["time"]), int(request.match_info["seconds"])
        with_sound = camera.audio and request.query.get("audio") == "true"
        self._clips[str(clip)] = asyncio.create_task(self._make_clip(camera, start, seconds, with_sound))
        return content(clip)

    async def _make_clip(self, camera, start, seconds, with_sound):
        if not seconds or not self._recorder.recording.covers(start):
            return None
        sound = f"-f lavfi -i sine={camera.tone}:duration={seconds} -c:a aac" if with_sound else ""
        options = f"{sound} -c:v copy -movflags frag_keyframe+empty_moov -f mp4"
        return await convert(camera.video, start, start + seconds * SECOND, options)

    async def _clip_status(self, request):
        job = self._look_up(self._clips, request.match_info["clip"])
        return content("IN_PROGRESS" if not job.done() else "COMPLETE" if job.result() else "ERROR")

    async def _download_clip(self, request):
        clip = await self._look_up(self._clips, request.match_info["clip"])
        del self._clips[request.match_info["clip"]]
        return web.Response(body=clip, content_type="video/mp4")
