"""What one connection costs Korvane's main thread: the processor time of
the main thread (its thread id is the process id) and of the whole process
during a 1 KiB load, the context switches of every thread, and the system
calls per request under strace."""
import os
import re
import shutil
import signal
import statistics
import subprocess
import threading
import time

from common import cpulist
from loads import Row, run_ab, run_wrk

CLK_TCK = os.sysconf("SC_CLK_TCK")
LOAD = Row("1 KiB file, 64 conn", "/1k.html", 64)


def stat_ticks(path):
    """(utime, stime) of a /proc/.../stat file, in clock ticks."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])  # fields 14 and 15 of stat(5)


def task_sample(pid, tid):
    """(user ticks, system ticks, voluntary switches, involuntary switches)
    of a thread."""
    base = f"/proc/{pid}/task/{tid}"
    user, system = stat_ticks(f"{base}/stat")
    switches = {}
    with open(f"{base}/status") as f:
        for line in f:
            if "ctxt_switches:" in line:
                name, value = line.split(":")
                switches[name] = int(value)
    return user, system, switches["voluntary_ctxt_switches"], switches["nonvoluntary_ctxt_switches"]


def sample_tasks(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            out[int(tid)] = task_sample(pid, tid)
        except (OSError, KeyError, IndexError):
            pass  # the thread ended while it was read
    return out


class TaskWatch(threading.Thread):
    """Samples every thread of the process every 50 ms, so that a worker
    that retires during the load still counts up to its last sample."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.start_sample = sample_tasks(pid)
        self.last = dict(self.start_sample)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.05):
            self.last.update(sample_tasks(self.pid))

    def finish(self):
        self.stopping.set()
        self.join()
        self.end_sample = sample_tasks(self.pid)
        self.last.update(self.end_sample)

    def delta(self, tid):
        before = self.start_sample.get(tid, (0, 0, 0, 0))  # born during the load: all of it counts
        return tuple(a - b for a, b in zip(self.last[tid], before))


def measure_once(korvane, client_cpus, seconds):
    pid = korvane.proc.pid
    process_before = sum(stat_ticks(f"/proc/{pid}/stat"))
    watch = TaskWatch(pid)
    watch.start()
    started = time.monotonic()
    res = run_wrk(korvane.url(LOAD.path), LOAD, client_cpus, seconds)
    elapsed = time.monotonic() - started
    watch.finish()
    # The process's own figure includes the threads that ended meanwhile.
    process_ticks = sum(stat_ticks(f"/proc/{pid}/stat")) - process_before
    deltas = {tid: watch.delta(tid) for tid in watch.last}
    main = deltas[pid]
    threads_ticks = sum(d[0] + d[1] for d in deltas.values())
    return {
        "responses": res.requests,
        "non2xx": res.non2xx,
        "failures": res.failures,
        "rate": res.rps,
        "elapsed": elapsed,
        "main_s": (main[0] + main[1]) / CLK_TCK,
        "main_user_s": main[0] / CLK_TCK,
        "main_system_s": main[1] / CLK_TCK,
        "process_s": process_ticks / CLK_TCK,
        "threads_s": threads_ticks / CLK_TCK,
        "voluntary": sum(d[2] for d in deltas.values()),
        "involuntary": sum(d[3] for d in deltas.values()),
        "main_voluntary": main[2],
        "main_involuntary": main[3],
        "tasks_before": len(watch.start_sample),
        "tasks_after": len(watch.end_sample),
        "born": len(set(watch.last) - set(watch.start_sample)),
        "ended": len(set(watch.last) - set(watch.end_sample)),
    }


def per_request(m):
    n = m["responses"]
    return {
        "main thread µs per connection": m["main_s"] * 1e6 / n,
        "of which user µs": m["main_user_s"] * 1e6 / n,
        "of which system µs": m["main_system_s"] * 1e6 / n,
        "process µs per connection": m["process_s"] * 1e6 / n,
        "main thread share of a core": m["main_s"] / m["elapsed"],
        "process cores": m["process_s"] / m["elapsed"],
        "connections per second": m["rate"],
        "voluntary switches per request": m["voluntary"] / n,
        "involuntary switches per request": m["involuntary"] / n,
        "main thread voluntary switches per request": m["main_voluntary"] / n,
        "main thread involuntary switches per request": m["main_involuntary"] / n,
    }


def strace_counts(korvane, client_cpus, requests, work, all_threads):
    """System calls per request over `requests` requests of the 1 KiB page
    (ab, 64 connections), from strace -c on every thread or on the main
    thread alone. Returns ([(name, calls per request, errors per request)],
    total calls per request, ab's result)."""
    pid = korvane.proc.pid
    out = os.path.join(work, f"strace-{'all' if all_threads else 'main'}.txt")
    cmd = ["taskset", "-c", cpulist(client_cpus), "strace", "-c", "-U", "name,calls,errors", "-o", out]
    cmd += ["-f", "-p", str(pid)] if all_threads else ["-p", str(pid)]
    threads = len(os.listdir(f"/proc/{pid}/task")) if all_threads else 1
    tracer = subprocess.Popen(cmd, stderr=subprocess.PIPE, text=True)
    attached = threading.Semaphore(0)

    def read_messages():
        for line in tracer.stderr:
            if "attached" in line:
                attached.release()
    reader = threading.Thread(target=read_messages, daemon=True)
    reader.start()
    deadline = time.monotonic() + 10
    for _ in range(threads):
        if not attached.acquire(timeout=max(0.0, deadline - time.monotonic())):
            break
    res = run_ab(korvane.url(LOAD.path), LOAD, client_cpus, requests)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=60)
    reader.join(timeout=5)
    calls, total = [], None
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2 or not parts[1].isdigit():
                continue
            errors = int(parts[2]) if len(parts) > 2 else 0
            if parts[0] == "total":
                total = int(parts[1]) / requests
            else:
                calls.append((parts[0], int(parts[1]) / requests, errors / requests))
    calls.sort(key=lambda c: -c[1])
    return calls, total, res


