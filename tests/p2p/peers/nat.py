"""A NAT in front of a UDP server on loopback: nat.py SERVER_PORT.

Prints the port on which it takes datagrams for the server, and then the port from which the server sees them come.
"""

import select
import socket
import sys


def open_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    return sock


def main():
    server = ("127.0.0.1", int(sys.argv[1]))
    inside = open_socket()
    outside = open_socket()
    client = None
    while True:
        for sock in select.select([inside, outside], [], [])[0]:
            data, source = sock.recvfrom(2048)
            if sock is inside:
                client = source
                outside.sendto(data, server)
            elif client:
                inside.sendto(data, client)


main()
