#!/usr/bin/env python3
"""A TLS front for the service simulator, for the Wine benchmark: accepts
TLS on 127.0.0.1 (a throwaway certificate for IP 127.0.0.1) and passes the
bytes to the simulator and back. Each accepted socket has TCP_NODELAY and
acknowledges at once (TCP_QUICKACK, set again after each read, as Linux
clears it): Wine's WinHTTP writes a request's head and body in two sends,
and a delayed acknowledgement would add ~40 ms to every kept-connection
request, measuring that rather than the program.

Usage: tls_proxy.py CERT.pem KEY.pem SIM_HOST:PORT   (prints "listening on PORT")"""
import socket
import ssl
import sys
import threading

CERT, KEY, TARGET = sys.argv[1], sys.argv[2], sys.argv[3]
HOST, PORT = TARGET.rsplit(":", 1)


def quick(s):
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if hasattr(socket, "TCP_QUICKACK"):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            quick(src)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(raw, ctx):
    try:
        quick(raw)
        client = ctx.wrap_socket(raw, server_side=True)
        upstream = socket.create_connection((HOST, int(PORT)))
        quick(upstream)
    except OSError:
        raw.close()
        return
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("listening on", listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, ctx), daemon=True).start()


if __name__ == "__main__":
    main()
