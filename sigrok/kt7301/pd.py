##
## Protocol decoder for the programming bus of the KT7301/KT7302 meter test
## board (sigrok decoder API 3).
##

import sigrokdecode as srd

BITS_PER_WORD = 32
WORDS_PER_RUN = 10
BITS_PER_RUN = BITS_PER_WORD * WORDS_PER_RUN

# Annotation classes, in the order of Decoder.annotations.
ANN_BIT, ANN_WORD, ANN_FIELD, ANN_PRESS, ANN_WARNING = range(5)

# Words 0 to 4: a sign nibble (bits 28-31) above seven digits.
SIGNED_FIELDS = ('Tariff1', 'Tariff2', 'Tariff3', 'Tariff4', 'Total')
ID_MAN_WORD, ID_SYS_WORD, SLOPE_WORD = 5, 6, 8
DIRECTION_BIT = 25


def nibbles(word, count):
    '''The lowest `count` nibbles, highest first, as digits (A-F for a nibble
    that is no decimal digit, which a Write never sends).'''
    return ''.join('%X' % ((word >> (4 * n)) & 0xF) for n in reversed(range(count)))


def digit_count(word, typed, room):
    '''`typed` digits, or all of the field's room when a higher nibble is set.'''
    return room if word >> (4 * typed) else typed


class Run:
    '''One stretch of enable high.'''

    def __init__(self, start, cut):
        self.start = start
        self.cut = cut  # the capture began inside it: its word boundaries are unknown
        self.bits = []  # (bit, start sample, end sample), in the order sent
        self.words = []  # (value, start sample, end sample)
        self.fall = None  # last falling clock edge not yet used by a bit
        self.data_moved = False


