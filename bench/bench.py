#!/usr/bin/env python3
"""Side-by-side benchmark of Korvane and the servers an operator would
otherwise pick, on 127.0.0.1 only.

Every server serves the same generated site with access logs on. Servers
run pinned to one half of the cores, the load generators to the other half.
Each load opens a new connection per request and is bounded in time (wrk)
or count (ab). Three modes:
  (default)      a table of rows (files, CGI, the extension, Basic auth),
                 medians, spreads, ratios, latency, memory and the targets;
  --curve        1 KiB throughput and p99 by connections, MB/s by file size,
                 as tables and PNG plots;
  --main-thread  Korvane alone: its main thread's processor time per
                 connection, context switches and system calls per request.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from bench_site import make_site
from common import cpu_halves, cpulist, load_average, raise_file_limit
from curve import plot_curve, print_curve, run_curve
from loads import write_raw_outputs
from main_thread import run_main_thread
from servers import NAMES, PEERS, Korvane
from table import print_report, run_table

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="Korvane release build directory")
    ap.add_argument("--seconds", type=int, default=5, help="duration of each wrk load")
    ap.add_argument("--requests", type=int, default=5000, help="requests of each ab load")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="", help=f"comma-separated server names ({','.join(NAMES)})")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--curve", action="store_true", help="the cost curves and their plots")
    mode.add_argument("--main-thread", action="store_true", help="Korvane's main-thread cost per connection")
    ap.add_argument("--plots", default=HERE, help="directory of the curves' PNG files (default: bench/)")
    ap.add_argument("--keep", action="store_true", help="keep the work directory with logs and load outputs")
    args = ap.parse_args()
    chosen = args.only.split(",") if args.only else NAMES
    unknown = set(chosen) - set(NAMES)
    if unknown:
        ap.error(f"unknown servers: {', '.join(sorted(unknown))}")
    args.chosen = ["korvane"] if args.main_thread else chosen
    return args


def main():
    args = parse_args()
    build = os.path.abspath(args.build)
    raise_file_limit()
    servers_cpus, client_cpus = cpu_halves()
    # This process samples and parses; keep it off the servers' processors.
    os.sched_setaffinity(0, client_cpus)
    work = tempfile.mkdtemp(prefix="korvane-bench-")
    html = make_site(work, build, curve_sizes=args.curve)
    print(f"cores: {os.cpu_count()}  servers on {cpulist(servers_cpus)}  load on {cpulist(client_cpus)}  "
          f"nginx workers / h2o threads: {len(servers_cpus)}  wrk threads: {len(client_cpus)}")
    print(f"date: {time.strftime('%Y-%m-%d %H:%M %Z')}  load average: {load_average()}  work: {work}", flush=True)

    servers = []
    if "korvane" in args.chosen:
        servers.append(Korvane(work, html, servers_cpus, build))
    servers += [peer(work, html, servers_cpus) for peer in PEERS if peer.name in args.chosen]
    korvane_auth = None
    if servers and servers[0].name == "korvane" and not (args.curve or args.main_thread):
        korvane_auth = Korvane(work, html, servers_cpus, build, protected=True)
    started = []
    try:
        for s in servers + ([korvane_auth] if korvane_auth else []):
            s.start()
            started.append(s)
        if args.main_thread:
            run_main_thread(servers[0], args, client_cpus, work)
        elif args.curve:
            results = run_curve(servers, args, client_cpus)
            names = [s.name for s in servers]
            print_curve(results, names)
            title = (f"{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores (servers on {cpulist(servers_cpus)}, "
                     f"load on {cpulist(client_cpus)}), median of {args.repeat} runs of {args.seconds} s")
            for path in plot_curve(results, names, args.plots, title):
                print(f"plot: {path}")
        else:
            results, memory = run_table(servers, korvane_auth, args, client_cpus)
            print_report(results, memory, servers)
    finally:
        for s in started:
            s.stop()
    print(f"\nload average at the end: {load_average()}")

    write_raw_outputs(os.path.join(work, "loads.txt"))
    if args.keep:
        print(f"kept: {work} (server logs, configurations, loads.txt with every load's output)")
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
