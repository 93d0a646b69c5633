#!/usr/bin/env python3
"""two-digit-year-max.py IN OUT YEAR

Copies Wine's locale table IN (its locale.nls) to OUT with the Gregorian
calendar's two-digit year max set to YEAR: the last of the hundred years in
which a two-digit year is read, which Windows's GetCalendarInfoEx gives for
CAL_ITWODIGITYEARMAX. Wine reads that value from this table alone (it has no
user setting for it), so a test that wants another window gives Wine a copy.

The table's header holds, at offset 16, the offset of the locale data; there,
at 0x38, the count of calendars, the size of one, and the offset of the first
(from the locale data). Each calendar starts with its id and its two-digit
year max, two little-endian 16-bit numbers; the Gregorian calendar's id is 1.
"""
import struct
import sys

GREGORIAN = 1


def main():
    source, target, year = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(source, 'rb') as f:
        table = bytearray(f.read())
    (locales,) = struct.unpack_from('<I', table, 16)
    count, size, first = struct.unpack_from('<HHI', table, locales + 0x38)
    found = 0
    for i in range(count):
        at = locales + first + i * size
        calendar, old = struct.unpack_from('<HH', table, at)
        if calendar == GREGORIAN:
            struct.pack_into('<H', table, at + 2, year)
            print(f'Gregorian two-digit year max: {old} -> {year}')
            found += 1
    if found != 1:
        sys.exit(f'two-digit-year-max: {found} Gregorian calendars in {source}')
    with open(target, 'wb') as f:
        f.write(table)


if __name__ == '__main__':
    main()
