"""One client's conversation on the streaming protocol, whatever carries it."""

import asyncio
import heapq
import itertools

import wire
from footage import SECOND
from recorder import now


class Session:
    """`send` is a coroutine function that takes bytes; `hang_up` cuts the carrier."""

    def __init__(self, recorder, carrier, send, hang_up):
        self._recorder = recorder
        self._carrier = carrier
        self._send = send
        self.hang_up = hang_up
        self._playing = None
        self._sent = self._acknowledged = 0
        self._window_moved = asyncio.Event()
        recorder.sessions.add(self)
        self._note("open")

    def close(self):
        self._stop()
        self._recorder.sessions.remove(self)
        self._note("close")

    async def send(self, data):
        await self._recorder.wait_for_light()
        await self._send(data)

    async def receive(self, kind, body):
        # A dark port reads nothing, so what the client says waits until it is lit again.
        await self._recorder.wait_for_light()
        if kind == b"sack":
            self._acknowledged = int.from_bytes(body, "big")
            self._note(f"ack {self._acknowledged}")
            self._window_moved.set()
        elif kind == b"ctrl":
            await self._command(wire.Control.decode(body))

    def _note(self, text):
        self._recorder.note(f"{self._carrier} {text}")

    def _stop(self):
        if self._playing:
            self._playing.cancel()

    async def _command(self, request):
        names = {wire.START_STREAM: "start", wire.SWITCH_STREAM: "switch", wire.KEEP_ALIVE: "keepalive"}
        words = [f"{key}={value}" for key, value in request.params.items()]
        self._note(" ".join([names.get(request.code, str(request.code)), *words]))
        if request.code == wire.KEEP_ALIVE:
            return

        status, objects = wire.OK if request.code in names else wire.UNKNOWN_COMMAND, None
        if request.code == wire.START_STREAM:
            self._stop()
            try:
                status, objects = self._choose(request.params)
                window = int(request.params["maxinflight"])
            except (KeyError, ValueError):
                status, objects = wire.BAD_REQUEST, None
            if status == wire.NOT_FOUND and (camera := self._recorder.cameras.get(request.params.get("cameraId"))):
                await asyncio.sleep(camera.not_found_delay)
        await self.send(wire.Control(wire.RESPONSE, request.code, request.request_id, status).encode())
        if objects:
            self._sent = self._acknowledged = 0
            self._playing = asyncio.create_task(self._play(objects, window))

    def _choose(self, params):
        """The answer to a start command, and what to send after it."""
        busy = self._recorder.busy()
        if busy is not None:
            return busy, None
        camera = self._recorder.cameras.get(params["cameraId"])
        if not camera:
            return wire.NOT_FOUND, None
        if self._recorder.tokens.get(params.get("authToken")) != camera.id:
            return wire.NOT_AUTHORIZED, None

        recording, cookie = self._recorder.recording, int(params["cookie"])
        if params["startTime"] == "now":
            return wire.OK, section(camera.tracks, cookie, True, all_frames(camera, recording, [(now(), None)]))

        start = int(params["startTime"])
        backwards = params["dir" if "iframe" in params else "searchDir"] == "1"
        if backwards:
            start = recording.last_until(start)
        if start is None or start > now() or not recording.after(start):
            return wire.NOT_FOUND, None
        if "iframe" in params:
            step = max(abs(int(params["interval"])), 1) * SECOND
            frames = key_frames(camera.video.track, recording, start, -step if backwards else step)
            return wire.OK, section([camera.video.track], cookie, False, frames)
        return wire.OK, section(camera.tracks, cookie, False, all_frames(camera, recording, recording.after(start)))

    async def _play(self, objects, window):
        try:
            async for data in objects:
                if data.startswith(b"smpl"):
                    while self._sent - self._acknowledged >= window and not self._recorder.options.ignore_window:
                        self._window_moved.clear()
                        await self._window_moved.wait()
                    self._sent += 1
                await self.send(data)
                await asyncio.sleep(0)
        except ConnectionError:
            pass


def notification(code, **params):
    return wire.Control(wire.NOTIFICATION, code, params=params).encode()


def live_status(live):
    return notification(wire.LIVE_STATUS, isLive=int(live), liveTime=now())


async def section(tracks, cookie, live, samples):
    yield wire.section_header(cookie, live)
    for track in tracks:
        for data in track.description:
            yield data
    async for data in samples:
        yield data
    yield notification(wire.NO_MORE_DATA, cookie=cookie, error=0)


class LiveEdge:
    """Holds back samples that have not happened yet, and tells a client when it reaches or leaves the present."""

    MAX_LAG = 2 * SECOND

    def __init__(self, recording):
        self._recording = recording
        self._reached = False

    async def wait_for(self, time):
        if time > now() and not self._reached:
            self._reached = True
            yield live_status(True)
        elif time < now() - self.MAX_LAG and self._reached and self._recording.covers(time):
            # A client that is told so will ask for the recording when it has to reconnect.
            self._reached = False
            yield live_status(False)
        if time > now():
            await asyncio.sleep((time - now()) / SECOND)


async def all_frames(camera, recording, spans):
    edge = LiveEdge(recording)
    for start, end in spans:
        timelines = [zip(track.times(start, end), itertools.repeat(track)) for track in camera.tracks]
        for time, track in heapq.merge(*timelines, key=lambda entry: entry[0]):
            async for data in edge.wait_for(time):
                yield data
            # What comes before the picture that was on show at the start is only there to be decoded.
            yield track.sample(time, catch_up=time + track.period <= start)


async def key_frames(track, recording, time, step):
    edge = LiveEdge(recording)
    find = recording.last_until if step < 0 else recording.first_from
    while (time := find(time)) is not None:
        time = track.key_time(time)
        async for data in edge.wait_for(time):
            yield data
        yield track.sample(time)
        time += step
