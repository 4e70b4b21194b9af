"""One simulated station: a series of `kt7301 program` runs, as an operator
starts them one after another, each watched from outside: every line it prints
with the moment it came, its exit status, its peak memory, the signals it got
and the barcodes it was given."""

import fcntl
import json
import os
import signal
import subprocess
import time

SCAN_PROMPT = b"scan its barcode: "


class Run:
    def __init__(self, station, index, argv, env, count, sim_fault, log_offset):
        self.station = station
        self.index = index
        self.argv = argv
        self.env = env
        self.count = count
        self.sim_fault = sim_fault
        self.log_offset = log_offset
        self.log_end = None
        self.log_lines = []          # parsed lines this run appended (None for a torn one)
        self.torn_log_lines = []
        self.started = None
        self.ended = None
        self.status = None           # as subprocess gives it: negative for a signal
        self.peak_rss_kib = None
        self.stdout = []             # (moment, bytes of one line)
        self.stdout_tail = b""       # an unfinished last line
        self.stderr = []             # (moment, bytes as they came)
        self.signals = []            # (moment, signal number)
        self.codes = []              # (moment, barcode, whether a board with it passed before)
        self.prompts_answered = 0
        self.popen = None
        self.open_streams = 0
        self.straggler = False       # still running when the shift ended, killed

    # --- life ---------------------------------------------------------------
    def start(self, scan):
        self.popen = subprocess.Popen(
            self.argv, env=self.env, start_new_session=True,
            stdin=subprocess.PIPE if scan else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.started = time.monotonic()
        for stream in (self.popen.stdout, self.popen.stderr):
            fl = fcntl.fcntl(stream, fcntl.F_GETFL)
            fcntl.fcntl(stream, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.open_streams = 2

    @property
    def pid(self):
        return self.popen.pid

    @property
    def running(self):
        return self.popen is not None and self.status is None

    def signal(self, signum):
        """To the run's process group, as a terminal's Ctrl-C does. The caller
        holds the line's lock, so the process is not reaped meanwhile."""
        if not self.running:
            return False
        try:
            os.killpg(self.pid, signum)
        except ProcessLookupError:
            return False
        self.signals.append((time.monotonic(), signum))
        return True

    def reap(self):
        """True once the process has ended (and its status is kept)."""
        if self.status is not None:
            return True
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.ended = time.monotonic()
        self.status = os.waitstatus_to_exitcode(status)
        self.popen.returncode = self.status
        if self.popen.stdin:
            try:
                self.popen.stdin.close()
            except OSError:
                pass
        return True

    # --- output ---------------------------------------------------------------
    def sample_memory(self):
        """The largest VmHWM in the run's process tree so far, in KiB (sampled:
        growth in the last half second before the end is not seen)."""
        pids = [self.pid]
        peak = self.peak_rss_kib or 0
        while pids:
            pid = pids.pop()
            try:
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
                with open(f"/proc/{pid}/task/{pid}/children") as f:
                    pids += [int(p) for p in f.read().split()]
            except (OSError, ValueError):
                pass
        self.peak_rss_kib = peak or None

    def take_stdout(self, data, now):
        data = self.stdout_tail + data
        *lines, self.stdout_tail = data.split(b"\n")
        for line in lines:
            self.stdout.append((now, line))

    def take_stderr(self, data, now):
        self.stderr.append((now, data))

    def prompts(self):
        return self.stderr_text(raw=True).count(SCAN_PROMPT)

    def stderr_text(self, raw=False):
        data = b"".join(chunk for _, chunk in self.stderr)
        return data if raw else data.decode("utf-8", "replace")

    def answer(self, code, passed_before):
        try:
            self.popen.stdin.write(code.encode() + b"\n")
            self.popen.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            return
        self.codes.append((time.monotonic(), code, passed_before))
        self.prompts_answered += 1

    def close_input(self):
        if self.popen and self.popen.stdin and not self.popen.stdin.closed:
            try:
                self.popen.stdin.close()
            except OSError:
                pass

    def results(self):
        """The JSON objects on stdout, and the lines that were none."""
        objects, bad = [], []
        for moment, line in self.stdout:
            try:
                value = json.loads(line)
                if not isinstance(value, dict):
                    raise ValueError
                objects.append((moment, value))
            except ValueError:
                bad.append(line.decode("utf-8", "replace"))
        return objects, bad

    def read_log(self, path):
        """The log lines this run appended (runs of one station never overlap)."""
        try:
            with open(path, "rb") as f:
                f.seek(self.log_offset)
                data = f.read()
        except OSError:
            data = b""
        self.log_end = self.log_offset + len(data)
        *lines, unfinished = data.split(b"\n")
        for line in lines:
            try:
                self.log_lines.append(json.loads(line))
            except ValueError:
                self.torn_log_lines.append(line[:120].decode("utf-8", "replace"))
        if unfinished:
            self.torn_log_lines.append(unfinished[:120].decode("utf-8", "replace"))

    def signal_names(self):
        return [signal.Signals(s).name for _, s in self.signals]


class Station:
    """mode: "tcp" or "socket" (the line's database), or "counter" (a counter
    file shared with the other counter stations, stored later by `db sync`)."""

    def __init__(self, name, mode, scan, log_path):
        self.name = name
        self.mode = mode
        self.scan = scan
        self.log_path = log_path
        self.on_tmpfs = False
        self.runs = []
        self.next_start = 0.0
        self.code_serial = 0

    @property
    def current(self):
        return self.runs[-1] if self.runs and self.runs[-1].running else None

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0
