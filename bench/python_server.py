#!/usr/bin/env python3
"""The quick script a user would write instead of the program's listener.

A socketserver.ThreadingTCPServer (one thread per connection, default settings) that
speaks the same bytes as the program's listener:

  python_server.py close|http|echo REPLY_FILE

close: reads until the peer closes. http: reads lines until an empty one, writes the
104-byte reply of REPLY_FILE (bench_reference_server --print-reply) as five writes, shuts its sending side down, takes in what the peer
still sends (at most 1 s / 64 KiB) and closes. echo: the same after writing the first
non-empty line back without its line end. Listens on 127.0.0.1 on a port the system
picks, printed as "PORT <n>"; SIGTERM ends it.
"""

import signal
import socket
import socketserver
import sys
import time

MAX_LINE = 64 * 1024
LINGER_SECONDS = 1.0
LINGER_BYTES = 64 * 1024


def strip_line_end(line):
    if line.endswith(b"\n"):
        line = line[:-1]
        if line.endswith(b"\r"):
            line = line[:-1]
    return line


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        mode = self.server.mode
        if mode == "close":
            while self.rfile.read1(65536):
                pass
            return
        while True:
            line = self.rfile.readline(MAX_LINE + 1)
            if not line or not line.endswith(b"\n"):
                return  # the peer closed, or the line is too long
            text = strip_line_end(line)
            if mode == "http" and not text:
                for reply_line in self.server.reply_lines:
                    self.connection.sendall(reply_line)
                break
            if mode == "echo" and text:
                self.connection.sendall(text)
                break
        self.finish_sending()

    def finish_sending(self):
        self.connection.shutdown(socket.SHUT_WR)
        deadline = time.monotonic() + LINGER_SECONDS
        taken = 0
        while taken < LINGER_BYTES:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.connection.settimeout(left)
            try:
                data = self.connection.recv(16384)
            except OSError:
                return
            if not data:
                return
            taken += len(data)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode not in ("close", "http", "echo") or len(sys.argv) != 3:
        print("usage: python_server.py close|http|echo REPLY_FILE", file=sys.stderr)
        return 2
    with open(sys.argv[2], "rb") as reply:
        reply_lines = reply.read().splitlines(keepends=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with Server(("127.0.0.1", 0), Handler) as server:
        server.mode = mode
        server.reply_lines = reply_lines
        print(f"PORT {server.server_address[1]}", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
