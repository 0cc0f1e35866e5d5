"""Commands on standard input, through which a test looks into the simulator and makes it misbehave.

A command is one line of tab-separated words. Its answer is any number of lines, then an empty one.
"""

import asyncio
import sys
import threading
import time
from pathlib import Path

from recorder import set_clock_offset
from server import ArrangedReply
from streaming import live_status


class Console:
    def __init__(self, recorder, servers):
        self._recorder = recorder
        self._servers = servers
        self.commands = {
            "journal": self._journal,
            "reply": self._reply,
            "forget": self._forget,
            "drop": self._drop,
            "mute": self._mute,
            "busy": self._busy,
            "dark": self._dark,
            "clock": self._clock,
            "notfound": self._not_found,
            "inject": self._inject,
            "live": self._announce_live,
            "payload": self._payload,
            "picture": self._picture,
            "footage": self._footage,
        }

    def start(self):
        threading.Thread(target=self._read, args=[asyncio.get_running_loop()], daemon=True).start()

    def _read(self, loop):
        try:
            for line in sys.stdin:
                name, *words = line.rstrip("\n").split("\t")
                try:
                    answer = asyncio.run_coroutine_threadsafe(self.commands[name](*words), loop).result() or []
                except Exception as error:
                    answer = [f"error: {error!r}"]
                print("".join(f"{line}\n" for line in answer), flush=True)
        except OSError:
            pass

    async def _journal(self):
        return list(self._recorder.journal)

    async def _reply(self, part, status, body_file, ending):
        self._servers.arranged[part] = ArrangedReply(int(status), Path(body_file).read_bytes(), ending)

    async def _forget(self):
        self._servers.arranged.clear()

    async def _drop(self):
        for session in list(self._recorder.sessions):
            session.hang_up()

    async def _mute(self):
        for port in self._recorder.stream_ports:
            port.mute()

    async def _busy(self, seconds, status):
        self._recorder.busy_status = int(status)
        self._recorder.busy_until = time.monotonic() + float(seconds)

    async def _dark(self, seconds):
        self._recorder.go_dark(seconds)

    async def _clock(self, seconds):
        set_clock_offset(seconds)

    async def _not_found(self, camera, seconds):
        self._recorder.cameras[camera].not_found_delay = float(seconds)

    async def _inject(self, file):
        for session in list(self._recorder.sessions):
            await session.send(Path(file).read_bytes())

    async def _announce_live(self):
        for session in list(self._recorder.sessions):
            await session.send(live_status(True))

    async def _payload(self, camera, track, time, file):
        Path(file).write_bytes(self._recorder.cameras[camera].tracks[int(track) - 1].payload(int(time)))

    async def _picture(self, camera, time, file):
        Path(file).write_bytes(await asyncio.to_thread(self._recorder.cameras[camera].video.picture, int(time)))

    async def _footage(self, camera, start, end, file):
        Path(file).write_bytes(self._recorder.cameras[camera].video.bare_stream(int(start), int(end)))