def perf_counts(korvane, client_cpus, seconds, names, work):
    """System calls per request at full speed: the kernel's tracepoints
    counted by perf stat, per thread, over a whole wrk load (strace stops
    every call, which changes how often the idle loops go round). Returns
    ({name: (per request, every thread; per request, main thread)}, responses)
    or None when perf cannot count them here. Threads started during the
    load are not counted."""
    if not shutil.which("perf"):
        return None
    listing = subprocess.run(["perf", "list", "tracepoint"], capture_output=True, text=True).stdout
    available = set(re.findall(r"syscalls:sys_enter_(\w+)", listing))
    events = {"raw_syscalls:sys_enter": "all"}
    events.update({f"syscalls:sys_enter_{n}": n for n in names if n in available})
    pid = korvane.proc.pid
    out = os.path.join(work, "perf-syscalls.txt")
    perf = subprocess.Popen(["taskset", "-c", cpulist(client_cpus), "perf", "stat", "--per-thread", "-x", ",",
                             "-o", out, "-e", ",".join(events), "-p", str(pid), "--", "sleep", str(seconds + 1)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    res = run_wrk(korvane.url(LOAD.path), LOAD, client_cpus, seconds)
    if perf.wait(timeout=60) != 0:
        return None
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) < 4 or fields[3] not in events or not fields[1].isdigit():
                continue
            tid = int(fields[0].rsplit("-", 1)[1])
            total, main = counts.get(events[fields[3]], (0, 0))
            counts[events[fields[3]]] = (total + int(fields[1]), main + (int(fields[1]) if tid == pid else 0))
    n = res.requests
    return {name: (total / n, main / n) for name, (total, main) in counts.items()}, n


def run_main_thread(korvane, args, client_cpus, work):
    print(f"\nKorvane under wrk, {LOAD.label}, {args.seconds} s per run, after a 2 s warm-up:\n")
    run_wrk(korvane.url(LOAD.path), LOAD, client_cpus, 2)
    runs = []
    for i in range(args.repeat):
        m = measure_once(korvane, client_cpus, args.seconds)
        runs.append(m)
        print(f"  run {i + 1}: {m['responses']:,} responses ({m['non2xx']} non-2xx, {m['failures']} failures) "
              f"in {m['elapsed']:.1f} s; main thread {m['main_s']:.2f} s of processor time, process "
              f"{m['process_s']:.2f} s (the threads sampled: {m['threads_s']:.2f} s); threads "
              f"{m['tasks_before']} before, {m['tasks_after']} after, {m['born']} started, {m['ended']} ended",
              flush=True)
    figures = [per_request(m) for m in runs]
    print("\n| figure | " + " | ".join(f"run {i + 1}" for i in range(len(runs))) + " | median |")
    print("|---|" + "---|" * (len(runs) + 1))
    for name in figures[0]:
        values = [f[name] for f in figures]
        shown = [f"{v:,.0f}" if v >= 100 else f"{v:.2f}" for v in values + [statistics.median(values)]]
        print(f"| {name} | " + " | ".join(shown) + " |")

    seen = set()
    for all_threads in (True, False):
        calls, total, res = strace_counts(korvane, client_cpus, args.requests, work, all_threads)
        seen.update(name for name, _, _ in calls)
        who = "every thread (strace -c -f)" if all_threads else "the main thread alone (strace -c)"
        print(f"\nSystem calls per request, {who}, over {args.requests} requests of {LOAD.path} "
              f"(ab, {LOAD.connections} conn, {res.rps:,.0f} req/s under strace, {res.errors} errors): "
              f"{total:.2f} in all\n")
        print("| call | per request | errors per request |")
        print("|---|---|---|")
        for name, per, errs in calls:
            if per >= 0.01:
                print(f"| {name} | {per:.2f} | {errs:.2f} |")

    counted = perf_counts(korvane, client_cpus, args.seconds, sorted(seen), work)
    if counted is None:
        print("\nno counts at full speed: perf stat cannot count the system-call tracepoints here")
        return
    per, responses = counted
    print(f"\nSystem calls per request at full speed (perf stat on the tracepoints of every thread present, "
          f"wrk, {LOAD.label}, {responses:,} responses):\n")
    print("| call | every thread | main thread |")
    print("|---|---|---|")
    for name, (total, main) in sorted(per.items(), key=lambda item: (item[0] != "all", -item[1][0])):
        if total >= 0.01:
            print(f"| {'all calls' if name == 'all' else name} | {total:.2f} | {main:.2f} |")
