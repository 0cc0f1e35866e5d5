"""What every port of the simulator has in common: TLS, the journal, logins, and replies that a test has arranged."""

import asyncio
import base64
import ssl
import subprocess
import tempfile
from dataclasses import dataclass

from aiohttp import web


def load_certificate(chain_file, key_file=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(chain_file, key_file)
    return context


def self_signed():
    with tempfile.NamedTemporaryFile() as file:
        request = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=recorder"
        file.write(subprocess.run([*request.split(), "-keyout", "-"], capture_output=True, check=True).stdout)
        file.flush()
        return load_certificate(file.name)


def basic_login(login):
    """Middleware that challenges every request which does not carry "user:password"."""
    expected = "Basic " + base64.b64encode(login.encode()).decode()

    @web.middleware
    async def check(request, handler):
        if request.headers.get("Authorization") != expected:
            raise web.HTTPUnauthorized(headers={"WWW-Authenticate": 'Basic realm="recorder"'})
        return await handler(request)

    return check


@dataclass
class ArrangedReply:
    status: int
    body: bytes
    ending: str  # "whole"; or, after half of the body, "cut" the connection or "stall"

    async def send(self, request):
        response = web.StreamResponse(status=self.status)
        response.content_length = len(self.body)
        await response.prepare(request)
        await response.write(self.body if self.ending == "whole" else self.body[: len(self.body) // 2])
        if self.ending == "cut":
            request.transport.close()
        while self.ending != "whole" and request.transport and not request.transport.is_closing():
            await asyncio.sleep(0.1)
        return response


class Servers:
    def __init__(self, recorder):
        self._recorder = recorder
        self.arranged = {}  # part of a request target -> ArrangedReply

    async def listen(self, address, port, routes, tls=None, guards=()):
        """Serves the routes, behind the guarding middlewares, and returns the port."""

        @web.middleware
        async def observe(request, handler):
            self._recorder.note(f"{request.method} {request.raw_path}")
            for part, reply in self.arranged.items():
                if part in request.raw_path:
                    return await reply.send(request)
            try:
                return await handler(request)
            except ConnectionResetError:
                return web.Response()  # A client may leave at any moment, which is worth no traceback.

        application = web.Application(middlewares=[*guards, observe])
        application.add_routes(routes)
        runner = web.AppRunner(application, access_log=None)
        await runner.setup()
        await web.TCPSite(runner, address, port, ssl_context=tls, reuse_address=True).start()
        return runner.addresses[0][1]
