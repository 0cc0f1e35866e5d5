"""A simulated video recorder and its cloud, for the tests, the demo and the benchmarks."""

import argparse
import asyncio
import os
import signal
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from carriers import StreamPort
from cloud import Cloud
from console import Console
from footage import SECOND, Studio
from recorder import CAMERA_DEFAULTS, Camera, Recorder, Recording, now, set_clock_offset
from server import Servers, basic_login, load_certificate, self_signed
from web_api import WebApi

DEFAULT_CAMERAS = [
    "Front door,audio=g711",
    "Car park,scene=smptehdbars,audio=aac,tone=330",
    "Warehouse,scene=gradients=speed=0.03:seed=7,codec=mpeg4",
    "Reception,scene=testsrc,size=480x360,codec=mjpeg,bitrate=2M",
]


def span(text):
    start, end = text.split(":")
    return int(start) * SECOND, None if end == "now" else int(end) * SECOND


def parse_options():
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "corva" / "footage"
    parser = argparse.ArgumentParser(prog="simulator", description=__doc__)
    add = parser.add_argument
    add("--login", required=True, metavar="USER:PASSWORD")
    add("--api-port", type=int, default=0, help="default: any free port")
    add("--stream-port", type=int, default=0, help="default: any free port")
    add("--camera", action="append", metavar="NAME[,SETTING=VALUE...]", help=f"repeatable; {CAMERA_DEFAULTS}")
    add("--recording", action="append", type=span, metavar="FROM:TO",
        help='seconds since 1970, TO may be "now"; repeatable; default: from an hour ago until now')
    add("--zone", default="Europe/Berlin", help="the recorder's time zone")
    add("--clock-offset", type=float, default=0, metavar="SECONDS",
        help="how far the recorder's clock runs ahead of this computer's; negative: behind")
    add("--loop", type=int, default=60, metavar="SECONDS", help="the length of the footage")
    add("--cache", default=cache, metavar="FOLDER", help="where the footage is kept")
    add("--journal", action="store_true", help="remember every request, for the journal command")
    add("--no-websocket", action="store_true", help="refuse the upgrade, so that clients use an HTTP session")
    add("--web-api-down", action="store_true", help="open the API port, and let the relays reach the web API, only "
        "after the command web-api-up, as a recorder whose web service starts after its streaming; needs --api-port")
    add("--ignore-window", action="store_true", help="send without waiting for acknowledgements")
    add("--chop", action="store_true", help="cut objects into WebSocket frames at random")
    add("--cloud-port", type=int, help="also play the cloud service, on this port; 0: any free port")
    add("--cloud-certificate", nargs=2, metavar=("CHAIN", "KEY"), help="PEM files; default: the service speaks HTTP")
    add("--local-relay", action="store_true", help="call the relays local, so that clients try no peer-to-peer link")
    add("--cloud-domain", metavar="NAME", help="name the relays relay1.NAME and relay2.NAME, and have the service and "
        "the relays set cookies, the relays' for all of NAME; the names must resolve to 127.0.0.2, 127.0.0.3")
    add("--peer-address", metavar="ADDRESS", help="offer peer-to-peer links and a STUN server on this address")
    add("--stun-port", type=int, default=0, help="default: any free port")
    return parser.parse_args()


def build_recorder(options):
    set_clock_offset(options.clock_offset)
    studio = Studio(options.cache, options.loop)
    with ThreadPoolExecutor() as pool:
        jobs = [pool.submit(Camera, n, text, studio) for n, text in enumerate(options.camera or DEFAULT_CAMERAS, 1)]
    last_hour = (now() // SECOND - 3600) * SECOND, None
    return Recorder([job.result() for job in jobs], Recording(options.recording or [last_hour]), options)


async def start_cloud(recorder, servers, console):
    options, ports, far_end = recorder.options, {}, None
    if options.peer_address:
        from far_end import FarEnd  # Only this needs aioice and libusrsctp.

        far_end = FarEnd(recorder, options.peer_address)
        ports["stun"] = await far_end.listen_for_stun(options.stun_port)
        console.commands |= far_end.commands
    cloud = Cloud(recorder, far_end)
    console.commands |= cloud.commands
    tls = options.cloud_certificate and load_certificate(*options.cloud_certificate)
    return {"cloud": await cloud.listen(servers, options.cloud_port, tls)} | ports


async def serve(options):
    recorder = build_recorder(options)
    servers = Servers(recorder)
    console = Console(recorder, servers)
    api_tls = self_signed()

    async def open_web_api():
        """Listens on the API port, once, and returns it."""
        if not recorder.web_api_up:
            recorder.web_api_up = True
            routes, guards = WebApi(recorder).routes("/api"), [basic_login(options.login)]
            options.api_port = await servers.listen("127.0.0.1", options.api_port, routes, api_tls, guards)
        return options.api_port

    async def web_api_up():
        await open_web_api()

    if options.web_api_down and not options.api_port:
        raise SystemExit("--web-api-down needs --api-port")
    console.commands["web-api-up"] = web_api_up
    ports = {
        "api": options.api_port if options.web_api_down else await open_web_api(),
        "stream": await servers.listen("127.0.0.1", options.stream_port, StreamPort(recorder).routes()),
    }
    if options.cloud_port is not None:
        ports |= await start_cloud(recorder, servers, console)
    print(*(f"{name}={port}" for name, port in ports.items()), flush=True)
    console.start()
    await asyncio.Future()


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    asyncio.run(serve(parse_options()))
