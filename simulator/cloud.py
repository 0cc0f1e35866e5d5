"""The cloud: a service that hands out logins, and for each device a relay in front of the recorder."""

import asyncio
import secrets

from aiohttp import web

from carriers import StreamPort
from server import basic_login, self_signed
from web_api import WebApi, content

TENANT = "T1"
# Cookies do not tell ports apart, so each relay has an address of its own.
RELAY_ADDRESSES = {"D1": "127.0.0.2", "D2": "127.0.0.3"}


def secret(kind):
    return f"{kind}-secret-{secrets.token_hex(8)}"


def eavesdrop(recorder, name):
    """Middleware that writes every request into the journal with its fields, whether it is let in or not."""

    @web.middleware
    async def note(request, handler):
        fields = (f"{key}: {value}" for key, value in request.headers.items() if key != "Host")
        recorder.note(" | ".join([f"{name} {request.method} {request.raw_path}", *fields]))
        return await handler(request)

    return note


class Relay:
    """Lets in whoever has the cookie of a login whose token has been presented."""

    def __init__(self, recorder, far_end):
        self._recorder = recorder
        self._far_end = far_end
        self._promised = {}  # token -> cookie
        self.admitted = set()
        self.admits = True
        self._host = None

    async def listen(self, servers, address, port, tls):
        routes = [
            web.get("/", self._present_token),
            *WebApi(self._recorder).routes("/apix"),
            *StreamPort(self._recorder, "relayed").http_routes(),
            *(self._far_end.routes() if self._far_end else []),
        ]
        guards = [eavesdrop(self._recorder, "relay"), self._check_cookie, self._check_web_api]
        port = await servers.listen(address, port, routes, tls, guards)
        domain = self._recorder.options.cloud_domain
        number = list(RELAY_ADDRESSES.values()).index(address) + 1
        self._host = f"relay{number}.{domain}:{port}" if domain else f"{address}:{port}"

    @web.middleware
    async def _check_web_api(self, request, handler):
        if request.path.startswith("/apix/") and not self._recorder.web_api_up:
            raise web.HTTPBadGateway()
        return await handler(request)

    def promise_login(self):
        """The service's reply to a device login."""
        token, cookie = secret("sso"), secret("cookie")
        self._promised[token] = cookie
        where = "local" if self._recorder.options.local_relay else "remote"
        return f"{self._host}\n$SSOTKP={token}\n$PROTOCOL=HTTPS\nRELAY_SESSION={where}\nSESSIONID={cookie}\n"

    @web.middleware
    async def _check_cookie(self, request, handler):
        if request.path != "/" and request.cookies.get("SESSIONID") not in self.admitted:
            raise web.HTTPUnauthorized(headers={"X-Relay": "true"})
        return await handler(request)

    async def _present_token(self, request):
        cookie = self._promised.pop(request.query.get("ssotkp"), None)
        if not cookie:
            raise web.HTTPUnauthorized(headers={"WWW-Authenticate": 'Basic realm="relay"'})
        if self.admits:
            self.admitted.add(cookie)
        response = web.Response()
        if domain := self._recorder.options.cloud_domain:
            # A relay under the service's name can set a cookie for the service too. Clients must not send it there.
            response.set_cookie("RELAY_WIDE", secret("wide"), domain=domain)
        return response


class Cloud:
    def __init__(self, recorder, far_end=None):
        self._recorder = recorder
        self._check_password = basic_login(recorder.options.login)
        self._sessions = {}  # bearer token -> session id
        self._relays = {device: Relay(recorder, far_end) for device in RELAY_ADDRESSES}
        self.commands = {"expire": self._expire}

    async def listen(self, servers, port, tls):
        """Returns the service's port. The relays have the same one, so that a restart finds them where they were."""
        relay_tls = self_signed()
        await asyncio.gather(
            *(relay.listen(servers, RELAY_ADDRESSES[device], port, relay_tls) for device, relay in self._relays.items())
        )
        routes = [
            web.get("/api/login/token", self._log_in),
            web.get("/api/version", self._version),
            web.get("/api/device/login/{device}", self._log_in_to_device),
        ]
        return await servers.listen("127.0.0.1", port, routes, tls, [eavesdrop(self._recorder, "service"), self._guard])

    @web.middleware
    async def _guard(self, request, handler):
        if request.path == "/api/login/token":
            return await self._check_password(request, handler)
        bearer, _, request["tenant"] = request.headers.get("Authorization", "").partition(";")
        request["session"] = self._sessions.get(bearer.removeprefix("X-Bearer "))
        if not request["session"]:
            raise web.HTTPUnauthorized()
        return await handler(request)

    async def _log_in(self, _):
        token = secret("bearer")
        response = content({"token": token})
        response.headers["X-Session-ID"] = self._sessions[token] = secret("session")
        if self._recorder.options.cloud_domain:
            response.set_cookie("SERVICE", secret("service"))  # for the service's own name only
        return response

    async def _version(self, request):
        return web.Response(text="1", headers={"X-Session-ID": request["session"]})

    async def _log_in_to_device(self, request):
        if request.headers.get("X-Session-ID") != request["session"]:
            raise web.HTTPUnauthorized()
        relay = self._relays.get(request.match_info["device"])
        if not relay or request["tenant"] != TENANT:
            raise web.HTTPNotFound()
        return web.Response(text=relay.promise_login())

    async def _expire(self, what):
        """Ends the logins to the "service", to the "relays", or to the relays "for ever"."""
        if what == "service":
            return self._sessions.clear()
        for relay in self._relays.values():
            relay.admitted.clear()
            relay.admits = what != "for ever"
