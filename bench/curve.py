"""The cost curves: 1 KiB throughput and p99 against the number of
connections, and MB/s against the file size, for every server, as tables
and as PNG plots."""
import os
import statistics

from bench_site import CURVE_SIZES, KIB, MIB, size_path
from common import load_average
from loads import Row, run_row
from table import fmt_ms, fmt_rate, markdown

CONNECTIONS = [1, 4, 16, 64, 256, 512, 1024]
SIZE_CONNECTIONS = 16
COLOURS = {"korvane": "#d62728", "nginx": "#2ca02c", "h2o": "#1f77b4", "apache": "#9467bd",
           "lighttpd": "#ff7f0e", "mini_httpd": "#7f7f7f"}


def size_label(size):
    return f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"


def points():
    """(key, row) of every load of the curves."""
    out = [(("conn", c), Row(f"1 KiB file, {c} conn", "/1k.html", c)) for c in CONNECTIONS]
    out += [(("size", s), Row(f"{size_label(s)} file, {SIZE_CONNECTIONS} conn", size_path(s), SIZE_CONNECTIONS))
            for s in CURVE_SIZES if size_key(s) == ("size", s)]
    return out


def size_key(size):
    """The load that gives the size's point: the 1 KiB point of the size
    curve is the connection curve's point at the same connections."""
    return ("conn", SIZE_CONNECTIONS) if size == KIB and SIZE_CONNECTIONS in CONNECTIONS else ("size", size)


def run_curve(servers, args, client_cpus):
    """Every point on every server, args.repeat times, turns interleaved."""
    results = {}
    for rep in range(args.repeat):
        print(f"  repeat {rep + 1} of {args.repeat}, load average {load_average()}", flush=True)
        for key, row in points():
            for s in servers:
                res = run_row(s, row, client_cpus, args.seconds, args.requests)
                results.setdefault((key, s.name), []).append(res)
                print(f"  [{rep + 1}/{args.repeat}] {row.label:26} {s.name:11} {res.ok_rps:>10,.0f} 2xx/s  "
                      f"non-2xx {res.non2xx}  failures {res.failures}", flush=True)
    return results


def values(results, key, name, value):
    """value(result) of every repeat of the point, None left out."""
    out = [value(r) for r in results.get((key, name), [])]
    return [v for v in out if v is not None]


def ok_rates(results, key, name):
    return values(results, key, name, lambda r: r.ok_rps)


def non2xx_rate(results, key, name):
    rates = values(results, key, name, lambda r: r.rps - r.ok_rps)
    return statistics.median(rates) if rates else None


def p99s(results, key, name):
    return values(results, key, name, lambda r: r.latency.get("99"))


def mb_per_s(results, size, name):
    return [rate * size / 1e6 for rate in ok_rates(results, size_key(size), name)]


def median(vs):
    return statistics.median(vs) if vs else None


def print_curve(results, names):
    print("\n1 KiB file, 2xx responses per second (median ± (max - min) / median), by connections; non-2xx "
          "answers (Korvane's 503 when its 512 workers are busy) counted apart:\n")
    rows = []
    for c in CONNECTIONS:
        key = ("conn", c)
        other = [f"{n} {non2xx_rate(results, key, n):,.1f}/s" for n in names if non2xx_rate(results, key, n)]
        failures = [f"{n} {sum(r.failures for r in results.get((key, n), []))}" for n in names
                    if sum(r.failures for r in results.get((key, n), []))]
        rows.append([c] + [fmt_rate(ok_rates(results, key, n)) for n in names] +
                    [", ".join(other) or "0", ", ".join(failures) or "0"])
    print(markdown(["conn"] + names + ["non-2xx answers", "failures (all repeats)"], rows))

    print("\n1 KiB file, p99 latency in ms (median), every answer counted:\n")
    print(markdown(["conn"] + names,
                   [[c] + [fmt_ms(median(p99s(results, ("conn", c), n))) for n in names] for c in CONNECTIONS]))

    print(f"\nThroughput in MB/s (10^6 bytes of body per second, median ± spread), by file size, "
          f"{SIZE_CONNECTIONS} conn:\n")
    print(markdown(["size"] + names,
                   [[size_label(s)] + [fmt_rate(mb_per_s(results, s, n)) for n in names] for s in CURVE_SIZES]))

    steps = [c for c in CONNECTIONS if 16 <= c <= 512]
    rates = [median(ok_rates(results, ("conn", c), "korvane")) for c in steps]
    if all(rates):
        worst = min((rates[i + 1] / rates[i], steps[i], steps[i + 1]) for i in range(len(rates) - 1))
        print(f"\nKorvane's throughput from 16 to 512 conn: worst step {worst[1]} -> {worst[2]} conn "
              f"{worst[0]:.2f} x (wanted: no step below 1.0), 512 / 16 conn {rates[-1] / rates[0]:.2f} x")


