'''
The programming bus of the KT7301/KT7302 meter test board, as the
kt7301-demo tool drives it over a PC's parallel port (data register bits
1, 2, 3; bit 0 is the meter's push-button).

While `enable` is high, each rising edge of `clock` samples `data`, which
carries the complement of the bit. A Write sends one run of 320 bits: ten
32-bit words, the most significant bit of word 0 first. The words hold packed
decimal digits:

 - words 0 to 4: Tariff1 to Tariff4 and Total, a sign nibble (F for "+",
   0 for "-") above seven digits;
 - word 5: ID man; word 6: ID sys;
 - word 8: bit 31 set, bit 25 the energy direction (KT7301B when set,
   KT7301A when clear), the slope in its low digits.

The decoder shows each bit, each word (8 hex digits), the fields of a
complete run and, on the optional `button` channel, each press with its
length. Warnings: a run that is not 320 bits long, the data line moving while
the clock is low, and a run that the capture starts or ends inside of.

It works on any sample rate at which a clock phase spans at least one sample:
the tool's own traces (1 MHz) and logic analyzer captures at 1 MHz and up.
'''

from .pd import Decoder
