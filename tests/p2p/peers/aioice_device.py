"""A device whose ICE agent is aioice, in the controlled role on loopback.

Prints its HTTP port, answers one POST to /sg/sessions, prints "connected" once a pair is nominated, and from then on
sends every datagram back. Its first check has been answered before the reply leaves, as on a path that is faster
than the relay.
"""

import asyncio

import aioice
from aiohttp import web

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


class Device(aioice.Connection):
    def __init__(self):
        super().__init__(ice_controlling=False)
        self.checked = asyncio.Event()
        self.task = None

    def check_complete(self, pair):
        super().check_complete(pair)
        self.checked.set()

    async def echo(self):
        await self.connect()
        print("connected", flush=True)
        while True:
            await self.send(await self.recv())

    async def answer(self, request):
        await self.gather_candidates()
        for line in (await request.text()).splitlines():
            key, value = line.split("=", 1)
            if key == "candidate":
                await self.add_remote_candidate(aioice.Candidate.from_sdp(value))
            elif key == "userfrag":
                self.remote_username = value
            elif key == "password":
                self.remote_password = value
        await self.add_remote_candidate(None)

        self.task = asyncio.create_task(self.echo())
        await self.checked.wait()

        lines = [f"candidate={candidate.to_sdp()}" for candidate in self.local_candidates]
        lines += [f"userfrag={self.local_username}", f"password={self.local_password}"]
        return web.Response(text="".join(line + "\n" for line in lines))


async def main():
    app = web.Application()
    app.router.add_post("/sg/sessions", Device().answer)
    runner = web.AppRunner(app)
    await runner.setup()
    await web.TCPSite(runner, "127.0.0.1", 0).start()
    print(runner.addresses[0][1], flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
