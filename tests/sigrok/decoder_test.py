#!/usr/bin/env python3
'''The kt7301 decoder (sigrok/kt7301) run by sigrok-cli over the tool's own
bus traces and over synthetic logic analyzer captures; and the traces read
whole by sigrok's VCD reader and by GTKWave's vcd2fst.

CTest runs it with SIGROKDECODE_DIR, KT_TRACE_WRITER, SIGROK_CLI and VCD2FST
set; the argument names the group of cases, a class below.'''

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from captures import (FIRST_BIT_WRITE, WRITES_PER_BIT, WRITES_PER_PHASE, Capture,  # noqa: E402
                      read_vcd, serial_line, writes_of_trace)

TRACE_WRITER = os.environ['KT_TRACE_WRITER']
SIGROK_CLI = os.environ['SIGROK_CLI']
VCD2FST = os.environ['VCD2FST']
FST2VCD = os.path.join(os.path.dirname(VCD2FST), 'fst2vcd')

VCD_CHANNELS = 'kt7301:enable=enable:clock=clock:data=data:button=button'
# A logic analyzer's probes 0 to 3 on data register bits 0 to 3.
ANALYZER_CHANNELS = 'kt7301:button=0:enable=1:clock=2:data=3'

SIGNED_FIELDS = ('Tariff1', 'Tariff2', 'Tariff3', 'Tariff4', 'Total')
WRITE_OF_DEFAULTS = ['F0000000'] * 5 + ['00001234', '01234567', '00000000', '82011389',
                                        '00000000']


class TracedWrite:
    '''One Write as kt_trace_writer reports it: the texts typed and the words sent.'''

    def __init__(self):
        self.inputs = {}
        self.words = []

    def expected_fields(self):
        fields = []
        for name in SIGNED_FIELDS:
            text, sign = self.inputs[name]
            fields.append('%s: %s%s' % (name, sign, text.zfill(7)))
        fields.append('ID man: ' + self.inputs['IdMan'][0].zfill(4))
        fields.append('ID sys: ' + self.inputs['IdSys'][0].zfill(7))
        fields.append('Direction: KT7301' + self.inputs['Direction'][0])
        fields.append('Slope: ' + self.inputs['Slope'][0].zfill(5))
        return fields


def write_trace(path, form, *events):
    '''Runs kt_trace_writer; returns its Writes in order.'''
    out = subprocess.run([TRACE_WRITER, path, form, *events], check=True,
                         capture_output=True, text=True).stdout
    writes = [TracedWrite()]
    for line in out.splitlines():
        kind, *rest = line.split()
        if kind == 'input':
            writes[-1].inputs[rest[0]] = rest[1:]
        elif kind == 'words':
            writes[-1].words = rest
            writes.append(TracedWrite())
    return writes[:-1]


def decode(test, input_args, channels):
    '''Annotation texts by row, in the order the decoder put them.'''
    run = subprocess.run([SIGROK_CLI, *input_args, '-P', channels, '-A', 'kt7301',
                          '--protocol-decoder-jsontrace'],
                         capture_output=True, text=True, env=os.environ)
    test.assertEqual(run.returncode, 0, run.stderr)
    # A decoder that raises is reported on stderr while sigrok-cli still succeeds.
    test.assertEqual(run.stderr, '')
    # One event a line. Read line by line: what the decoder puts after the
    # input has ended (a run cut by the capture end) follows the closing bracket.
    rows = defaultdict(list)
    for line in run.stdout.splitlines():
        if line.startswith('{"ph"'):
            event = json.loads(line.rstrip(','))
            if event['ph'] == 'B':
                rows[event['tid']].append(event['name'])
    return rows


def decode_vcd(test, path):
    return decode(test, ['-I', 'vcd', '-i', path], VCD_CHANNELS)


def decode_capture(test, path, rate):
    return decode(test, ['-I', 'binary:numchannels=4:samplerate=%d' % rate, '-i', path],
                  ANALYZER_CHANNELS)


def bits_of(words):
    return ''.join('{:032b}'.format(int(word, 16)) for word in words)


