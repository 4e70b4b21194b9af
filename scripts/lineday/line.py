"""The line itself: N stations, each an operator starting `kt7301 program`
runs one after another until the day ends, all watched through one loop."""

import json
import os
import selectors
import signal
import threading
import time

from station import Run, Station

SETTLE_MS = 20
# Short enough that a killed station's number comes back within a short day,
# as long as one board may take (settle + 7.8 s + 30 s for the database).
LEASE_S = 40
FIRST_NUMBER = 1_000_000
COUNTER_FIRST_NUMBER = 5_000_000
BOARD_FAULTS = ["no-latch", "no-answer", "short"]
BOARD_FAULT_SHARE = 0.15
NO_ANSWER_BOARD_S = 8.5


class Line:
    def __init__(self, kt7301, server, work, stations, rng, counter_path_of, say):
        self.kt7301 = kt7301
        self.server = server
        self.work = work
        self.stations = stations
        self.rng = rng
        self.counter_path_of = counter_path_of
        self.say = say
        self.lock = threading.Lock()
        self.selector = selectors.DefaultSelector()
        self.passed_codes = []
        self.failed_codes = []
        self.in_hand = {}             # barcode -> the run whose station holds that board now
        self.board_faults = []        # (station, run index, fault)
        self.pgpass = os.path.join(work, "pgpass")
        with open(os.open(self.pgpass, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(server.pgpass_line())
        self.seconds_per_board = 1.3
        self.next_memory_sample = 0.0

    # --- for the fault injector -------------------------------------------------
    def random_running(self, rng):
        with self.lock:
            runs = [s.current for s in self.stations if s.current]
            return rng.choice(runs) if runs else None

    def send(self, run, signum):
        with self.lock:
            return run.signal(signum)

    def random_database_station(self, rng):
        with self.lock:
            live = [s for s in self.stations if s.mode != "counter" and s.current]
            return rng.choice(live) if live else None

    def tmpfs_station_name(self):
        return next((s.name for s in self.stations if s.on_tmpfs), "")

    # --- runs ---------------------------------------------------------------------
    def argv(self, station, count, fault):
        argv = [self.kt7301, "program", "--simulate", "--settle", str(SETTLE_MS),
                "--count", str(count), "--keep-going", "--json", "--log", station.log_path,
                "--station", station.name]
        argv += ["--scan"] if station.scan else ["--no-wait"]
        if station.mode == "counter":
            argv += ["--id-sys-counter", self.counter_path_of[station.name]]
        else:
            conninfo = (self.server.tcp_conninfo() if station.mode == "tcp"
                        else self.server.socket_conninfo())
            argv += ["--db", conninfo, "--db-lease", str(LEASE_S)]
        if fault:
            argv += ["--sim-fault", fault]
        return argv

    def environment(self, station):
        env = {k: v for k, v in os.environ.items()
               if k not in ("KT7301_DB", "KT7301_DB_TIMEOUT") and not k.startswith("PG")}
        if station.mode == "tcp":
            env["PGPASSFILE"] = self.pgpass
        return env

    def start_run(self, station, deadline):
        remaining = deadline - time.monotonic()
        # The first run of the day always meets a bad board: every day tries the failure path.
        faulty = not self.board_faults or self.rng.random() < BOARD_FAULT_SHARE
        fault = self.rng.choice(BOARD_FAULTS) if faulty else None
        # Runs sized to end with the day; a silent meter makes a board last its whole Read.
        per_board = NO_ANSWER_BOARD_S if fault == "no-answer" else self.seconds_per_board
        count = min(self.rng.randint(5, 40), int(remaining / per_board))
        if count < 1:
            return None
        run = Run(station.name, len(station.runs) + 1, self.argv(station, count, fault),
                  self.environment(station), count, fault, station.log_size())
        with self.lock:
            run.start(station.scan)
            station.runs.append(run)
        if fault:
            self.board_faults.append((station.name, run.index, fault))
        self.selector.register(run.popen.stdout, selectors.EVENT_READ, (run, "out"))
        self.selector.register(run.popen.stderr, selectors.EVENT_READ, (run, "err"))
        return run

    def pump(self, timeout):
        """Takes whatever the stations printed, answers their barcode prompts."""
        for key, _ in self.selector.select(timeout):
            run, which = key.data
            try:
                data = os.read(key.fd, 65536)
            except BlockingIOError:
                continue
            now = time.monotonic()
            if not data:
                self.selector.unregister(key.fileobj)
                key.fileobj.close()
                run.open_streams -= 1
                continue
            if which == "out":
                before = len(run.stdout)
                run.take_stdout(data, now)
                for _, line in run.stdout[before:]:
                    self.learn(line, run)
            else:
                run.take_stderr(data, now)
                if run.prompts() > run.prompts_answered:
                    self.scan_next(run)

    def learn(self, line, run):
        try:
            result = json.loads(line)
        except ValueError:
            return
        if not isinstance(result, dict) or not isinstance(result.get("board"), str):
            return
        code = result["board"]
        if self.in_hand.get(code) is run:
            del self.in_hand[code]  # the board leaves the station
        if "duplicate_of" not in result:
            (self.passed_codes if result.get("ok") else self.failed_codes).append(code)

    def put_down(self, run):
        """A run that ended puts down the board it held."""
        for code in [c for c, r in self.in_hand.items() if r is run]:
            del self.in_hand[code]

    def board_again(self, codes):
        """A board seen before, that is at no station now: one board is in one place."""
        free = [c for c in codes if c not in self.in_hand]
        return self.rng.choice(free) if free else None

    def scan_next(self, run):
        station = next(s for s in self.stations if s.name == run.station)
        draw = self.rng.random()
        again = None
        if draw < 0.12:
            again = self.board_again(self.passed_codes)  # a board scanned again
        elif draw < 0.17:
            again = self.board_again(self.failed_codes)  # a failed board, tested again
        if again:
            code = again
        else:
            station.code_serial += 1
            code = f"LD-{station.name}-{station.code_serial:05d}"
        self.in_hand[code] = run
        run.answer(code, again in self.passed_codes)

    def reap(self):
        """Ends the runs that are over; returns the ones that ended now."""
        ended = []
        with self.lock:
            for station in self.stations:
                run = station.runs[-1] if station.runs else None
                if run and run.running and run.reap():
                    ended.append((station, run))
        return ended

    def sample_memory(self):
        """Each live run's peak RSS, from /proc: VmHWM of the program and its
        children (a wrapper's). Not wait4's ru_maxrss, which after a fork of
        this large process holds this process's size."""
        now = time.monotonic()
        if now < self.next_memory_sample:
            return
        self.next_memory_sample = now + 0.5
        with self.lock:
            for station in self.stations:
                run = station.current
                if run:
                    run.sample_memory()

    def finish(self, station, run):
        """After its streams closed: the log lines the run appended."""
        run.read_log(station.log_path)
        gaps = [b - a for (a, _), (b, _) in zip(run.stdout, run.stdout[1:])]
        if gaps:
            mean = sum(gaps) / len(gaps)
            self.seconds_per_board = 0.8 * self.seconds_per_board + 0.2 * mean

    # --- the day ------------------------------------------------------------------
    def run_day(self, deadline, end_grace_s, stop_grace_s):
        """Runs until the deadline; then lets the runs end, stopping the ones still
        at it as the end of the shift (SIGTERM) and finally killing stragglers."""
        for station in self.stations:
            station.next_start = time.monotonic() + self.rng.uniform(0, 2)
        pending = []      # runs reaped whose streams are still open
        shift_end_sent = False
        while True:
            now = time.monotonic()
            if now < deadline:
                for station in self.stations:
                    if not station.current and now >= station.next_start and \
                            not any(r.station == station.name for r in pending):
                        if not self.start_run(station, deadline):
                            station.next_start = deadline
            self.pump(0.05)
            self.sample_memory()
            for station, run in self.reap():
                pending.append(run)
                self.put_down(run)
                pause = self.rng.uniform(2, 5) if run.status == 3 else self.rng.uniform(0.5, 2)
                station.next_start = time.monotonic() + pause
            for run in list(pending):
                if run.open_streams == 0 or time.monotonic() - run.ended > 5:
                    pending.remove(run)
                    station = next(s for s in self.stations if s.name == run.station)
                    self.finish(station, run)
            live = [s.current for s in self.stations if s.current]
            if now >= deadline and not live and not pending:
                break
            if now >= deadline + end_grace_s and not shift_end_sent:
                shift_end_sent = True
                self.say(f"end of the shift: SIGTERM to {len(live)} station(s) still running")
                for run in live:
                    self.send(run, signal.SIGTERM)
            if now >= deadline + end_grace_s + stop_grace_s:
                for run in live:
                    run.straggler = True
                    self.send(run, signal.SIGKILL)
        self.selector.close()
