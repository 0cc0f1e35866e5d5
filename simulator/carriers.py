"""The stream port: a WebSocket with one session, or an HTTP session with one on each channel."""

import asyncio
import contextlib
import random

from aiohttp import WSMsgType, web

import wire
from streaming import Session


class HttpSession:
    """A long GET carries everything to the client; what the client says comes in POSTs with the same id."""

    def __init__(self):
        self.downstream = asyncio.get_running_loop().create_future()
        self.channels = {}
        self.muted = False

    async def write(self, response, data):
        if not self.muted:
            await response.write(data)

    def close_channel(self, channel):
        if session := self.channels.pop(channel, None):
            session.close()


class StreamPort:
    def __init__(self, recorder, http_name="http"):
        """`http_name` is what the journal calls the HTTP carrier."""
        self._recorder = recorder
        self._http_name = http_name
        self._http_sessions = {}
        recorder.stream_ports.append(self)

    def mute(self):
        """From now on, what the open HTTP sessions send is lost without a word, as when a network on the way has
        forgotten their connections. New sessions are not affected."""
        for http in self._http_sessions.values():
            http.muted = True

    def routes(self):
        return [web.get("/ws/zelserver", self._websocket), *self.http_routes()]

    def http_routes(self):
        return [web.get("/streaming", self._get), web.post("/streaming", self._post)]

    async def _wait_for_light(self, request):
        await self._recorder.wait_for_light()
        # A client that gave up while the port was dark has left nothing to answer; aiohttp drops this quietly.
        if request.transport is None or request.transport.is_closing():
            raise ConnectionResetError("the client left while the stream port was dark")

    async def _websocket(self, request):
        await self._wait_for_light(request)
        if self._recorder.options.no_websocket:
            raise web.HTTPNotFound()
        socket = web.WebSocketResponse(compress=False)
        await socket.prepare(request)
        whole_objects = asyncio.Lock()

        async def send_chopped(data):
            async with whole_objects:
                while data:
                    cut = random.randint(1, len(data))
                    await socket.send_bytes(data[:cut])
                    data = data[cut:]

        async def send(data):
            # A new start cancels the sender, which must not leave half an object behind.
            await (asyncio.shield(send_chopped(data)) if self._recorder.options.chop else socket.send_bytes(data))

        session, splitter = Session(self._recorder, "websocket", send, request.transport.abort), wire.Splitter()
        try:
            async for message in socket:
                if message.type == WSMsgType.BINARY:
                    for _, kind, body in splitter.feed(message.data):
                        await session.receive(kind, body)
        finally:
            session.close()
        return socket

    def _find(self, request):
        # The first POST may overtake the GET.
        return self._http_sessions.setdefault(request.query["sessid"], HttpSession())

    async def _get(self, request):
        await self._wait_for_light(request)
        if "close" in request.query:
            if http := self._http_sessions.get(request.query["sessid"]):
                http.close_channel(int(request.query["close"]))
            return web.Response()

        http = self._find(request)
        response = web.StreamResponse(headers={"Content-Type": "application/zel-stream"})
        try:
            await response.prepare(request)
            http.downstream.set_result((response, request.transport))
            while request.transport and not request.transport.is_closing():
                await asyncio.sleep(0.1)
        finally:
            del self._http_sessions[request.query["sessid"]]
            for channel in list(http.channels):
                http.close_channel(channel)
        return response

    async def _post(self, request):
        await self._wait_for_light(request)
        http, splitter = self._find(request), wire.Splitter()
        with contextlib.suppress(ConnectionError):
            async for data in request.content.iter_any():
                for channel, kind, body in splitter.feed(data):
                    if kind != b"noop":
                        await (await self._channel(http, channel)).receive(kind, body)
        return web.Response()

    async def _channel(self, http, channel):
        response, transport = await asyncio.shield(http.downstream)
        if channel not in http.channels:
            prefix = wire.channel_prefix(channel)
            http.channels[channel] = Session(
                self._recorder, self._http_name, lambda data: http.write(response, prefix + data), transport.abort
            )
        return http.channels[channel]
