"""The line-day's checks against made-up runs: each fault of a station or of
the line that the checks must name, and the honest cases they must let pass."""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lineday"))

from checks import Checker  # noqa: E402
from station import Run, Station  # noqa: E402


def board(id_sys, ok=True, **more):
    result = {"ok": ok, "operation": "program", "id_sys": str(id_sys), "duration_ms": 1100}
    if not ok:
        result["error"] = more.pop("error", "verify failed: id_sys")
    result.update(more)
    return result


def logged(result, record_id, exit_code=None):
    line = dict(result, record_id=record_id, time=f"2026-12-17T08:00:{record_id[-2:]}Z",
                station="s01")
    line["exit_code"] = exit_code if exit_code is not None else (0 if result["ok"] else 1)
    return line


def make_run(results, lines, status, count=None, signals=(), summary=True):
    run = Run("s01", 1, ["kt7301"], {}, count if count is not None else len(results), None, 0)
    run.started, run.ended, run.status, run.peak_rss_kib = 0.0, 1.0 + len(results), status, 1
    run.stdout = [(1.0 + i, json.dumps(r).encode()) for i, r in enumerate(results)]
    run.log_lines = lines
    run.signals = [(0.5, s) for s in signals]
    if summary:
        passed = sum(1 for r in results if r["ok"])
        run.stderr = [(1.0, f"program: {passed} passed, {len(results) - passed} failed, "
                            f"0 not run".encode())]
    return run


def row(line, passed=None):
    ok = line["ok"] if passed is None else passed
    return {"record_id": line["record_id"], "station": "s01", "operation": "program",
            "id_sys": int(line["id_sys"]) if line.get("id_sys") else None,
            "exit_code": 0 if ok else 1, "verify_ok": ok, "board": line.get("board"),
            "reprogram": False, "time": line["time"], "written": True,
            "duplicate_of": None, "error": line.get("error")}


def check(run, rows=None, numbers=None, counter_next=2_000_000):
    station = Station("s01", "tcp", False, "/nonexistent")
    station.runs = [run]
    if rows is None:
        rows = [row(l) for l in run.log_lines]
    if numbers is None:
        numbers = [{"id_sys": r["id_sys"], "state": "verified" if r["verify_ok"] else "free",
                    "station": "s01"} for r in rows if r["id_sys"]]
    checker = Checker([station], rows, numbers, counter_next, {})
    checker.check_runs()
    checker.check_line()
    checker.check_numbers({})
    return checker.violations


A, B = board(1000000), board(1000001)
FAILED = board(1000001, ok=False)


class HonestRuns(unittest.TestCase):
    def test_pass_as_they_are(self):
        cases = {
            "all passed, exit 0": make_run([A, B], [logged(A, "r01"), logged(B, "r02")], 0),
            "a failed board, exit 1": make_run([A, FAILED], [logged(A, "r01"),
                                                             logged(FAILED, "r02")], 1),
            "Ctrl-C, exit 130": make_run([A], [logged(A, "r01")], 130, count=3,
                                         signals=[signal.SIGINT]),
            "SIGTERM, died by it": make_run([A], [logged(A, "r01")], -signal.SIGTERM, count=3,
                                            signals=[signal.SIGTERM]),
            "killed after its log line": make_run([A], [logged(A, "r01"), logged(B, "r02")],
                                                  -signal.SIGKILL, count=5,
                                                  signals=[signal.SIGKILL]),
        }
        for name, run in cases.items():
            with self.subTest(name):
                self.assertEqual(check(run), [])

    def test_a_lost_local_copy_with_the_row_stored_is_said_not_hidden(self):
        # --db: the row is the record; the log line was lost and stdout says so.
        copied = dict(B, copy_error="cannot write the log: No space left on device")
        run = make_run([A, copied], [logged(A, "r01")], 3)
        rows = [row(logged(A, "r01")), row(logged(B, "r02"))]
        self.assertEqual(check(run, rows=rows), [])

    def test_a_stop_signal_while_the_local_copy_is_lost_is_said_not_hidden(self):
        # SIGTERM mid-board, log on a full disk: the interrupted board's row is
        # stored, its log line lost, stdout says so, and the station dies by SIGTERM.
        stopped = board(1000001, ok=False, error="interrupted by SIGTERM",
                        copy_error="the record is stored, but its copy in x: No space left")
        run = make_run([A, stopped], [logged(A, "r01")], -signal.SIGTERM, count=3,
                       signals=[signal.SIGTERM])
        rows = [row(logged(A, "r01")), dict(row(logged(stopped, "r02")), exit_code=143)]
        self.assertEqual(check(run, rows=rows), [])


