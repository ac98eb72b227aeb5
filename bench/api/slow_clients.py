#!/usr/bin/env python3
"""Idle and trickling clients beside ordinary ones.

Opens IDLE keep-alive connections (each answers one request, then stays
silent), starts one client that sends a request a byte at a time over
DURATION seconds, and meanwhile times ordinary requests from two other
processes: /api/health on a new connection each time and the first product
page on one kept-alive connection. At the end every idle connection must
still answer and the trickled request must have been answered.

Prints "key value" lines for bench/api/run.

usage: slow_clients.py PORT [--idle N] [--duration SECONDS]
"""

import argparse
import multiprocessing
import socket
import statistics
import time

HOST = "127.0.0.1"
PROBE_PAUSE = 0.01  # between one probe's requests


def request_bytes(path):
    return f"GET {path} HTTP/1.1\r\nHost: bench\r\nUser-Agent: bench-api\r\n\r\n".encode()


def read_response(sock):
    """Reads one Content-Length framed response; returns its status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the headers ended")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed inside the body")
        body += chunk
    return status


def connect(port):
    sock = socket.create_connection((HOST, port), timeout=20)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def timed(sock, path):
    start = time.perf_counter()
    sock.sendall(request_bytes(path))
    status = read_response(sock)
    return status, (time.perf_counter() - start) * 1000.0


def probe(port, path, fresh_connections, duration, results):
    """Times requests until `duration` has passed; milliseconds go to `results`."""
    latencies, failures = [], 0
    deadline = time.monotonic() + duration
    sock = None if fresh_connections else connect(port)
    while time.monotonic() < deadline:
        try:
            if fresh_connections:
                start = time.perf_counter()
                with connect(port) as fresh:
                    status, _ = timed(fresh, path)
                elapsed = (time.perf_counter() - start) * 1000.0
            else:
                status, elapsed = timed(sock, path)
            if status != 200:
                failures += 1
            latencies.append(elapsed)
        except OSError:
            failures += 1
            if not fresh_connections:
                sock = connect(port)
        time.sleep(PROBE_PAUSE)
    results.put((path, latencies, failures))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--idle", type=int, default=200)
    parser.add_argument("--duration", type=float, default=8.0)
    args = parser.parse_args()

    idle = []
    for _ in range(args.idle):
        sock = connect(args.port)
        if timed(sock, "/api/health")[0] != 200:
            raise SystemExit("an idle connection's first request failed")
        idle.append(sock)

    trickled = request_bytes("/api/health")
    pause = args.duration / len(trickled)
    trickler = connect(args.port)
    trickler.sendall(trickled[:1])

    context = multiprocessing.get_context("fork")
    results = context.Queue()
    probes = [
        context.Process(target=probe, args=(args.port, "/api/health", True, args.duration, results)),
        context.Process(
            target=probe,
            args=(args.port, "/api/products?page=1&limit=20", False, args.duration, results),
        ),
    ]
    for p in probes:
        p.start()

    trickle_start = time.monotonic()
    for byte in trickled[1:]:
        time.sleep(pause)
        trickler.sendall(bytes([byte]))
    trickle_status = read_response(trickler)
    trickle_seconds = time.monotonic() - trickle_start

    gathered = [results.get(timeout=args.duration + 30) for _ in probes]
    for p in probes:
        p.join()

    still_open = 0
    for sock in idle:
        try:
            if timed(sock, "/api/health")[0] == 200:
                still_open += 1
        except OSError:
            pass
        sock.close()

    print(f"idle_connections {args.idle}")
    print(f"idle_still_answering {still_open}")
    print(f"trickle_status {trickle_status}")
    print(f"trickle_seconds {trickle_seconds:.1f}")
    all_latencies = []
    failures = 0
    for path, latencies, failed in gathered:
        all_latencies += latencies
        failures += failed
        name = "health_new_conn" if path == "/api/health" else "products_keepalive"
        print(f"{name}_requests {len(latencies)}")
        print(f"{name}_median_ms {statistics.median(latencies):.2f}")
        print(f"{name}_max_ms {max(latencies):.2f}")
    all_latencies.sort()
    print(f"probe_requests {len(all_latencies)}")
    print(f"probe_failures {failures}")
    print(f"probe_p99_ms {all_latencies[int(0.99 * (len(all_latencies) - 1))]:.2f}")
    print(f"probe_max_ms {all_latencies[-1]:.2f}")
    print(f"probe_over_50ms {sum(1 for x in all_latencies if x > 50.0)}")


if __name__ == "__main__":
    main()
