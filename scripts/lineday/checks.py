"""The invariants a line must keep, checked after `db sync` of every log.
Each check returns the violations it found, as sentences for the engineer."""

import re
import signal
from collections import Counter, defaultdict

from line import COUNTER_FIRST_NUMBER, FIRST_NUMBER, SETTLE_MS
from page import POLL_BOUND_S

STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
# docs/database.md: every database call ends within 15 s, a board whose
# database stops answering within 30 s. One board is its designed waits (the
# Write's 3 ms, the settle time, a Read through all its cycles: 7.8 s) plus
# those 30 s, plus one call before it (the reservation or the barcode
# look-up, 15 s); 5 s for a machine shared with other work.
BOARD_BOUND_S = 0.003 + SETTLE_MS / 1000 + 7.8 + 30 + 15 + 5
# After SIGINT/SIGTERM: the call under way (15 s), the number given back
# through the same bounded release (15 s), 5 s for the machine.
STOP_BOUND_S = 15 + 15 + 5
KILL_BOUND_S = 5
SUMMARY = re.compile(rb"program: (\d+) passed, (\d+) failed, (\d+) not run")


def is_passed_line(line):
    return line.get("ok") is True


def is_interrupted(line):
    return str(line.get("error", "")).startswith("interrupted by")


def is_passed_row(row):
    return row["operation"] == "program" and row["verify_ok"] is True and row["exit_code"] == 0