class LyingOrBrokenRuns(unittest.TestCase):
    def test_are_named(self):
        torn = make_run([A], [logged(A, "r01")], 0)
        torn.torn_log_lines = ['{"ok": tr']
        lost_number = make_run([A], [logged(A, "r01")], 0)
        cases = {
            # (run, rows or None, numbers or None, words the violation must hold)
            "exit 0 after a failed board": (make_run([A, FAILED], [logged(A, "r01"),
                                                                   logged(FAILED, "r02")], 0),
                                            None, None, "exit code 0, but 1 of its 2"),
            "exit 0 with boards not run": (make_run([A], [logged(A, "r01")], 0, count=4),
                                           None, None, "3 of 4 were not run"),
            "exit 1 after every board passed": (make_run([A], [logged(A, "r01")], 1), None,
                                                None, "but all 1 boards passed"),
            "exit 1 below a board's exit 3": (
                make_run([FAILED], [logged(FAILED, "r01", exit_code=3)], 1), None, None,
                "failed with exit code 3"),
            "stdout passed, log failed": (
                make_run([A], [logged(dict(A, ok=False), "r01", exit_code=1)], 1,
                         summary=False), None, None, "differ in ok"),
            "a board on stdout not in the log": (
                make_run([A, B], [logged(A, "r01")], 0), None, None,
                "2 results on stdout but 1 lines"),
            "130 without a SIGINT": (make_run([A], [logged(A, "r01")], 130, count=2), None,
                                     None, "ended with status 130"),
            "a crash": (make_run([A], [logged(A, "r01")], -signal.SIGSEGV, count=2), None,
                        None, "died by SIGSEGV"),
            "a torn log line": (torn, None, None, "torn line"),
            "one number on two passed boards": (
                make_run([A, A], [logged(A, "r01"), logged(A, "r02")], 0),
                [row(logged(A, "r01")), dict(row(logged(A, "r02")), id_sys=1000000)], None,
                "2 passed boards in the stations' logs"),
            "a passed board without its row": (make_run([A], [logged(A, "r01")], 0), [],
                                               [], "not in the database"),
            "a passed board whose number is free again": (
                lost_number, None, [{"id_sys": 1000000, "state": "free", "station": None}],
                "could be handed out again"),
            "the database passed what the station failed": (
                make_run([dict(A, ok=False, error="cannot write the log")], [], 3),
                [dict(row(logged(A, "r09")))], None,
                "the database says passed, the station said FAILED"),
            "a number left reserved, nothing said": (
                make_run([A, FAILED], [logged(A, "r01"), logged(FAILED, "r02", exit_code=3)], 3),
                None, [{"id_sys": 1000000, "state": "verified", "station": "s01"},
                       {"id_sys": 1000001, "state": "reserved", "station": "s01"}],
                "ID sys 1000001 still reserved by s01"),
            "stopped, its line lost and nothing said": (
                make_run([A, board(1000001, ok=False, error="interrupted by SIGTERM")],
                         [logged(A, "r01")], -signal.SIGTERM, count=3,
                         signals=[signal.SIGTERM]), None, None,
                "2 results on stdout but 1 lines"),
            "a lost copy whose row says passed, the station interrupted": (
                make_run([board(1000001, ok=False, error="interrupted by SIGTERM",
                                copy_error="the record is stored, but its copy: ENOSPC")],
                         [], -signal.SIGTERM, count=3, signals=[signal.SIGTERM]),
                [row(logged(board(1000001), "r02"))], None,
                "the database says passed=True, the station said ok=False"),
            "a summary that miscounts": (
                make_run([FAILED], [logged(FAILED, "r01")], 1, summary=False), None, None,
                "its summary says 0 passed, 0 failed"),
        }
        cases["a summary that miscounts"][0].stderr = [(1.0, b"program: 0 passed, 0 failed, "
                                                             b"1 not run")]
        for name, (run, rows, numbers, words) in cases.items():
            with self.subTest(name):
                found = check(run, rows, numbers)
                self.assertTrue(any(words in v for v in found), f"{words!r} not in {found}")


if __name__ == "__main__":
    unittest.main()
