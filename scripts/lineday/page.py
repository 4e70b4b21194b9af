"""`kt7301 db serve` under the line-day: started on a free port with the
page's read-only role, and polled all day long as a supervisor's screen does."""

import json
import os
import random
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

# What a poll may take: a request waits at most 3 s for a database connection
# and every query is cancelled after 5 s (docs/database.md); with a second for
# the shared machine, 10 s.
POLL_BOUND_S = 10.0
PATHS = ["/api/summary", "/api/summary", "/api/boards?limit=50", "/"]


class Page:
    def __init__(self, kt7301, conninfo, log_dir):
        self.kt7301 = kt7301
        self.conninfo = conninfo
        self.stderr = open(f"{log_dir}/db-serve.stderr", "wb")
        self.process = None
        self.address = None
        self.status = None
        self.stop_seconds = None

    def start(self):
        self.process = subprocess.Popen(
            [self.kt7301, "db", "serve", "--db", self.conninfo, "--listen", "127.0.0.1:0",
             "--refresh", "2"],
            stdout=subprocess.PIPE, stderr=self.stderr, text=True, start_new_session=True)
        line = self.process.stdout.readline()  # "serving the line's page on http://..."
        if "http://" not in line:
            self.process.wait(timeout=10)
            raise RuntimeError(f"db serve did not start (exit {self.process.returncode}): "
                               f"{line.strip()}")
        self.address = line[line.index("http://"):].split()[0].rstrip("/")

    def stop(self):
        if not self.process:
            return
        began = time.monotonic()
        # To the process group, as for the stations: a wrapper given as --kt7301 passes it on.
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.status = self.process.wait()
        self.stop_seconds = time.monotonic() - began
        self.stderr.close()


class Poller(threading.Thread):
    def __init__(self, page, seed):
        super().__init__(name="page", daemon=True)
        self.page = page
        self.random = random.Random(seed)
        self.polls = []   # dicts: at, path, status, seconds, error
        self.stop_event = threading.Event()

    def run(self):
        while not self.stop_event.is_set():
            self.poll(self.random.choice(PATHS))
            self.stop_event.wait(self.random.uniform(0.5, 1.5))

    def poll(self, path):
        began = time.monotonic()
        status, error = None, ""
        try:
            with urllib.request.urlopen(self.page.address + path, timeout=60) as answer:
                body = answer.read()
                status = answer.status
                if path.startswith("/api/"):
                    json.loads(body)
        except urllib.error.HTTPError as e:
            status = e.code
            error = e.read()[:200].decode("utf-8", "replace")
        except Exception as e:
            error = repr(e)
        self.polls.append({"at": began, "path": path, "status": status,
                           "seconds": time.monotonic() - began, "error": error})