class ToolTraces(unittest.TestCase):
    '''Traces of Writes and presses made by the tool's own code.'''

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_default_write_and_press_decode(self):
        trace = self.path('default.vcd')
        (write,) = write_trace(trace, 'wires', 'default', 'press')
        self.assertEqual(write.words, WRITE_OF_DEFAULTS)
        rows = decode_vcd(self, trace)
        self.assertEqual(rows['Words'], write.words)
        self.assertEqual(''.join(rows['Bits']), bits_of(write.words))
        self.assertEqual(rows['Fields'], write.expected_fields())
        self.assertEqual(rows['Presses'], ['Press 300.0 ms'])
        self.assertEqual(rows['Warnings'], [])

    def test_random_writes_decode_to_their_images(self):
        trace = self.path('random.vcd')
        writes = write_trace(trace, 'wires', *['random:%d' % seed for seed in range(1, 7)])
        self.assertEqual(len({tuple(w.words) for w in writes}), 6, 'six different images')
        rows = decode_vcd(self, trace)
        self.assertEqual(rows['Words'], [word for w in writes for word in w.words])
        self.assertEqual(rows['Fields'], [field for w in writes for field in w.expected_fields()])
        self.assertEqual(rows['Warnings'], [])

    def test_sigrok_reads_the_trace_to_its_last_write(self):
        for events in (['default'], ['press', 'default'], ['default', 'press']):
            with self.subTest(events=events):
                trace = self.path('last.vcd')
                write_trace(trace, 'wires', *events)
                with open(trace) as f:
                    steps = read_vcd(f.read())
                last_change = max(time for time, changes in steps if changes)
                last_enable_fall = max(time for time, changes in steps
                                       if changes.get('enable') == 0)
                show = subprocess.run([SIGROK_CLI, '-I', 'vcd', '-i', trace, '--show'],
                                      check=True, capture_output=True, text=True)
                samples = int(re.search(r'Logic sample count: (\d+)', show.stdout).group(1))
                # Sample t exists when the count is above t (1 us units at 1 MHz).
                self.assertGreater(samples, last_enable_fall)
                self.assertGreater(samples, last_change)

    def test_vcd2fst_converts_both_forms_whole(self):
        for form in ('wires', 'vectors'):
            with self.subTest(form=form):
                trace, fst = self.path(form + '.vcd'), self.path(form + '.fst')
                write_trace(trace, form, 'default', 'press')
                subprocess.run([VCD2FST, trace, fst], check=True, capture_output=True)
                back = subprocess.run([FST2VCD, fst], check=True, capture_output=True,
                                      text=True).stdout
                with open(trace) as f:
                    original = f.read()
                self.assertEqual(len(writes_of_trace(original)), 96964 + 2)
                self.assertEqual(writes_of_trace(back), writes_of_trace(original))
                if form == 'vectors':
                    counters = [c['writes'] for _, c in read_vcd(back) if 'writes' in c]
                    self.assertEqual(counters[-1], 96964 + 2)

    def test_a_writes_trace_stays_under_4_mb(self):
        for form in ('wires', 'vectors'):
            with self.subTest(form=form):
                trace = self.path(form + '.vcd')
                write_trace(trace, form, 'default')
                self.assertLess(os.path.getsize(trace), 4_000_000)


