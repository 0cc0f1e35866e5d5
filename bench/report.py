"""Takes every measurement a few times and prints the medians beside their targets, as a Markdown table."""

import argparse
import statistics
import subprocess
import sys
from collections import defaultdict

STREAM_COUNTS = [1, 4, 16, 32]
SOCKETS = ["tcp", "tls", "udp"]
MEASUREMENTS = [
    *(f"live {n}" for n in STREAM_COUNTS), "http-live 32", "ffmpeg 16", "latency", "http-latency", "seek", "export",
    "link", "sockets", "idle"
]


def measure(program, rounds):
    """The median of each figure, by measurement and name. The rounds take turns, so that all see the same machine."""
    values = defaultdict(list)
    for number in range(1, rounds + 1):
        for measurement in MEASUREMENTS:
            print(f"Round {number} of {rounds}: {measurement}", file=sys.stderr)
            output = subprocess.run([program, *measurement.split()], stdout=subprocess.PIPE, text=True, check=True)
            for name, value in map(str.split, output.stdout.splitlines()):
                values[measurement, name].append(float(value))
    return {key: statistics.median(figures) for key, figures in values.items()}


def rows(median):
    """Yields what was measured, the library's figure, what it is held against, the target and whether that is met."""
    shown = median["live 16", "shown_percent"]
    yield "16 live 1080p streams: frames shown", f"{shown:.1f}%", "", "at least 99%", shown >= 99
    ours, peer = median["live 16", "frame_ms"], median["ffmpeg 16", "frame_ms"]
    against = f"{ours / peer:.2f} x ffmpeg's {peer:.2f} ms"
    yield "- processor time per frame", f"{ours:.2f} ms", against, "at most 1.15 x", ours <= 1.15 * peer
    resident = median["live 16", "resident_mb"]
    yield "- peak resident memory", f"{resident:.0f} MB", "", "at most 600 MB", resident <= 600

    for what, name, unit in [("processor time per frame", "frame_ms", "ms"), ("memory per stream", "stream_mb", "MB")]:
        figures = " / ".join(f"{median[f'live {n}', name]:.2f}" for n in STREAM_COUNTS)
        ratio = median["live 32", name] / median["live 4", name]
        against = f"{ratio:.2f} x from 4 to 32"
        yield f"1 / 4 / 16 / 32 streams: {what}", f"{figures} {unit}", against, "at most 1.25 x", ratio <= 1.25
    figures = " / ".join(f"{median[f'live {n}', 'shown_percent']:.1f}" for n in STREAM_COUNTS)
    yield "1 / 4 / 16 / 32 streams: frames shown", f"{figures}%", "", "", None
    shown = median["http-live 32", "shown_percent"]
    yield "32 live streams over HTTP sessions: frames shown", f"{shown:.1f}%", "", "at least 99%", shown >= 99

    live_starts = [
        ("live 360p, started at a key frame", "latency", "fresh"),
        ("live 360p, started 500 ms after a key frame", "latency", "backlog"),
        ("live 360p over an HTTP session, started at a key frame", "http-latency", "http"),
    ]
    for start, measurement, name in live_starts:
        first, delay = median[measurement, f"{name}_first_ms"], median[measurement, f"{name}_delay_ms"]
        yield f"{start}: first frame", f"{first:.0f} ms", "", "at most 100 ms", first <= 100
        yield "- delay from camera to fetch", f"{delay:.0f} ms", "", "at most 40 ms", delay <= 40

    ours, peer = median["seek", "seek_ms"], median["seek", "ffmpeg_ms"]
    against = f"{ours / peer:.2f} x ffmpeg's {peer:.0f} ms"
    yield "seek in 1080p, across 25 frames", f"{ours:.0f} ms", against, "at most 1.3 x + 20 ms", ours <= 1.3 * peer + 20

    ours, peer = median["export", "mb_per_s"], median["export", "curl_mb_per_s"]
    against = f"{ours / peer:.2f} x curl's {peer:.0f} MB/s"
    yield "1 GiB export over TLS: speed", f"{ours:.0f} MB/s", against, "at least 0.7 x", ours >= 0.7 * peer
    growth = median["export", "growth_mb"]
    yield "- growth of resident memory", f"{growth:.1f} MB", "", "under 16 MB", growth < 16
    yield "- longest call from another thread", f"{median['export', 'longest_call_ms']:.1f} ms", "", "", None

    speed = median["link", "mbit_per_s"]
    yield "peer-to-peer link", f"{speed:.0f} Mbit/s", "", "at least 500 Mbit/s", speed >= 500

    speeds = " / ".join(f"{median['sockets', f'{kind}_mb_per_s']:.0f}" for kind in SOCKETS)
    yield "loopback TCP / TLS / UDP: speed", f"{speeds} MB/s", "", "", None
    counts = [median["sockets", f"{kind}_allocations"] for kind in SOCKETS]
    figures = " / ".join(f"{round(count, 2):g}" for count in counts)
    yield "- allocations per operation", figures, "", "0", max(counts) == 0
    inside = median["sockets", "tls_openssl_allocations"]
    yield "- inside OpenSSL, per TLS operation", f"{round(inside, 2):g}", "", "", None

    idle = median["idle", "core_percent"]
    yield "idle context, share of a core", f"{idle:.3f}%", "", "under 0.5%", idle < 0.5


def print_table(head, body):
    widths = [max(map(len, column)) for column in zip(head, *body)]
    for cells in [head, ["-" * width for width in widths], *body]:
        print("|", " | ".join(cell.ljust(width) for cell, width in zip(cells, widths)), "|")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program", help="the built bench/measure")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    verdicts = {True: "met", False: "MISSED", None: ""}
    table = [[*cells, verdicts[met]] for *cells, met in rows(measure(options.program, options.rounds))]
    print_table(["work", "median", "ratio", "target", "result"], table)
