"""Faults injected at random moments while the line runs, from one seeded
generator: stations killed or stopped, a station's database backend frozen,
fast server restarts, a session holding the counter row idle in a transaction,
max_connections full, a station's local log on a full disk."""

import os
import random
import signal
import subprocess
import threading
import time

STATION_SIGNALS = {"SIGKILL station": signal.SIGKILL,
                   "SIGINT station": signal.SIGINT,
                   "SIGTERM station": signal.SIGTERM}
FROZEN_BACKEND = "SIGSTOP database backend"
RESTART = "fast server restart"
IDLE_TRANSACTION = "counter row held idle in a transaction"
MAX_CONNECTIONS = "max_connections exhausted"
FULL_DISK = "local log on a full disk"


class Injector(threading.Thread):
    def __init__(self, line, seed, deadline, full_disk_dir):
        super().__init__(name="faults", daemon=True)
        self.line = line
        self.random = random.Random(seed)
        self.deadline = deadline
        self.full_disk_dir = full_disk_dir
        self.injected = []           # dicts: at, kind, target, detail, seconds
        self.undo = {}               # kind -> (when, function)
        self.stopped_backends = set()
        self.errors = []
        self.stop_event = threading.Event()

    def kinds(self):
        kinds = list(STATION_SIGNALS) + [FROZEN_BACKEND, RESTART, IDLE_TRANSACTION,
                                         MAX_CONNECTIONS]
        if self.full_disk_dir:
            kinds.append(FULL_DISK)
        return kinds

    # --- the schedule ---------------------------------------------------------
    def run(self):
        try:
            self.schedule()
        except Exception as e:  # a fault that could not be set up is reported, not fatal
            self.errors.append(f"fault injection stopped: {e!r}")
        finally:
            self.undo_all()

    def schedule(self):
        minutes = (self.deadline - time.monotonic()) / 60
        gap = (3, 7) if minutes <= 2 else (3, 9)
        first_round = self.kinds()
        self.random.shuffle(first_round)  # every kind once, then at random
        next_at = time.monotonic() + 8
        while not self.stop_event.is_set() and time.monotonic() < self.deadline - 5:
            self.undo_due()
            if time.monotonic() < next_at:
                self.stop_event.wait(0.2)
                continue
            kind = first_round.pop(0) if first_round else self.random.choice(self.kinds())
            if kind in self.undo:
                kind = self.random.choice(list(STATION_SIGNALS))
            if self.inject(kind):
                next_at = time.monotonic() + self.random.uniform(*gap)
            else:  # no target just now (no station running, no backend): soon again
                if kind not in first_round and len(self.injected) < len(self.kinds()):
                    first_round.append(kind)
                next_at = time.monotonic() + 0.5

    def inject(self, kind):
        """True when the fault was injected, False when it found no target."""
        if kind in STATION_SIGNALS:
            run = self.line.random_running(self.random)
            if not run or not self.line.send(run, STATION_SIGNALS[kind]):
                return False
            self.note(kind, run.station, f"run {run.index}")
            return True
        return {FROZEN_BACKEND: self.freeze_backend, RESTART: self.restart,
                IDLE_TRANSACTION: self.hold_counter_row, MAX_CONNECTIONS: self.fill_connections,
                FULL_DISK: self.fill_disk}[kind]()

    def note(self, kind, target, detail="", seconds=None):
        entry = {"at": time.monotonic(), "kind": kind, "target": target, "detail": detail,
                 "seconds": seconds}
        self.injected.append(entry)
        self.line.say(f"fault: {kind}" + (f" ({target}{', ' + detail if detail else ''})"
                                          if target else "")
                      + (f" for {seconds:.0f} s" if seconds else ""))
        return entry

    def hold(self, kind, seconds, undo):
        self.undo[kind] = (time.monotonic() + seconds, undo)

    def undo_due(self):
        now = time.monotonic()
        for kind, (when, undo) in list(self.undo.items()):
            if when <= now:
                del self.undo[kind]
                undo()

    def undo_all(self):
        for kind in list(self.undo):
            _, undo = self.undo.pop(kind)
            try:
                undo()
            except Exception as e:
                self.errors.append(f"could not end the fault {kind}: {e!r}")

    # --- the faults -----------------------------------------------------------
    def freeze_backend(self):
        station = self.line.random_database_station(self.random)
        if not station:
            return False
        try:
            pids = self.line.server.backend_pids(station.name)
        except Exception:
            return False
        if not pids:
            return False
        seconds = self.random.uniform(3, 20)
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
            self.stopped_backends.add(pid)
        self.note(FROZEN_BACKEND, station.name, f"backend {', '.join(map(str, pids))}", seconds)

        def thaw():
            for pid in pids:
                self.thaw(pid)
        self.hold(FROZEN_BACKEND, seconds, thaw)
        return True

    def thaw(self, pid):
        if pid in self.stopped_backends:
            self.stopped_backends.discard(pid)
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass

    def restart(self):
        # A stopped backend would hold the shutdown up; the sessions that hold
        # things would be ended by it anyway.
        for kind in (FROZEN_BACKEND, IDLE_TRANSACTION, MAX_CONNECTIONS):
            if kind in self.undo:
                self.undo.pop(kind)[1]()
        began = time.monotonic()
        self.line.server.restart()
        self.note(RESTART, "server", "", time.monotonic() - began)
        return True

    def hold_counter_row(self):
        session = self.line.server.open_session(user="kt7301")
        if not send(session, "BEGIN;\nSELECT next_id_sys FROM id_sys_counter FOR UPDATE;\n"):
            end_session(session)  # refused (a restart, a full server): soon again
            return False
        seconds = self.random.uniform(5, 20)
        self.note(IDLE_TRANSACTION, "counter row", f"psql {session.pid}", seconds)
        self.hold(IDLE_TRANSACTION, seconds, lambda: end_session(session, "ROLLBACK;\n"))
        return True

    def fill_connections(self):
        # Ten sessions at a time: on a loaded machine one psql after another
        # takes longer than the fault should.
        sessions = []
        refused = ""
        while not refused and len(sessions) < self.line.server.max_connections:
            if self.stop_event.is_set() or time.monotonic() > self.deadline - 5:
                for s in sessions:
                    end_session(s)
                return False
            batch = [self.line.server.open_session() for _ in range(10)]
            for session in batch:
                send(session, "SELECT 1;\n")  # a refused one has gone: its answer is empty
            for session in batch:
                if session.stdout.readline().strip() == "1":
                    sessions.append(session)
                    continue
                if not refused:
                    refused = (session.stderr.read().strip().splitlines()[-1:] or [""])[0]
                end_session(session)
        seconds = self.random.uniform(5, 15)
        self.note(MAX_CONNECTIONS, "server", f"{len(sessions)} sessions held; then: {refused}",
                  seconds)

        def release():
            for s in sessions:
                end_session(s)
        self.hold(MAX_CONNECTIONS, seconds, release)
        return True

    def fill_disk(self):
        filler = os.path.join(self.full_disk_dir, "filler")
        try:
            with open(filler, "wb") as f:
                block = b"\0" * 65536
                while True:
                    f.write(block)
                    f.flush()
        except OSError:
            pass
        # The last bytes, smaller than a block.
        try:
            with open(filler, "ab", buffering=0) as f:
                while True:
                    f.write(b"\0" * 256)
        except OSError:
            pass
        seconds = self.random.uniform(10, 25)
        self.note(FULL_DISK, self.line.tmpfs_station_name(), self.full_disk_dir, seconds)
        self.hold(FULL_DISK, seconds, lambda: os.path.exists(filler) and os.remove(filler))
        return True


def send(session, text):
    """Writes statements to a psql session; False when it has already gone."""
    try:
        session.stdin.write(text)
        session.stdin.flush()
        return True
    except OSError:  # BrokenPipeError: psql was refused and exited
        return False


def end_session(session, last=""):
    try:
        if last:
            session.stdin.write(last)
        session.stdin.close()
    except OSError:
        pass
    try:
        session.wait(timeout=10)
    except subprocess.TimeoutExpired:
        session.kill()
        session.wait()