class SyntheticCaptures(unittest.TestCase):
    '''A Write's levels as a logic analyzer sees them: sampled at 1 MHz and
    at 4 MHz, with writes spaced as unevenly as a real port spaces them.'''

    RATES = (1_000_000, 4_000_000)

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.writes = {}
        cls.levels = {}
        for name, event in (('A', 'random:21'), ('B', 'default'), ('C', 'random:22'),
                            ('D', 'random:23')):
            trace = os.path.join(cls.dir.name, name + '.vcd')
            (cls.writes[name],) = write_trace(trace, 'wires', event)
            with open(trace) as f:
                cls.levels[name] = writes_of_trace(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def decode(self, capture):
        path = os.path.join(self.dir.name, 'capture.bin')
        capture.save(path)
        return decode_capture(self, path, capture.rate)

    def test_capture_starting_and_ending_inside_runs(self):
        # From the middle of bit 150 of A (clock still high) to the low phase of bit 200 of D.
        a_from = FIRST_BIT_WRITE + 150 * WRITES_PER_BIT + 50
        d_to = FIRST_BIT_WRITE + 200 * WRITES_PER_BIT + WRITES_PER_PHASE + 50
        B, C, D = (self.writes[n] for n in 'BCD')
        for rate in self.RATES:
            with self.subTest(rate=rate):
                capture = Capture(rate, seed=rate)
                capture.writes(self.levels['A'][a_from:])
                capture.hold(4, 5e-3)
                capture.writes(self.levels['B'])
                capture.hold(4, 10e-3)
                capture.hold(1, 0.3)
                capture.hold(0, 0.2)
                capture.writes(self.levels['C'])
                capture.hold(4, 10e-3)
                capture.writes(self.levels['D'][:d_to])
                rows = self.decode(capture)
                self.assertEqual(rows['Words'], B.words + C.words + D.words[:6])
                self.assertEqual(rows['Fields'], B.expected_fields() + C.expected_fields())
                self.assertEqual(rows['Presses'], ['Press 300.0 ms'])
                self.assertEqual(rows['Warnings'],
                                 ['Run cut by the capture start: 170 bits seen',
                                  'Run cut by the capture end: 200 bits seen'])

    def test_short_run_and_data_moving_while_clock_low_are_flagged(self):
        good = self.levels['B']
        short = good[:FIRST_BIT_WRITE + 319 * WRITES_PER_BIT] + good[-1:]
        moved = list(good)
        low_phase_of_bit_40 = FIRST_BIT_WRITE + 40 * WRITES_PER_BIT + WRITES_PER_PHASE
        for i in range(low_phase_of_bit_40 + 40, low_phase_of_bit_40 + 50):
            moved[i] = (moved[i][0], moved[i][1] ^ 8)
        B, C = self.writes['B'], self.writes['C']
        for rate in self.RATES:
            with self.subTest(rate=rate):
                capture = Capture(rate, seed=rate + 1)
                for run in (good, short, moved, self.levels['C']):
                    capture.writes(run)
                    capture.hold(4, 5e-3)
                rows = self.decode(capture)
                self.assertEqual(rows['Warnings'],
                                 ['Run of 319 bits, not 320',
                                  'Data moved while the clock was low',
                                  'Data moved while the clock was low',
                                  'Run rejected: data moved while the clock was low'])
                # Words show as they come in; fields only for the runs a board accepts.
                self.assertEqual(rows['Words'], B.words + B.words[:9] + B.words + C.words)
                self.assertEqual(rows['Fields'], B.expected_fields() + C.expected_fields())


class MeterLine(unittest.TestCase):
    '''The meter's string on its serial line, read by sigrok's own UART decoder
    with the settings the README gives.'''

    UART = 'uart:rx=0:baudrate=2400:data_bits=7:parity=odd'
    # What the simulated meter sends after a Write of the window's defaults.
    STRING = '/<34B 0123456711389+0000000 | +0000000 | +0000000 | +0000000 | +0000000*5F!'

    def test_string_reads_back_and_a_parity_error_shows(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'line.bin')
            for flipped, errors in ((None, 0), (20, 1)):
                with self.subTest(flipped=flipped):
                    capture = Capture(1_000_000, seed=0)
                    serial_line(capture, self.STRING, 2400, flip_parity_of=flipped)
                    capture.save(path)
                    source = ['-I', 'binary:numchannels=1:samplerate=1000000', '-i', path]
                    received = subprocess.run([SIGROK_CLI, *source, '-P', self.UART, '-B',
                                               'uart=rx'], check=True, capture_output=True)
                    self.assertEqual(received.stdout.decode('ascii'), self.STRING)
                    annotations = subprocess.run([SIGROK_CLI, *source, '-P', self.UART, '-A',
                                                  'uart'], check=True, capture_output=True,
                                                 text=True).stdout
                    self.assertEqual(annotations.count('Parity error'), errors)


if __name__ == '__main__':
    unittest.main()
