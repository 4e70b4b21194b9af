'''Helpers of the decoder tests: a small VCD reader, and synthetic logic
analyzer captures (one byte per sample: bit 0 button, 1 enable, 2 clock,
3 data, as the parallel port's data register drives them) built from the
port writes of the tool's own traces.'''

import random

LINES = ('button', 'enable', 'clock', 'data')


def read_vcd(text):
    '''The time steps of a dump: [(time, {name: value})], values as ints,
    the initial values at the first step.'''
    tokens = iter(text.split())
    names = {}
    for token in tokens:
        if token == '$var':
            _kind, _width, ident, name = next(tokens), next(tokens), next(tokens), next(tokens)
            names[ident] = name
        if token == '$enddefinitions':
            break
    steps = []
    for token in tokens:
        if token.startswith('#'):
            steps.append((int(token[1:]), {}))
        elif token in ('$dumpvars', '$end'):
            continue
        elif token[0] in 'bB':
            steps[-1][1][names[next(tokens)]] = int(token[1:], 2)
        else:
            steps[-1][1][names[token[1:]]] = int(token[0])
    return steps


def writes_of_trace(text):
    '''The port writes of a trace with or without vectors, each toggle of
    `strobe` being one: [(time in us, level of the four lines)].'''
    wires = dict.fromkeys(LINES, 0)
    strobe = 0
    writes = []
    for time, changes in read_vcd(text):
        for name in LINES:
            wires[name] = changes.get(name, wires[name])
        if changes.get('strobe', strobe) != strobe:
            strobe = changes['strobe']
            writes.append((time, sum(wires[name] << bit for bit, name in enumerate(LINES))))
    return writes


# A Write's writes: 4, 4, 6, then each bit as three phases of 101 writes, then 4.
FIRST_BIT_WRITE = 3
WRITES_PER_PHASE = 101
WRITES_PER_BIT = 3 * WRITES_PER_PHASE


class Capture:
    '''Samples at `rate` per second. Each write holds its level for a jittered
    time like a real port's (0.8 to 2.5 us, now and then a stall of up to
    300 us), or longer when the trace has the tool waiting after it.'''

    def __init__(self, rate, seed):
        self.rate = rate
        self.random = random.Random(seed)
        self.samples = bytearray()
        self.time = 0.0

    def hold(self, level, seconds):
        self.time += seconds
        end = round(self.time * self.rate)
        self.samples += bytes((level,)) * (end - len(self.samples))

    def writes(self, writes):
        '''Plays (time in us, level) writes; the trace's gaps over 1 us are kept.'''
        for i, (time, level) in enumerate(writes):
            spacing = self.random.uniform(0.8e-6, 2.5e-6)
            if self.random.random() < 0.001:
                spacing += self.random.uniform(10e-6, 300e-6)
            if i + 1 < len(writes) and writes[i + 1][0] - time > 1:
                spacing = max(spacing, (writes[i + 1][0] - time) * 1e-6)
            self.hold(level, spacing)

    def save(self, path):
        with open(path, 'wb') as out:
            out.write(self.samples)


def serial_line(capture, text, baud, flip_parity_of=None):
    '''Plays `text` on a serial line at `baud` (7 data bits, odd parity, one
    stop bit, idle high, characters back to back) as level 0/1 of bit 0.
    The parity bit of character `flip_parity_of` is wrong.'''
    bit = 1.0 / baud
    capture.hold(1, 10 * bit)
    for i, code in enumerate(text.encode('ascii')):
        data = [(code >> k) & 1 for k in range(7)]
        parity = 1 - sum(data) % 2  # the ones of data and parity together are odd
        if i == flip_parity_of:
            parity ^= 1
        for level in [0] + data + [parity, 1]:
            capture.hold(level, bit)
    capture.hold(1, 10 * bit)