class Decoder(srd.Decoder):
    api_version = 3
    id = 'kt7301'
    name = 'KT7301'
    longname = 'KT7301/KT7302 programming bus'
    desc = 'Three-wire bus that writes the ten register words of a KT7301/KT7302 meter board.'
    license = 'mit'
    inputs = ['logic']
    outputs = []
    tags = ['Embedded/industrial']
    channels = (
        {'id': 'enable', 'name': 'Enable', 'desc': 'Bus enable (port data bit 1)'},
        {'id': 'clock', 'name': 'Clock', 'desc': 'Clock, sampled on its rising edge (bit 2)'},
        {'id': 'data', 'name': 'Data', 'desc': 'Data, the complement of the bit (bit 3)'},
    )
    optional_channels = (
        {'id': 'button', 'name': 'Button', 'desc': "The meter's push-button (bit 0)"},
    )
    annotations = (
        ('bit', 'Bit'),
        ('word', 'Word'),
        ('field', 'Field'),
        ('press', 'Button press'),
        ('warning', 'Warning'),
    )
    annotation_rows = (
        ('bits', 'Bits', (ANN_BIT,)),
        ('words', 'Words', (ANN_WORD,)),
        ('fields', 'Fields', (ANN_FIELD,)),
        ('presses', 'Presses', (ANN_PRESS,)),
        ('warnings', 'Warnings', (ANN_WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.run = None
        self.press = None  # (start sample, whether the capture began inside it)
        self.levels = None  # enable, clock, data, button at the last sample seen
        self.have_button = False

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def put_ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def warn(self, ss, es, text):
        self.put_ann(ss, es, ANN_WARNING, [text])

    def duration(self, ss, es):
        if not self.samplerate:
            return '%d samples' % (es - ss)
        return '%.1f ms' % ((es - ss) * 1000.0 / self.samplerate)

    # --- The bus -------------------------------------------------------------

    def clock_rose(self, data, n):
        run = self.run
        bit = 0 if data else 1  # the line carries the complement
        ss = run.fall if run.fall is not None else run.start
        run.fall = None
        run.bits.append((bit, ss, n))
        self.put_ann(ss, n, ANN_BIT, ['%d' % bit])
        count = len(run.bits)
        if run.cut or count % BITS_PER_WORD or count > BITS_PER_RUN:
            return
        first = count - BITS_PER_WORD
        value = 0
        for bit_sent, _, _ in run.bits[first:]:
            value = (value << 1) | bit_sent
        start = run.bits[first][1]
        run.words.append((value, start, n))
        self.put_ann(start, n, ANN_WORD, ['%08X' % value])

    def data_moved(self, n):
        self.run.data_moved = True
        self.warn(n, n, 'Data moved while the clock was low')

    def finish_run(self, n):
        run, self.run = self.run, None
        count = len(run.bits)
        if run.cut:
            self.warn(run.start, n, 'Run cut by the capture start: %d bits seen' % count)
        elif count != BITS_PER_RUN:
            self.warn(run.start, n, 'Run of %d bits, not %d' % (count, BITS_PER_RUN))
        elif run.data_moved:
            self.warn(run.start, n, 'Run rejected: data moved while the clock was low')
        else:
            self.put_fields(run)

    def bit_span(self, run, word, high, low):
        '''Samples from bit `high` down to bit `low` of `word`.'''
        first = word * BITS_PER_WORD + (BITS_PER_WORD - 1 - high)
        last = word * BITS_PER_WORD + (BITS_PER_WORD - 1 - low)
        return run.bits[first][1], run.bits[last][2]

    def put_field(self, span, name, value):
        self.put_ann(span[0], span[1], ANN_FIELD, ['%s: %s' % (name, value), value])

    def put_fields(self, run):
        words = [value for value, _, _ in run.words]
        for w, name in enumerate(SIGNED_FIELDS):
            sign = {0xF: '+', 0x0: '-'}.get(words[w] >> 28, '?')
            self.put_field(self.bit_span(run, w, 31, 0), name, sign + nibbles(words[w], 7))
        id_man = words[ID_MAN_WORD]
        self.put_field(self.bit_span(run, ID_MAN_WORD, 31, 0), 'ID man',
                       nibbles(id_man, digit_count(id_man, 4, 8)))
        id_sys = words[ID_SYS_WORD]
        self.put_field(self.bit_span(run, ID_SYS_WORD, 31, 0), 'ID sys',
                       nibbles(id_sys, digit_count(id_sys, 7, 8)))
        slope = words[SLOPE_WORD]
        direction = 'KT7301B' if slope >> DIRECTION_BIT & 1 else 'KT7301A'
        self.put_field(self.bit_span(run, SLOPE_WORD, DIRECTION_BIT, DIRECTION_BIT),
                       'Direction', direction)
        # Five digits typed; a sixth fits below the direction bit.
        digits = 6 if slope >> 20 & 0xF else 5
        self.put_field(self.bit_span(run, SLOPE_WORD, 4 * digits - 1, 0), 'Slope',
                       nibbles(slope, digits))

    # --- The push-button -----------------------------------------------------

    def button_fell(self, n):
        start, cut = self.press
        self.press = None
        if cut:
            self.put_ann(start, n, ANN_PRESS,
                         ['Press of at least %s (capture starts inside it)' %
                          self.duration(start, n), 'Press'])
        else:
            length = self.duration(start, n)
            self.put_ann(start, n, ANN_PRESS, ['Press %s' % length, length, 'P'])

    # --- Driving it ----------------------------------------------------------

    def step(self, levels):
        n = self.samplenum
        enable, clock, data, button = levels
        was_enable, was_clock, was_data, was_button = self.levels
        self.levels = levels

        if self.have_button and button != was_button:
            if button:
                self.press = (n, False)
            elif self.press is not None:
                self.button_fell(n)

        # As the board sees it: enable first, then the clock at the new enable.
        if enable and not was_enable:
            self.run = Run(n, cut=False)
        elif was_enable and not enable:
            self.finish_run(n)
        if self.run is None or not enable:
            return
        if clock != was_clock:
            if clock:
                self.clock_rose(data, n)
            else:
                self.run.fall = n
        elif not clock and data != was_data:
            self.data_moved(n)

    def capture_ended(self):
        n = self.samplenum
        if self.run is not None:
            run, self.run = self.run, None
            where = 'start and end' if run.cut else 'end'
            self.warn(run.start, n, 'Run cut by the capture %s: %d bits seen' %
                      (where, len(run.bits)))
        if self.press is not None:
            start, _ = self.press
            self.press = None
            self.put_ann(start, n, ANN_PRESS,
                         ['Press of at least %s (capture ends inside it)' %
                          self.duration(start, n), 'Press'])

    def decode(self):
        self.have_button = self.has_channel(3)
        conditions = [{0: 'e'}, {1: 'e'}, {2: 'e'}]
        if self.have_button:
            conditions.append({3: 'e'})
        try:
            self.levels = self.wait({})
            if self.levels[0]:
                self.run = Run(self.samplenum, cut=True)
            if self.have_button and self.levels[3]:
                self.press = (self.samplenum, True)
            while True:
                self.step(self.wait(conditions))
        except (EOFError, SystemError):
            # The end of the input: libsigrokdecode 0.5 ends wait() with a
            # SystemError, later versions with EOFError. Close what is open,
            # then let the library end the decoder as it meant to.
            self.capture_ended()
            raise
