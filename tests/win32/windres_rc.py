"""A Windows program's resources read back as `i686-w64-mingw32-windres -i EXE
-O rc` writes them (x86_64-w64-mingw32-windres for a 64-bit one), for the
resource checks beside this file."""
import re
import struct
import subprocess


def is_64_bit(exe):
    """Whether EXE is a PE32+ (64-bit) executable: its optional header's magic."""
    with open(exe, "rb") as f:
        header = f.read(4096)
    (pe,) = struct.unpack_from("<I", header, 0x3C)
    (magic,) = struct.unpack_from("<H", header, pe + 24)
    return magic == 0x20B


def resources(exe):
    """The resource script of EXE, as text."""
    windres = "x86_64-w64-mingw32-windres" if is_64_bit(exe) else "i686-w64-mingw32-windres"
    return subprocess.run([windres, "-i", exe, "-O", "rc"], check=True, capture_output=True, text=True).stdout


def block(rc, pattern):
    """The header lines and the lines between BEGIN and END of the first resource
    whose header matches `pattern` (a regular expression); (None, []) if none."""
    lines = rc.splitlines()
    for i, line in enumerate(lines):
        if re.match(pattern, line):
            start = lines.index("BEGIN", i) + 1
            end = lines.index("END", start)
            return lines[i:start - 1], lines[start:end]
    return None, []


def data_bytes(lines):
    """The bytes of a raw data block: 0x...L are 4 bytes, 0x... 2 bytes, "..." text,
    L"..." wide text (\\xNNNN one UTF-16 unit)."""
    out = bytearray()
    for token in re.findall(r'0x[0-9a-fA-F]+L?|L?"(?:[^"]|"")*"', " ".join(lines)):
        if token.startswith('L"'):
            for unit, char in re.findall(r'\\x([0-9a-fA-F]{4})|(\\.|[^\\])', token[2:-1].replace('""', '"')):
                out += struct.pack("<H", int(unit, 16)) if unit else char.encode("latin-1").decode(
                    "unicode_escape").encode("utf-16-le")
        elif token.startswith('"'):
            out += token[1:-1].replace('""', '"').encode("latin-1").decode("unicode_escape").encode("latin-1")
        elif token.endswith("L"):
            out += struct.pack("<I", int(token[:-1], 16))
        else:
            out += struct.pack("<H", int(token, 16))
    return bytes(out)
