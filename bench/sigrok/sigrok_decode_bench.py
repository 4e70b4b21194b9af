#!/usr/bin/env python3
'''Decoding one Write's bus trace with sigrok-cli and the kt7301 decoder:
wall time (median of several runs, next to sigrok-cli only reading the
trace), and the trace's size in both forms. The same for a logic analyzer's
capture of a Write sampled at 4 MHz.

  sigrok_decode_bench.py KT_TRACE_WRITER [RUNS]
'''

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'sigrok'))
from captures import Capture, writes_of_trace  # noqa: E402

SIZE_LIMIT = 4_000_000


def timed(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times)


def main():
    writer = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    sigrok_cli = shutil.which('sigrok-cli')
    os.environ['SIGROKDECODE_DIR'] = os.path.join(HERE, '..', 'sigrok')
    decode = ['-P', 'kt7301:enable=enable:clock=clock:data=data:button=button', '-A', 'kt7301']
    with tempfile.TemporaryDirectory() as folder:
        sizes = {}
        for form in ('wires', 'vectors'):
            path = os.path.join(folder, form + '.vcd')
            subprocess.run([writer, path, form, 'default'], check=True, stdout=subprocess.DEVNULL)
            sizes[form] = os.path.getsize(path)
        trace = ['-I', 'vcd', '-i', os.path.join(folder, 'wires.vcd')]

        with open(os.path.join(folder, 'wires.vcd')) as f:
            writes = writes_of_trace(f.read())
        capture = Capture(4_000_000, seed=1)
        capture.writes(writes)
        capture.hold(4, 1e-3)
        capture_path = os.path.join(folder, 'capture.bin')
        capture.save(capture_path)
        analyzer = ['-I', 'binary:numchannels=4:samplerate=4000000', '-i', capture_path,
                    '-P', 'kt7301:button=0:enable=1:clock=2:data=3', '-A', 'kt7301']

        rows = [
            ('trace, read only (--show)', timed([sigrok_cli, *trace, '--show'], runs)),
            ('trace, decoded (all annotations)', timed([sigrok_cli, *trace, *decode], runs)),
            ('4 MHz capture (%d samples), decoded' % len(capture.samples),
             timed([sigrok_cli, *analyzer], runs)),
        ]

    print("One Write's trace (window defaults, 96,964 writes):")
    for form, size in sizes.items():
        verdict = 'under' if size < SIZE_LIMIT else 'OVER'
        print('  %-8s %9d bytes (%.2f MB, %s 4 MB)' % (form, size, size / 1e6, verdict))
    print('sigrok-cli wall time, median / best of %d runs:' % runs)
    for name, (median, best) in rows:
        print('  %-42s %7.3f s / %.3f s' % (name, median, best))
    return 0 if sizes['wires'] < SIZE_LIMIT else 1


if __name__ == '__main__':
    sys.exit(main())
