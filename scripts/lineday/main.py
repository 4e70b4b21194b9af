"""The line-day: a whole line of simulated stations against a throwaway
PostgreSQL server for some minutes, under faults injected at random, and then
the check of every invariant the line must keep. See scripts/line-day.sh."""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import checks
import faults
import report
from line import COUNTER_FIRST_NUMBER, FIRST_NUMBER, Line
from page import Page, Poller
from server import PAGE_ROLE, Server, as_server_user
from station import Station

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
# A station's log on a full disk: a small tmpfs of its own.
TMPFS_SIZE = "4m"
# At the end of the day the runs under way may finish their boards for this
# long; then the shift ends (SIGTERM), and stragglers are killed after the stop bound.
END_GRACE_S = 30


def parse_arguments():
    p = argparse.ArgumentParser(
        prog="line-day.sh",
        description="Run a line of simulated stations against a throwaway PostgreSQL server "
                    "under random faults, then check that no number reached two boards, every "
                    "passed board has one row, every station told the truth and nothing hung. "
                    "Exit 0 when every invariant holds, 1 naming each violation, 2 usage, "
                    "3 when the line could not be set up.")
    p.add_argument("--stations", type=int, default=8, metavar="N", help="default 8")
    p.add_argument("--minutes", type=float, default=1.5, metavar="M", help="default 1.5")
    p.add_argument("--kt7301", default=os.path.join(REPO, "build/default/cli/kt7301"),
                   metavar="PATH", help="the program to test (default: this build's)")
    p.add_argument("--seed", type=int, default=None, metavar="S",
                   help="seed of the faults, board faults and barcodes (default: random, printed)")
    p.add_argument("--keep", metavar="DIR",
                   help="keep every station's log, output and the server's log in DIR")
    args = p.parse_args()
    if args.stations < 2 or args.stations > 200:
        p.error("--stations: 2 to 200")
    if not 0.2 <= args.minutes <= 600:
        p.error("--minutes: 0.2 to 600")
    if not os.access(args.kt7301, os.X_OK):
        p.error(f"--kt7301 {args.kt7301}: not an executable program")
    if args.keep and os.path.isdir(args.keep) and os.listdir(args.keep):
        p.error(f"--keep {args.keep}: not empty (the logs of another day would mix in)")
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2**31)
    return args


