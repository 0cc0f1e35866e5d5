"""A TLS server for one connection, which misbehaves as its first argument says. Prints its port first."""

import socket
import ssl
import sys

mode, certificate, key = sys.argv[1:]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
names = []
context.sni_callback = lambda _socket, name, _context: names.append(name)

with socket.create_server(("127.0.0.1", 0)) as listener:
    print(listener.getsockname()[1], flush=True)
    connection = context.wrap_socket(listener.accept()[0], server_side=True)

if mode == "truncate":
    connection.sendall(b"x" * 10000)
    connection.close()  # Without a close-notify.
elif mode == "deaf":
    sys.stdin.read()
elif mode == "name":
    print(names[0], flush=True)
