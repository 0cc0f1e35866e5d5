"""The recorder's end of a peer-to-peer link: ICE by aioice, and the streams over SCTP. Also the cloud's STUN server."""

import asyncio
import contextlib
import socket
import sys

import aioice
from aiohttp import web
from aioice import stun

import sctp
import wire
from streaming import Session

STREAM_PORT = 8887
RECEIVE_BUFFER_SIZE = 4 * 1024 * 1024


def warn_of_a_small_receive_buffer():
    """The kernel gives a socket no more than net.core.rmem_max, which is far less on a stock machine."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER_SIZE)
        # Linux reports twice what it grants, the other half being its own bookkeeping.
        granted = probe.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF) // 2
    if granted < RECEIVE_BUFFER_SIZE:
        print(
            f"simulator: the kernel grants a receive buffer of {granted // 1024} KiB,"
            f" not {RECEIVE_BUFFER_SIZE // 1024} KiB: a peer-to-peer link with a backlog may stall for retransmissions;"
            " raise it with"
            f" sysctl -w net.core.rmem_max={RECEIVE_BUFFER_SIZE}",
            file=sys.stderr,
            flush=True,
        )


class StunServer(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self._transport = transport

    def datagram_received(self, data, source):
        with contextlib.suppress(ValueError):
            request = stun.parse_message(data)
            response = stun.Message(stun.Method.BINDING, stun.Class.RESPONSE, request.transaction_id)
            response.attributes["XOR-MAPPED-ADDRESS"] = source
            self._transport.sendto(bytes(response), source)


class FarEnd:
    def __init__(self, recorder, address):
        self._recorder = recorder
        self._address = address
        self._links = {}  # task -> ICE connection
        self._stack = sctp.Stack()
        self.commands = {"cut": self._cut}
        # Otherwise aioice offers every address of the machine.
        aioice.ice.get_host_addresses = lambda **_: [address]
        # A client's acknowledgements of a backlog's samples, one small datagram each, come faster than this one thread
        # reads them while it sends, and each that is lost holds its stream back for a retransmission's time-out.
        aioice.turn.UDP_SOCKET_BUFFER_SIZE = RECEIVE_BUFFER_SIZE
        warn_of_a_small_receive_buffer()

    async def listen_for_stun(self, port):
        loop = asyncio.get_running_loop()
        transport, _ = await loop.create_datagram_endpoint(StunServer, (self._address, port))
        return transport.get_extra_info("sockname")[1]

    def routes(self):
        return [web.post("/sg/sessions", self._answer_offer)]

    async def _answer_offer(self, request):
        ice = aioice.Connection(ice_controlling=False)
        await ice.gather_candidates()
        for line in (await request.text()).splitlines():
            key, value = line.split("=", 1)
            if key == "candidate":
                await ice.add_remote_candidate(aioice.Candidate.from_sdp(value))
            elif key == "userfrag":
                ice.remote_username = value
            elif key == "password":
                ice.remote_password = value
        await ice.add_remote_candidate(None)

        link = asyncio.create_task(self._run_link(ice))
        self._links[link] = ice
        link.add_done_callback(self._links.pop)
        lines = [f"candidate={candidate.to_sdp()}" for candidate in ice.local_candidates]
        lines += [f"userfrag={ice.local_username}", f"password={ice.local_password}"]
        return web.Response(text="".join(f"{line}\n" for line in lines))

    async def _run_link(self, ice):
        try:
            await ice.connect()
            self._recorder.note("link up")
            with sctp.Path(self._stack, ice.send) as path:
                async with asyncio.TaskGroup() as tasks:
                    tasks.create_task(self._accept(path.listen(STREAM_PORT), tasks))
                    while True:
                        path.input(await ice.recv())
        except* ConnectionError:
            pass
        finally:
            await ice.close()

    async def _accept(self, listener, tasks):
        with listener:
            while True:
                tasks.create_task(self._serve(await listener.accept()))

    async def _serve(self, socket):
        session, splitter = Session(self._recorder, "sctp", socket.send, socket.close), wire.Splitter()
        try:
            with socket, contextlib.suppress(ConnectionError):
                while data := await socket.receive():
                    for _, kind, body in splitter.feed(data):
                        await session.receive(kind, body)
        finally:
            session.close()

    async def _cut(self):
        """Ends every link without a word to its client."""
        for ice in list(self._links.values()):
            await ice.close()
