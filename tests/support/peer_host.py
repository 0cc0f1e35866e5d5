"""The Linux half of PeerProcess: runs one program for a test, and kills it when the test hangs up.

The test writes the command to a file and listens on a loopback port. Both sides then send messages made of a
one-letter kind, a four-byte big-endian length and that many bytes.
"""

import os
import queue
import signal
import socket
import struct
import subprocess
import sys
import threading

HEAD = struct.Struct(">cI")


def main(port, command_file):
    with open(command_file, "rb") as file:
        command = file.read().split(b"\0")[:-1]
    test = socket.create_connection(("127.0.0.1", int(port)))
    test.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sending = threading.Lock()

    def send(kind, body=b""):
        with sending:
            try:
                test.sendall(HEAD.pack(kind, len(body)) + body)
            except OSError:
                pass

    os.environ["PATH"] = os.environ.get("PATH", os.defpath) + ":/usr/sbin"
    os.environ["PYTHONUNBUFFERED"] = os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
    # Wine leaves it ignored, which would lose the exit code.
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    try:
        child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
    except OSError as error:
        send(b"F", str(error).encode())
        return
    send(b"S")

    def send_signal(number):
        try:
            os.killpg(child.pid, number)
        except ProcessLookupError:
            pass

    def relay_output():
        while chunk := os.read(child.stdout.fileno(), 1 << 16):
            send(b"O", chunk)
        send(b"E")

    pending_input = queue.Queue()

    def relay_input():
        try:
            for chunk in iter(pending_input.get, None):
                child.stdin.write(chunk)
                child.stdin.flush()
            child.stdin.close()
        except OSError:
            pass

    for task in (relay_output, relay_input, lambda: send(b"X", str(child.wait()).encode())):
        threading.Thread(target=task, daemon=True).start()

    # CTest ends a test that is out of time together with its descendants; the child is in a session of its own.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit())
    try:
        messages = test.makefile("rb")
        while len(head := messages.read(HEAD.size)) == HEAD.size:
            kind, length = HEAD.unpack(head)
            body = messages.read(length)
            if kind == b"I":
                pending_input.put(body)
            elif kind == b"C":
                pending_input.put(None)
            elif kind == b"K":
                send_signal(signal.Signals["SIG" + body.decode()])
    except OSError:
        pass
    finally:
        send_signal(signal.SIGKILL)
        child.wait()
        os._exit(0)


if __name__ == "__main__":
    main(*sys.argv[1:])
