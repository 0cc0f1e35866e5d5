"""Just enough of libusrsctp, on asyncio, to accept associations inside somebody else's datagrams."""

import asyncio
import contextlib
import ctypes
import errno
import itertools
import socket
import struct
import time
from ctypes import c_char_p, c_int, c_size_t, c_uint, c_uint8, c_void_p

AF_CONN = 123
SCTP_NODELAY = 4
TICK_MILLISECONDS = 10
SWEEP_TICKS = 10
MESSAGE_SIZE = 16384

library = ctypes.CDLL("libusrsctp.so.2", use_errno=True)
library.usrsctp_socket.restype = library.usrsctp_accept.restype = c_void_p
library.usrsctp_sendv.restype = library.usrsctp_recvv.restype = ctypes.c_ssize_t
Output = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p, c_size_t, c_uint8, c_uint8)
Upcall = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_int)
library.usrsctp_set_upcall.argtypes = [c_void_p, Upcall, c_void_p]


class Stack:
    """The library, which has one state for the whole process."""

    def __init__(self):
        self.paths = {}  # number -> Path
        self.numbers = itertools.count(1)
        self.sockets = set()  # open ones, whose upcalls the library holds
        self._output = Output(self._send_packet)
        library.usrsctp_init_nothreads(0, self._output, None)
        self._timers = asyncio.create_task(self._run_timers())

    def _send_packet(self, number, packet, size, _type_of_service, _dont_fragment):
        if path := self.paths.get(number):
            path.outgoing.put_nowait(ctypes.string_at(packet, size))
        return 0

    async def _run_timers(self):
        ticks = itertools.count(1)
        # The stack is told the time that has really passed: a loop that is busy sending wakes up late, and a stack
        # told less would stretch every retransmission time-out and heartbeat by as much.
        last, unspent = time.monotonic(), 0.0
        while True:
            await asyncio.sleep(TICK_MILLISECONDS / 1000)
            now = time.monotonic()
            unspent += (now - last) * 1000
            last = now
            elapsed = int(unspent)
            unspent -= elapsed
            library.usrsctp_handle_timers(elapsed)
            # The stack tells each socket what has changed for it, and now and then every socket looks again.
            if next(ticks) % SWEEP_TICKS == 0:
                for socket_ in list(self.sockets):
                    socket_.wake()


class Path:
    """The way to one peer. `send` is a coroutine function that takes a packet."""

    def __init__(self, stack, send):
        self._stack = stack
        self._send = send
        self._number = next(stack.numbers)
        self.outgoing = asyncio.Queue()

    def __enter__(self):
        self._stack.paths[self._number] = self
        library.usrsctp_register_address(c_void_p(self._number))
        self._sender = asyncio.create_task(self._send_packets())
        return self

    def __exit__(self, *_):
        self._sender.cancel()
        library.usrsctp_deregister_address(c_void_p(self._number))
        del self._stack.paths[self._number]

    def input(self, packet):
        library.usrsctp_conninput(c_void_p(self._number), packet, c_size_t(len(packet)), 0)

    def listen(self, port):
        handle = library.usrsctp_socket(AF_CONN, socket.SOCK_STREAM, socket.IPPROTO_SCTP, None, None, 0, None)
        listener = Socket(self._stack, handle)
        address = struct.pack("HHP", AF_CONN, socket.htons(port), self._number)
        if library.usrsctp_bind(listener.handle, address, len(address)) or library.usrsctp_listen(listener.handle, 16):
            raise OSError(ctypes.get_errno(), "Cannot listen")
        return listener

    async def _send_packets(self):
        with contextlib.suppress(ConnectionError):
            while True:
                await self._send(await self.outgoing.get())


class Socket:
    def __init__(self, stack, handle):
        self._stack = stack
        self.handle = c_void_p(handle)
        self._unsent = bytearray()
        # Set by the stack from inside its calls, which all run on this thread, whenever the socket may have changed.
        self._changed = asyncio.Event()
        self._upcall = Upcall(lambda *_: self._changed.set())
        library.usrsctp_set_non_blocking(self.handle, 1)
        library.usrsctp_set_upcall(self.handle, self._upcall, None)
        stack.sockets.add(self)
        self._set_option(socket.IPPROTO_SCTP, SCTP_NODELAY, struct.pack("i", 1))
        self._set_option(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def wake(self):
        self._changed.set()

    def close(self):
        """Aborts the association."""
        if self.handle:
            library.usrsctp_close(self.handle)
            self.handle = None
            self._stack.sockets.discard(self)
            self.wake()

    async def accept(self):
        return Socket(self._stack, await self._retry(lambda: library.usrsctp_accept(self.handle, None, None) or -1))

    async def receive(self):
        """Empty at the end."""
        buffer = ctypes.create_string_buffer(MESSAGE_SIZE)
        unused = [ctypes.byref(c_uint()) for _ in range(3)]
        size = await self._retry(
            lambda: library.usrsctp_recvv(self.handle, buffer, c_size_t(MESSAGE_SIZE), None, None, None, *unused)
        )
        return buffer.raw[:size]

    async def send(self, data):
        # What a cancelled sender leaves behind goes out ahead of the next one's bytes, so no object is cut short.
        self._unsent += data
        while self._unsent:
            await self._retry(self._send_some)

    def _send_some(self):
        part = bytes(self._unsent[:MESSAGE_SIZE])
        if not part:
            return 0
        size = library.usrsctp_sendv(self.handle, c_char_p(part), c_size_t(len(part)), None, 0, None, 0, 0, 0)
        del self._unsent[: max(size, 0)]
        return size

    def _set_option(self, level, name, value):
        library.usrsctp_setsockopt(self.handle, level, name, value, len(value))

    async def _retry(self, call):
        while self.handle:
            self._changed.clear()
            if (result := call()) >= 0:
                return result
            if ctypes.get_errno() != errno.EWOULDBLOCK:
                break
            await self._changed.wait()
        raise ConnectionError("The association has ended")