class Checker:
    def __init__(self, stations, rows, numbers, counter_next, counter_files):
        self.stations = stations
        self.rows = rows                    # boards, after db sync
        self.numbers = numbers              # id_sys_numbers
        self.counter_next = counter_next    # id_sys_counter.next_id_sys
        self.counter_files = counter_files  # station -> (first number, final counter text)
        self.violations = []
        self.notes = []
        # (station, ID sys, barcode) -> (run, stdout result) of a board whose line was not kept
        self.lost_log_lines = {}

    def violation(self, text):
        self.violations.append(text)

    def all_runs(self):
        for station in self.stations:
            for run in station.runs:
                yield station, run

    # --- one run: stdout, log lines and exit code agree ----------------------------
    def check_runs(self):
        for station, run in self.all_runs():
            self.check_run(station, run)

    def check_run(self, station, run):
        name = f"{station.name} run {run.index}"
        sent = {s for _, s in run.signals}
        killed = signal.SIGKILL in sent and run.status == -signal.SIGKILL
        results, bad = run.results()
        results = [r for _, r in results]
        lines = run.log_lines
        for text in bad:
            self.violation(f"{name}: stdout holds a line that is no JSON object: {text[:100]!r}")
        for text in run.torn_log_lines:
            self.violation(f"{name}: its log holds a torn line: {text!r}")

        # Status: a documented exit code, or a death by a signal it was sent.
        status = run.status
        stopped_by = None
        for s in STOP_SIGNALS | {signal.SIGKILL}:
            if s in sent and status in (-s, 128 + s):
                stopped_by = s
        if stopped_by is None and status not in (0, 1, 3):
            self.violation(f"{name}: ended with status {status}"
                           f" ({describe_status(status)}), signals sent: "
                           f"{', '.join(run.signal_names()) or 'none'}")

        # Pairing: the i-th result on stdout is the i-th line of the log.
        lost = None
        if len(lines) == len(results):
            pairs = len(results)
        elif len(results) == len(lines) + 1 and said_its_line_was_lost(results[-1], status,
                                                                       stopped_by):
            # The last board's line could not be stored, and it said so: failed
            # without a record, or (with --db) its row stored and only the
            # local copy lost; on a stop signal the interrupted board ends the
            # run as its signal does.
            pairs = len(lines)
            lost = results[-1]
            self.lost_log_lines[(station.name, number_key(lost.get("id_sys")),
                                 lost.get("board"))] = (name, lost)
        elif killed and len(lines) == len(results) + 1:
            pairs = len(results)  # killed between its log line and its output
        else:
            pairs = min(len(lines), len(results))
            self.violation(f"{name}: {len(results)} results on stdout but {len(lines)} lines "
                           f"in its log (status {status})")
        for i in range(pairs):
            printed, logged = results[i], lines[i]
            # The error on stdout may say more (what to do next) than the line kept.
            differ = [k for k in printed if logged.get(k) != printed[k] and not (
                k == "error" and all(part in str(printed[k])
                                     for part in str(logged.get(k)).split("; ")))]
            if differ:
                self.violation(f"{name}, board {i + 1}: stdout and log line differ in "
                               f"{', '.join(differ)} (stdout ok={printed.get('ok')}, "
                               f"log ok={logged.get('ok')})")
        for i, logged in enumerate(lines):
            if is_passed_line(logged) != (logged.get("exit_code") == 0):
                self.violation(f"{name}, board {i + 1}: log line says ok={logged.get('ok')} "
                               f"with exit_code {logged.get('exit_code')}")

        # Exit code against the outcomes.
        failed = [r for r in results if not r.get("ok")]
        worst = max([l.get("exit_code", 0) for l in lines if not is_passed_line(l)] +
                    [3 if lost else 0])
        if stopped_by is None and status in (0, 1, 3):
            if status == 0 and (failed or len(results) != run.count):
                self.violation(f"{name}: exit code 0, but {len(failed)} of its {len(results)} "
                               f"boards failed and {run.count - len(results)} of {run.count} "
                               "were not run")
            # A passed board whose trace or local copy was lost is exit 3, and says so.
            said_3 = status == 3 and any("copy_error" in r or "trace_error" in r for r in results)
            if status != 0 and not failed and len(results) == run.count and not said_3:
                self.violation(f"{name}: exit code {status}, but all {run.count} boards passed")
            if status != 0 and worst > status:
                self.violation(f"{name}: exit code {status}, but a board failed with exit code "
                               f"{worst}")
        summary = SUMMARY.search(run.stderr_text(raw=True))
        if summary:
            passed_n, failed_n = int(summary[1]), int(summary[2])
            if (passed_n, failed_n) != (len(results) - len(failed), len(failed)):
                self.violation(f"{name}: its summary says {passed_n} passed, {failed_n} failed; "
                               f"stdout shows {len(results) - len(failed)} and {len(failed)}")

        # Barcodes: what was scanned is what was reported; a passed board is refused.
        for i, (_, code, passed_before) in enumerate(run.codes[:len(results)]):
            result = results[i]
            if result.get("board") != code:
                self.violation(f"{name}, board {i + 1}: scanned {code!r}, reported "
                               f"{result.get('board')!r}")
            elif passed_before and "duplicate_of" not in result:
                self.violation(f"{name}, board {i + 1}: {code} had passed before (shown on a "
                               f"station's stdout) and was programmed again "
                               f"(ok={result.get('ok')})")

        # Time: no board longer than its bound, no stop slower than its bound.
        moments = [run.started] + [m for m, _ in run.stdout] + [run.ended]
        longest = max(b - a for a, b in zip(moments, moments[1:]))
        if longest > BOARD_BOUND_S:
            self.violation(f"{name}: {longest:.1f} s without a result (bound "
                           f"{BOARD_BOUND_S:.0f} s)")
        for moment, s in run.signals:
            bound = KILL_BOUND_S if s == signal.SIGKILL else STOP_BOUND_S
            if run.ended - moment > bound:
                self.violation(f"{name}: ended {run.ended - moment:.1f} s after "
                               f"{signal.Signals(s).name} (bound {bound} s)")
                break
        if run.straggler:
            self.violation(f"{name}: still running at the end of the shift; killed")

    # --- the line: one number, one board, one row ---------------------------------
    def check_line(self):
        by_record = {}
        for station, run in self.all_runs():
            for line in run.log_lines:
                by_record[line.get("record_id")] = (station, run, line)
        rows_by_record = {r["record_id"]: r for r in self.rows}

        for record_id, (station, run, line) in by_record.items():
            row = rows_by_record.get(record_id)
            where = f"{station.name} run {run.index}, ID sys {line.get('id_sys')}"
            if row is None:
                self.violation(f"{where}: its log line is not in the database after db sync")
            elif is_passed_line(line) != is_passed_row(row):
                self.violation(f"{where}: the log says ok={line.get('ok')}, the database row "
                               f"exit code {row['exit_code']}"
                               + (f" ({line['error'][:160]})" if line.get("error") else ""))
        killed_stations = {s.name for s, r in self.all_runs()
                           if r.status == -signal.SIGKILL}
        for row in self.rows:
            if row["record_id"] in by_record:
                continue
            what = (f"database row of {row['station']}, ID sys {row['id_sys']} "
                    f"(exit code {row['exit_code']})")
            lost = self.lost_log_lines.get((row["station"], number_key(row["id_sys"]),
                                            row["board"]))
            copy_lost = lost and "copy_error" in lost[1]
            if lost and is_passed_row(row) and not copy_lost:
                self.violation(f"{what}: the database says passed, the station said FAILED "
                               f"and exit 3 ({lost[0]}: {lost[1].get('error', '')[:120]})")
            elif copy_lost and is_passed_row(row) != bool(lost[1].get("ok")):
                self.violation(f"{what}: the database says passed={is_passed_row(row)}, the "
                               f"station said ok={lost[1].get('ok')} ({lost[0]})")
            elif copy_lost:
                self.notes.append(f"{what}: the database holds the record; the local copy "
                                  f"was lost and the station said so ({lost[0]})")
            elif lost:
                self.notes.append(f"{what}: not in its log, which could not be written "
                                  f"({lost[0]})")
            elif row["station"] in killed_stations:
                self.notes.append(f"{what}: stored, then its station was killed before its "
                                  "log line")
            else:
                self.violation(f"{what}: in no station's log")

        # No number on two passed boards: database, logs, stdout.
        twice = [n for n, c in Counter(r["id_sys"] for r in self.rows
                                       if is_passed_row(r)).items() if c > 1]
        for n in twice:
            self.violation(f"ID sys {n}: two passed boards in the database")
        logged = Counter(str(line.get("id_sys")) for _, (_, _, line) in by_record.items()
                         if is_passed_line(line))
        for n, c in logged.items():
            if c > 1:
                self.violation(f"ID sys {n}: {c} passed boards in the stations' logs")
        printed = Counter(str(r.get("id_sys")) for _, run in self.all_runs()
                          for _, r in run.results()[0] if r.get("ok"))
        for n, c in printed.items():
            if c > 1:
                self.violation(f"ID sys {n}: {c} passed boards on the stations' stdout")
        # A spent number is never written to a board again.
        spent_at = {}
        for r in self.rows:
            if is_passed_row(r):
                spent_at[r["id_sys"]] = r["time"]
        for r in self.rows:
            if r["operation"] == "program" and r["id_sys"] in spent_at and \
                    not is_passed_row(r) and r["time"] > spent_at[r["id_sys"]] and \
                    r["written"]:
                self.violation(f"ID sys {r['id_sys']}: written to a board of {r['station']} "
                               f"at {r['time']}, after it was spent at {spent_at[r['id_sys']]}")

        # Barcodes: a passed board is not programmed twice; a refusal names a passed one.
        boards = Counter(r["board"] for r in self.rows
                         if is_passed_row(r) and r["board"] and not r["reprogram"])
        for code, c in boards.items():
            if c > 1:
                self.violation(f"board {code}: {c} passed rows without --reprogram")
        for r in self.rows:
            if r["duplicate_of"]:
                earlier = rows_by_record.get(r["duplicate_of"])
                if not earlier or not is_passed_row(earlier) or earlier["board"] != r["board"]:
                    self.violation(f"{r['station']}: board {r['board']} refused as passed "
                                   f"before, but record {r['duplicate_of']} is no passed board "
                                   "with that code")

    # --- the counter and the leases ---------------------------------------------------
    def check_numbers(self, stop_warnings):
        passed_ids = {r["id_sys"] for r in self.rows if is_passed_row(r)}
        state = {n["id_sys"]: n for n in self.numbers}
        ours = sorted(n for n in state if FIRST_NUMBER <= n < COUNTER_FIRST_NUMBER)
        if ours:
            missing = [n for n in range(FIRST_NUMBER, ours[-1] + 1) if n not in state]
            if missing:
                self.violation(f"{len(missing)} numbers below the highest handed out were never "
                               f"recorded: {short_list(missing)}")
        killed = {s.name for s, r in self.all_runs() if r.status == -signal.SIGKILL}
        held, lost = [], []
        for n in ours:
            entry = state[n]
            if entry["state"] == "verified" and n not in passed_ids:
                lost.append(n)
            elif entry["state"] == "reserved":
                explained = entry["station"] in killed or any(
                    f"ID sys {n}" in w for w in stop_warnings.get(entry["station"], []))
                if explained:
                    held.append(n)
                else:
                    last = self.last_line(entry["station"], n)
                    self.violation(f"ID sys {n} still reserved by {entry['station']}, which "
                                   "was neither killed nor said that it could not give it back"
                                   + (f" (its board: exit {last.get('exit_code')}, "
                                      f"{str(last.get('error', ''))[:120]})" if last else ""))
        if lost:
            self.violation(f"{len(lost)} numbers spent without a passed board (lost): "
                           f"{short_list(lost)}")
        if held:
            self.notes.append(f"{len(held)} numbers held by killed stations until their leases "
                              f"end (a documented gap until then): {short_list(held)}")
        for n in passed_ids:
            if n in state and state[n]["state"] != "verified":
                self.violation(f"ID sys {n}: a passed board, but the number is "
                               f"{state[n]['state']} (could be handed out again)")
            if n not in state:
                self.violation(f"ID sys {n}: a passed board, but the number was never "
                               "recorded as handed out")
        if passed_ids and self.counter_next <= max(passed_ids):
            self.violation(f"the next new number {self.counter_next} is not above the highest "
                           f"spent one {max(passed_ids)}")
        # Counter-file stations: every number is a passed board or a kill's gap.
        for station in self.stations:
            if station.mode != "counter":
                continue
            first, final = self.counter_files[station.name]
            try:
                final = int(final)
            except ValueError:
                self.violation(f"{station.name}: its counter file holds {final!r}")
                continue
            logged = {int(l["id_sys"]) for r in station.runs for l in r.log_lines
                      if is_passed_line(l)}
            gaps = [n for n in range(first, final) if n not in logged]
            kills = sum(1 for r in station.runs if r.status == -signal.SIGKILL)
            if len(gaps) > kills:
                self.violation(f"{station.name}: {len(gaps)} numbers of its counter went to no "
                               f"passed board, {kills} kills explain {kills}: {short_list(gaps)}")

    def last_line(self, station_name, id_sys):
        """The station's last log line for a number, or None."""
        found = None
        for station in self.stations:
            if station.name == station_name:
                for run in station.runs:
                    for line in run.log_lines:
                        if number_key(line.get("id_sys")) == number_key(id_sys):
                            found = line
        return found

    # --- the page --------------------------------------------------------------------
    def check_page(self, polls, page):
        slow = [p for p in polls if p["status"] is None or p["seconds"] > POLL_BOUND_S]
        for p in slow[:10]:
            self.violation(f"page: {p['path']} " + (f"took {p['seconds']:.1f} s" if p["status"]
                                                    else f"unanswered: {p['error'][:100]}")
                           + f" (bound {POLL_BOUND_S:.0f} s)")
        if len(slow) > 10:
            self.violation(f"page: {len(slow) - 10} more polls beyond the bound")
        if page.status not in (0, 143, -signal.SIGTERM):
            self.violation(f"db serve ended with status {page.status} on SIGTERM")
        if page.stop_seconds is not None and page.stop_seconds > 10:
            self.violation(f"db serve took {page.stop_seconds:.1f} s to stop on SIGTERM")


def said_its_line_was_lost(result, status, stopped_by):
    """A run's last result whose log line is missing, and which says why."""
    if "copy_error" in result:
        return status == 3 or stopped_by in STOP_SIGNALS
    if status == 3:
        return not result.get("ok")
    return stopped_by in STOP_SIGNALS and "could not be stored" in str(result.get("error", ""))


def number_key(id_sys):
    """An ID sys as stdout (text), the log (text) and the database (a number) give it."""
    return None if id_sys is None else str(id_sys)


def describe_status(status):
    if status is None:
        return "never ended"
    if status < 0:
        return f"died by {signal.Signals(-status).name}"
    return {2: "usage error", 4: "not a trace", 129: "stopped by SIGHUP",
            130: "stopped by SIGINT", 141: "killed by SIGPIPE",
            143: "stopped by SIGTERM"}.get(status, "undocumented")


def short_list(numbers, most=12):
    text = " ".join(map(str, numbers[:most]))
    return text + (f" … ({len(numbers)} in all)" if len(numbers) > most else "")
