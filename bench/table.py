"""The default run: a fixed set of rows, measured in interleaved turns, and
a report of medians, spreads, ratios, latency, memory and the targets."""
import statistics

from common import load_average, pss_kib
from loads import Row, run_row

ROWS = [
    Row("1 KiB file, 16 conn", "/1k.html", 16),
    Row("1 KiB file, 64 conn", "/1k.html", 64),
    Row("1 KiB file, 256 conn", "/1k.html", 256),
    Row("64 KiB file, 16 conn", "/64k.bin", 16),
    Row("1 MiB file, 16 conn", "/1m.bin", 16),
    Row("/bin/sh CGI hello, 16 conn", "/hello.exe", 16, kind="cgi", tool="ab"),
    Row("C CGI hello, 16 conn", "/chello.exe", 16, kind="cgi", tool="ab"),
    Row("extension hello, 64 conn", "/hello.dll", 64, kind="extension"),
    Row("1 KiB file with Basic auth, 64 conn", "/auth/1k.html", 64, auth=True),
]


def run_table(servers, korvane_auth, args, client_cpus):
    """Measures every row on every server that can serve it, args.repeat
    times, turns interleaved (repeat, then row, then server) so that a
    disturbance of the machine spreads over all servers. Returns the results
    by (row label, server name) and the memory by server name."""
    results = {}
    memory = {s.name: {"idle": pss_kib([s.proc.pid])} for s in servers}
    for rep in range(args.repeat):
        print(f"  repeat {rep + 1} of {args.repeat}, load average {load_average()}", flush=True)
        for row in ROWS:
            for s in servers:
                if s.unsupported(row):
                    continue
                target = korvane_auth if (row.auth and korvane_auth and s.name == "korvane") else s
                sample = None
                if row.connections == 256 and rep == 0:
                    def sample(name=s.name, pid=target.proc.pid):
                        memory[name]["256 conn"] = pss_kib([pid])
                res = run_row(target, row, client_cpus, args.seconds, args.requests, sample)
                results.setdefault((row.label, s.name), []).append(res)
                print(f"  [{rep + 1}/{args.repeat}] {row.label:38} {s.name:11} "
                      f"{res.rps:>10,.0f} req/s  errors {res.errors}", flush=True)
    return results, memory


def median_of(results, label, name, value=lambda r: r.rps):
    values = [value(r) for r in results.get((label, name), [])]
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def p99(results, label, name):
    return median_of(results, label, name, lambda r: r.latency.get("99"))


def fmt_rate(values):
    if not values:
        return "n/a"
    med = statistics.median(values)
    spread = (max(values) - min(values)) / med * 100 if med else 0
    return f"{med:,.0f} ±{spread:.0f}%"


def fmt_ms(value):
    return "n/a" if value is None else f"{value * 1000:.2f}"


def fmt_ratio(a, b):
    return f"{a / b:.2f}" if a and b else "n/a"


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def print_report(results, memory, servers):
    names = [s.name for s in servers]
    peers = [n for n in names if n != "korvane"]

    print("\nRequests per second (median of the repeats, ± (max - min) / median):\n")
    print(markdown(["work"] + names,
                   [[row.label] + [fmt_rate([r.rps for r in results.get((row.label, n), [])]) for n in names]
                    for row in ROWS]))

    print("\nKorvane's rate over each peer's, and the errors of all servers (non-2xx answers, connect, "
          "write and time-out errors):\n")
    table = []
    for row in ROWS:
        k = median_of(results, row.label, "korvane")
        errors = sum(r.errors for n in names for r in results.get((row.label, n), []))
        table.append([row.label] + [fmt_ratio(k, median_of(results, row.label, p)) for p in peers] + [errors])
    print(markdown(["work"] + [f"korvane/{p}" for p in peers] + ["errors"], table))

    print("\nLatency (ms, median of the repeats):\n")
    print(markdown(["work", "korvane p50 / p99"] + [f"{p} p99" for p in peers],
                   [[row.label,
                     f"{fmt_ms(median_of(results, row.label, 'korvane', lambda r: r.latency.get('50')))} / "
                     f"{fmt_ms(p99(results, row.label, 'korvane'))}"] +
                    [fmt_ms(p99(results, row.label, p)) for p in peers] for row in ROWS]))

    print("\nProportional set size (KiB, summed over each server's processes):\n")
    print(markdown(["server", "PSS idle", "PSS under 256 conn"],
                   [[n, memory.get(n, {}).get("idle", "n/a"), memory.get(n, {}).get("256 conn", "n/a")]
                    for n in names]))

    notes = {}  # reason -> (row labels, server names), dictionaries as ordered sets
    for s in servers:
        for row in ROWS:
            why = s.unsupported(row)
            if why:
                labels, which = notes.setdefault(why, ({}, {}))
                labels[row.label] = which[s.name] = None
    if notes:
        print("\nn/a:")
        for why, (labels, which) in notes.items():
            print(f"- {'; '.join(labels)} on {', '.join(which)}: {why}")

    print("\nTargets:\n")
    print(markdown(["target", "measured", "wanted", "met"],
                   [[what, "n/a" if v is None else f"{v:.2f}", f"{wanted:.1f}",
                     "n/a" if v is None else ("yes" if v >= wanted else "no")]
                    for what, v, wanted in targets(results, memory, peers)]))


def faster(results, label, candidates):
    """The candidate with the highest median rate on the row, or None."""
    rated = [(median_of(results, label, c), c) for c in candidates]
    rated = [(v, c) for v, c in rated if v]
    return max(rated)[1] if rated else None


def ratio(a, b):
    return a / b if a and b else None


def targets(results, memory, peers):
    """(what, measured ratio, wanted ratio) for every target of the table."""
    fast = [p for p in ("nginx", "h2o") if p in peers]
    out = []
    for label in ("1 KiB file, 16 conn", "1 KiB file, 64 conn", "1 KiB file, 256 conn",
                  "64 KiB file, 16 conn", "1 MiB file, 16 conn"):
        best = faster(results, label, fast)
        out.append((f"{label}: korvane / {best or 'the faster of nginx and h2o'}",
                    ratio(median_of(results, label, "korvane"), median_of(results, label, best)), 1.0))
        if label.startswith("1 KiB"):
            out.append((f"{label}: {best} p99 / korvane p99",
                        ratio(p99(results, label, best), p99(results, label, "korvane")), 1.0))
    static64 = "1 KiB file, 64 conn"
    best = faster(results, static64, peers)
    out.append((f"extension hello at 64 conn / {best}'s 1 KiB file at 64 conn",
                ratio(median_of(results, "extension hello, 64 conn", "korvane"),
                      median_of(results, static64, best)), 1.0))
    for label in ("/bin/sh CGI hello, 16 conn", "C CGI hello, 16 conn"):
        for peer, wanted in (("lighttpd", 2.0), ("apache", 1.5), ("mini_httpd", 1.5)):
            if peer in peers:
                out.append((f"{label}: korvane / {peer}",
                            ratio(median_of(results, label, "korvane"), median_of(results, label, peer)), wanted))
    out.append(("1 KiB with Basic auth at 64 conn / korvane's open 1 KiB at 64 conn",
                ratio(median_of(results, "1 KiB file with Basic auth, 64 conn", "korvane"),
                      median_of(results, static64, "korvane")), 0.9))
    out.append(("PSS under 256 conn: nginx / korvane",
                ratio(memory.get("nginx", {}).get("256 conn"), memory.get("korvane", {}).get("256 conn")), 1.0))
    return out