def plot_curve(results, names, out_dir, title):
    """Writes the two PNG files; returns their paths (none without matplotlib)."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no plots: matplotlib is missing (Debian's python3-matplotlib, for /usr/bin/python3)")
        return []

    def style(name):
        return dict(color=COLOURS.get(name), marker="o", linewidth=2.6 if name == "korvane" else 1.6, label=name)

    def save(fig, name):
        fig.tight_layout()
        path = os.path.join(out_dir, name)
        fig.savefig(path, dpi=110)
        plt.close(fig)
        return path

    def draw(ax, xs, vs, name, scale=1.0):
        """The medians joined, the range of the repeats as error bars, each
        server's points shifted a little sideways so that the bars stay apart."""
        shift = 2 ** (0.05 * (names.index(name) - (len(names) - 1) / 2))
        kept = [(x * shift, [v * scale for v in v_]) for x, v_ in zip(xs, vs) if v_]
        if not kept:
            return
        mid = [statistics.median(v) for _, v in kept]
        low = [m - min(v) for m, (_, v) in zip(mid, kept)]
        high = [max(v) - m for m, (_, v) in zip(mid, kept)]
        ax.errorbar([x for x, _ in kept], mid, yerr=[low, high], capsize=2, elinewidth=0.8, **style(name))

    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 5.2))
    for n in names:
        draw(left, CONNECTIONS, [ok_rates(results, ("conn", c), n) for c in CONNECTIONS], n)
        draw(right, CONNECTIONS, [p99s(results, ("conn", c), n) for c in CONNECTIONS], n, 1000.0)
        busy = [(c, non2xx_rate(results, ("conn", c), n)) for c in CONNECTIONS]
        if any(v for _, v in busy):
            left.plot([c for c, v in busy if v is not None], [v for _, v in busy if v is not None],
                      color=COLOURS.get(n), linestyle="--", marker="x", label=f"{n} non-2xx (503) answers")
    for ax in (left, right):
        ax.set_xscale("log", base=2)
        ax.set_xticks(CONNECTIONS, [str(c) for c in CONNECTIONS])
        ax.set_xlabel("connections (a new one per request)")
        ax.grid(True, which="both", alpha=0.3)
    left.set_ylabel("2xx responses per second")
    left.set_title("1 KiB file: throughput")
    left.set_ylim(bottom=0)
    left.legend(fontsize=8)
    right.set_yscale("log")
    right.set_ylabel("p99 latency, ms (log)")
    right.set_title("1 KiB file: p99 latency")
    fig.suptitle(title + "\nbars: the range of the repeats", fontsize=10)
    paths = [save(fig, "curve-connections.png")]

    fig, ax = plt.subplots(figsize=(8, 5.2))
    for n in names:
        draw(ax, CURVE_SIZES, [mb_per_s(results, s, n) for s in CURVE_SIZES], n)
    ax.set_xscale("log", base=2)
    ax.set_xticks(CURVE_SIZES, [size_label(s).replace(" ", "\n") for s in CURVE_SIZES])
    ax.set_xlabel(f"file size ({SIZE_CONNECTIONS} connections, a new one per request)")
    # Logarithmic, so that the small files' rates (bound by requests per
    # second) show beside the large ones' (bound by the copy).
    ax.set_yscale("log")
    ax.set_ylabel("MB/s of body (log)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    ax.set_title(title + "\nbars: the range of the repeats", fontsize=9)
    paths.append(save(fig, "curve-sizes.png"))
    return paths
