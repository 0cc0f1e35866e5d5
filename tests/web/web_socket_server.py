"""A WebSocket server on the websockets package. It prints its port, and speaks TLS if given a certificate and key."""

import asyncio
import ssl
import sys

import websockets


async def serve(socket):
    if socket.path == "/echo":
        async for message in socket:
            await socket.send(message)
        return

    # Returns one message in two fragments, with a ping between them that has to be answered, and closes.
    message = await socket.recv()

    async def fragments():
        yield message[:1000]
        await (await socket.ping(b"between"))
        yield message[1000:]

    await socket.send(fragments())


async def main():
    context = None
    if len(sys.argv) > 1:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*sys.argv[1:])
    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, max_size=None, ping_interval=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