def make_stations(n, work, root):
    """A quarter of the line (at least one) numbers with counter files and is
    synced later; the others share the database, half over TCP with a password,
    half over the socket; every third of those scans barcodes."""
    counters = max(1, n // 4)
    stations = []
    database_index = 0
    for i in range(n):
        name = f"s{i + 1:02d}"
        log = os.path.join(work, "logs", f"{name}.jsonl")
        if i >= n - counters:
            stations.append(Station(name, "counter", False, log))
            continue
        mode = "tcp" if database_index % 2 == 0 else "socket"
        stations.append(Station(name, mode, database_index % 3 == 1, log))
        database_index += 1
    if root:
        victim = next(s for s in stations if s.mode == "socket")
        victim.on_tmpfs = True
        victim.log_path = os.path.join(work, "tmpfs", f"{victim.name}.jsonl")
    return stations


class Clock:
    def __init__(self):
        self.began = time.monotonic()

    def say(self, text):
        t = time.monotonic() - self.began
        print(f"[{int(t // 60):02d}:{t % 60:04.1f}] {text}", flush=True)


def main():
    args = parse_arguments()
    clock = Clock()
    say = clock.say
    rng = random.Random(args.seed)
    root = os.geteuid() == 0
    kt7301 = os.path.abspath(args.kt7301)
    say(f"line-day: {args.stations} stations for {args.minutes:g} min, seed {args.seed}, "
        f"program {kt7301}")
    if not root:
        say("note: not root, so no station's log goes on a full tmpfs (that fault is skipped)")

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="kt7301-lineday-")
    os.makedirs(os.path.join(work, "logs"), exist_ok=True)
    os.makedirs(os.path.join(work, "runs"), exist_ok=True)
    server_dir = tempfile.mkdtemp(prefix="kt7301-ld-pg-")
    as_server_user(server_dir)
    server = Server(os.path.join(REPO, "scripts", "pg-test-server.sh"), server_dir,
                    max_connections=args.stations + 30)
    tmpfs = os.path.join(work, "tmpfs")
    mounted = False
    page = None
    injector = None
    poller = None
    try:
        try:
            server.start()
            admin = server.socket_conninfo(user="kt7301")
            subprocess.run([kt7301, "db", "init", "--db", admin, "--next-id-sys",
                            str(FIRST_NUMBER)], check=True, capture_output=True, text=True)
            server.grant()
            if root:
                os.makedirs(tmpfs, exist_ok=True)
                subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TMPFS_SIZE}", "tmpfs",
                                tmpfs], check=True)
                mounted = True
            page = Page(kt7301, server.socket_conninfo(user=PAGE_ROLE), work)
            page.start()
        except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
            detail = getattr(e, "stderr", "") or ""
            print(f"line-day: could not set up the line: {e} {detail}".strip(), file=sys.stderr)
            return 3

        stations = make_stations(args.stations, work, root)
        counter_files = {}
        for i, s in enumerate(st for st in stations if st.mode == "counter"):
            first = COUNTER_FIRST_NUMBER + i * 100_000
            path = os.path.join(work, "logs", f"{s.name}.counter")
            with open(path, "w") as f:
                f.write(f"{first}\n")
            counter_files[s.name] = (first, path)
        line = Line(kt7301, server, work, stations, rng,
                    {name: path for name, (_, path) in counter_files.items()}, say)
        say(f"page on {page.address}; server on port {server.port} and {server_dir}; "
            f"work in {work}")
        for s in stations:
            say(f"station {s.name}: {s.mode}{' + scan' if s.scan else ''}"
                f"{' + log on tmpfs' if s.on_tmpfs else ''}")

        deadline = time.monotonic() + args.minutes * 60
        began = time.monotonic()
        injector = faults.Injector(line, args.seed, deadline, tmpfs if mounted else None)
        poller = Poller(page, args.seed + 1)
        poller.start()
        injector.start()
        line.run_day(deadline, END_GRACE_S, checks.STOP_BOUND_S)
        injector.stop_event.set()
        injector.join()
        day_minutes = (deadline - began) / 60
        poller.stop_event.set()
        poller.join()
        page.stop()
        say("the day is over; db sync of every log")

        sync_results = []
        for s in stations:
            if not os.path.exists(s.log_path):
                continue
            done = subprocess.run([kt7301, "db", "sync", "--db", server.socket_conninfo(),
                                   "--log", s.log_path], capture_output=True, text=True)
            sync_results.append((s.name, done.returncode, done.stderr))
        rows = server.rows(
            "SELECT record_id, station, operation, id_sys, exit_code, verify_ok, board, "
            "reprogram, time, image IS NOT NULL AS written, "
            "record->'duplicate_of'->>'record_id' AS duplicate_of, record->>'error' AS error "
            "FROM boards")
        numbers = server.rows("SELECT id_sys, state, station FROM id_sys_numbers")
        counter_next = int(server.sql("SELECT next_id_sys FROM id_sys_counter").strip())
        finals = {}
        for name, (first, path) in counter_files.items():
            with open(path) as f:
                finals[name] = (first, f.read().strip())

        checker = checks.Checker(stations, rows, numbers, counter_next, finals)
        checker.check_runs()
        checker.check_line()
        warnings = {s.name: [line_ for r in s.runs for line_ in r.stderr_text().splitlines()
                             if "could not free ID sys" in line_] for s in stations}
        checker.check_numbers(warnings)
        checker.check_page(poller.polls, page)
        for name, status, err in sync_results:
            if status != 0:
                checker.violation(f"db sync of {name}'s log: exit {status}: "
                                  f"{' / '.join(err.strip().splitlines()[:3])}")
        for error in injector.errors:
            checker.violation(f"the line-day itself: {error}")

        print()
        report.print_report(print, stations, rows, day_minutes, injector.injected,
                            line.board_faults, poller.polls, checker, server.log_path,
                            sync_results)
        save_runs(work, stations)
        print()
        print(f"seed {args.seed}; repeat with --seed {args.seed} (the faults' kinds and order "
              "repeat; their moments meet other boards)")
        if checker.violations:
            print(f"FAILED: {len(checker.violations)} violations")
            for v in checker.violations:
                print(f"  violation: {v}")
            return 1
        print("PASSED: every invariant held")
        return 0
    finally:
        if injector:
            injector.stop_event.set()
            injector.undo_all()
        if poller:
            poller.stop_event.set()
        if page and page.process and page.process.poll() is None:
            os.killpg(page.process.pid, signal.SIGKILL)
            page.process.wait()
        try:
            stations_ = locals().get("stations") or []
            for s in stations_:
                if s.current:
                    s.current.signal(signal.SIGKILL)
        except Exception:
            pass
        if mounted:
            for s in locals().get("stations") or []:
                if s.on_tmpfs and os.path.exists(s.log_path):
                    shutil.copy(s.log_path, os.path.join(work, "logs"))
            subprocess.run(["umount", tmpfs])
        server.stop(keep=work if args.keep else None)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def save_runs(work, stations):
    """Each run's command, stdout and stderr, for --keep."""
    for s in stations:
        for r in s.runs:
            base = os.path.join(work, "runs", f"{s.name}-{r.index:03d}")
            with open(base + ".out", "wb") as f:
                f.write(b"".join(l + b"\n" for _, l in r.stdout) + r.stdout_tail)
            with open(base + ".err", "wb") as f:
                f.write(r.stderr_text(raw=True))
            with open(base + ".cmd", "w") as f:
                f.write(" ".join(r.argv) + f"\nstatus {r.status}; signals "
                        f"{' '.join(r.signal_names()) or 'none'}; codes "
                        f"{' '.join(c for _, c, _ in r.codes)}\n")


if __name__ == "__main__":
    sys.exit(main())
