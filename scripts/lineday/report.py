"""What the line-day prints: a table of stations and the line's figures."""

import re
import signal
from collections import Counter

from checks import is_interrupted, is_passed_row

STATEMENT = re.compile(r"^(\d+) LOG:  duration: ([0-9.]+) ms  (.*)$")


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[int(p * (len(values) - 1) + 0.5)]


def reservation_times(server_log):
    """A reservation's time on the server, in ms: its statements (taking a free
    number, taking a new one) and their commit, lock waits included, round trips
    not. Only the stations' role logs its statements."""
    open_ = {}
    times = []
    pid, duration = None, 0.0
    try:
        lines = open(server_log, encoding="utf-8", errors="replace")
    except OSError:
        return times
    with lines:
        for line in lines:
            m = STATEMENT.match(line.rstrip("\n"))
            if m:
                pid, duration, text = m[1], float(m[2]), m[3]
            elif pid is not None:
                text = line
            else:
                continue
            if "SET state = 'reserved'" in text:
                open_[pid] = duration
            elif "next_id_sys = next_id_sys + 1" in text and pid in open_:
                open_[pid] += duration
            elif "statement: COMMIT" in text and pid in open_:
                times.append(open_.pop(pid) + duration)
            else:
                continue
            duration = 0.0
    return times


def overheads(runs):
    """Per board, the time between two results on stdout less the board's own
    duration_ms: reservation, storing, the log's fsync, the process around it.
    Measured from outside; the first board of a run (process start, connection)
    is not counted."""
    values = []
    for run in runs:
        results, _ = run.results()
        for (t0, _), (t1, r) in zip(results, results[1:]):
            if "duration_ms" in r and "duplicate_of" not in r:
                values.append((t1 - t0) * 1000 - r["duration_ms"])
    return values


def status_text(status):
    if status is None:
        return "?"
    return f"-{signal.Signals(-status).name[3:]}" if status < 0 else str(status)


def print_report(out, stations, rows, minutes, faults, board_faults, polls, checker,
                 server_log, sync_results):
    per_station = {}
    for r in rows:
        if r["operation"] != "program":
            continue
        c = per_station.setdefault(r["station"], Counter())
        if is_passed_row(r):
            c["passed"] += 1
        elif r["duplicate_of"]:
            c["refused"] += 1
        elif is_interrupted(r):
            c["interrupted"] += 1
        else:
            c["failed"] += 1
    w = max(len(s.name) for s in stations)
    out(f"{'station':<{w}}  {'via':<7} {'scan':<4} {'runs':>4} {'passed':>6} {'failed':>6} "
        f"{'intr':>4} {'refused':>7} {'peak RSS':>9}  exit statuses")
    totals = Counter()
    all_rss = []
    for s in stations:
        c = per_station.get(s.name, Counter())
        totals.update(c)
        rss = [r.peak_rss_kib for r in s.runs if r.peak_rss_kib]
        all_rss += rss
        statuses = Counter(status_text(r.status) for r in s.runs)
        via = s.mode + ("+tmpfs" if s.on_tmpfs else "")
        out(f"{s.name:<{w}}  {via:<7} {'yes' if s.scan else '':<4} {len(s.runs):>4} "
            f"{c['passed']:>6} {c['failed']:>6} {c['interrupted']:>4} {c['refused']:>7} "
            f"{(max(rss) / 1024 if rss else 0):>6.1f} MiB  "
            + " ".join(f"{k}x{v}" for k, v in sorted(statuses.items())))
    out("")
    out(f"boards: {totals['passed']} passed, {totals['failed']} failed, "
        f"{totals['interrupted']} interrupted, {totals['refused']} refused as passed before "
        f"(the database's record after db sync)")
    out(f"boards per minute: {totals['passed'] / minutes:.0f} passed "
        f"({totals['passed'] / minutes / len(stations):.1f} per station) over {minutes:.2f} min")
    reservations = reservation_times(server_log)
    out(f"reservation on the server: p50 {percentile(reservations, .5):.2f} ms, "
        f"p99 {percentile(reservations, .99):.2f} ms ({len(reservations)} measured)")
    over = overheads(r for s in stations for r in s.runs)
    out(f"per-board overhead (between two results, less the board's duration_ms; measured "
        f"outside): p50 {percentile(over, .5):.0f} ms, p99 {percentile(over, .99):.0f} ms")
    out(f"station peak RSS: max {max(all_rss or [0]) / 1024:.1f} MiB, "
        f"median {percentile(all_rss, .5) / 1024:.1f} MiB ({len(all_rss)} runs)")
    answered = [p["seconds"] * 1000 for p in polls if p["status"] is not None]
    codes = Counter(p["status"] for p in polls)
    out(f"page polls: {len(polls)}, p50 {percentile(answered, .5):.0f} ms, "
        f"p99 {percentile(answered, .99):.0f} ms, max {max(answered or [0]):.0f} ms; "
        + ", ".join(f"{k if k else 'no answer'}: {v}" for k, v in sorted(codes.items(),
                                                                          key=str)))
    kinds = Counter(f["kind"] for f in faults)
    kinds.update(f"board fault {f}" for _, _, f in board_faults)
    out("faults injected: " + (", ".join(f"{k} {v}" for k, v in sorted(kinds.items()))
                                or "none"))
    out("db sync: " + ", ".join(f"{name} {status}" for name, status, _ in sync_results))
    for note in checker.notes[:20]:
        out(f"note: {note}")
    if len(checker.notes) > 20:
        out(f"note: … {len(checker.notes) - 20} more notes")
