#!/usr/bin/env python3
"""A static release server the way Python's http.server is one: connections kept between
requests (HTTP/1.1), each reply's headers and body written to the socket separately, Nagle's
algorithm left on. Serves FOLDER on 127.0.0.1 at a free port, written to PORT_FILE once it
listens; stops on SIGTERM. With --nodelay it sets TCP_NODELAY on every connection instead:
the same server without the stall, for comparison.

usage: nagle_server.py FOLDER PORT_FILE [--nodelay]
"""
import functools
import http.server
import os
import signal
import socket
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


class NoDelayServer(http.server.ThreadingHTTPServer):
    def get_request(self):
        conn, addr = super().get_request()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn, addr


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    nodelay = "--nodelay" in sys.argv[3:]
    handler = functools.partial(Handler, directory=folder)
    server_class = NoDelayServer if nodelay else http.server.ThreadingHTTPServer
    server = server_class(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
