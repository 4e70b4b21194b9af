"""The line-day's throwaway PostgreSQL server, started through the tests' own
helper (scripts/pg-test-server.sh), and the roles a line sets up on it.

The server listens on its Unix socket and on 127.0.0.1 (a free port), so that
half of the stations can connect over TCP with a password. Only the stations'
role logs the duration of its statements: the reservation times come from there.
"""

import json
import os
import pwd
import shutil
import socket
import subprocess
import time

DATABASE = "kt7301"
STATION_ROLE = "line"
PAGE_ROLE = "line_page"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, helper, directory, max_connections):
        self.helper = helper
        self.dir = directory
        self.port = free_port()
        self.max_connections = max_connections
        self.password = os.urandom(12).hex()

    # --- life ---------------------------------------------------------------
    def start(self):
        subprocess.run([self.helper, "start", self.dir,
                        "-c listen_addresses=127.0.0.1", f"-p {self.port}",
                        f"-c max_connections={self.max_connections}"],
                       check=True, stdout=subprocess.DEVNULL)
        # Password for TCP, trust on the socket: a station across the network
        # proves who it is, the ones on this machine are the machine's.
        hba = os.path.join(self.dir, "data", "pg_hba.conf")
        with open(hba, "w") as f:
            f.write("local all all trust\n"
                    "host all all 127.0.0.1/32 scram-sha-256\n")
        self.sql("ALTER SYSTEM SET log_line_prefix = '%p '", db="postgres")
        self.sql("SELECT pg_reload_conf()", db="postgres")
        self.sql(f"CREATE DATABASE {DATABASE} TEMPLATE template0", db="postgres")
        self.sql(f"CREATE ROLE {STATION_ROLE} LOGIN PASSWORD '{self.password}';"
                 f"ALTER ROLE {STATION_ROLE} SET log_min_duration_statement = 0;"
                 f"CREATE ROLE {PAGE_ROLE} LOGIN", db="postgres")

    def grant(self):
        """After `db init`: the stations read and write, the page only reads."""
        self.sql(f"GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO {STATION_ROLE};"
                 f"GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO {STATION_ROLE};"
                 f"GRANT CONNECT ON DATABASE {DATABASE} TO {PAGE_ROLE};"
                 f"GRANT USAGE ON SCHEMA public TO {PAGE_ROLE};"
                 f"GRANT SELECT ON boards, kt7301_schema TO {PAGE_ROLE}")

    def restart(self):
        """A fast restart: every session is ended, the server is back at once."""
        subprocess.run([self.helper, "down", self.dir], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([self.helper, "up", self.dir], check=True, stdout=subprocess.DEVNULL)

    def stop(self, keep=None):
        if keep:
            for name in ("server.log",):
                path = os.path.join(self.dir, name)
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(keep, name))
        subprocess.run([self.helper, "stop", self.dir], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    @property
    def log_path(self):
        return os.path.join(self.dir, "server.log")

    # --- connection strings ---------------------------------------------------
    def socket_conninfo(self, user=STATION_ROLE, db=DATABASE):
        return f"host={self.dir} port={self.port} dbname={db} user={user}"

    def tcp_conninfo(self, user=STATION_ROLE, db=DATABASE):
        return f"host=127.0.0.1 port={self.port} dbname={db} user={user}"

    def pgpass_line(self):
        return f"127.0.0.1:{self.port}:{DATABASE}:{STATION_ROLE}:{self.password}\n"

    # --- statements -----------------------------------------------------------
    def sql(self, statement, db=DATABASE, user="kt7301", timeout=30):
        """Runs SQL as the superuser over the socket; returns psql's unaligned output."""
        done = subprocess.run(
            ["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1",
             "-d", self.socket_conninfo(user=user, db=db), "-c", statement],
            capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"psql: {done.stderr.strip()}")
        return done.stdout

    def rows(self, query, retries=5):
        """A query's rows as dicts (psql prints them as one JSON array)."""
        for attempt in range(retries):
            try:
                text = self.sql(f"SELECT coalesce(json_agg(q), '[]') FROM ({query}) q")
                return json.loads(text)
            except (RuntimeError, subprocess.TimeoutExpired):
                if attempt == retries - 1:
                    raise
                time.sleep(2)

    def backend_pids(self, station):
        return [r["pid"] for r in self.rows(
            "SELECT pid FROM pg_stat_activity WHERE application_name = "
            f"'kt7301 {station}'", retries=1)]

    def open_session(self, user=STATION_ROLE, tcp=False):
        """A psql that stays connected, reading statements from its stdin."""
        env = dict(os.environ)
        conninfo = self.tcp_conninfo(user) if tcp else self.socket_conninfo(user)
        if user == STATION_ROLE:
            env["PGPASSWORD"] = self.password
        return subprocess.Popen(["psql", "-X", "-q", "-At", "-d", conninfo],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)


def as_server_user(path):
    """Lets the server's user (postgres, when we are root) enter a folder."""
    if os.getuid() == 0:
        try:
            pw = pwd.getpwnam("postgres")
            os.chown(path, pw.pw_uid, pw.pw_gid)
        except KeyError:
            pass
