#!/usr/bin/env python3
"""check-installer.py INSTALLER PROGRAM ARCH

Reads the resources of the built installer and of the program it installs back
with `i686-w64-mingw32-windres -i EXE -O rc` (x86_64-w64-mingw32-windres for a
64-bit one) and compares them: the installer's version record carries the
program's version numbers, product, company, description, version texts and
copyright; its icon is the program's, image for image; its manifest asks for
administrator rights. For ARCH x86 its file name is
Tempovar-<product version>-setup.exe; for x64 it is
Tempovar-<product version>-x64-setup.exe, and the installer is itself a
64-bit program, like the program it installs. Exit status 0 when everything
matches.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

from windres_rc import block, data_bytes, is_64_bit, resources

installer, program, arch = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def icons(rc, what):
    """The icon group's images as (width, height, bits, bytes), smallest first."""
    _, group = block(rc, r"\S+ 14 ")
    entries = re.findall(r'"\\(\d+)\\(\d+)\\000\\000", 1, (\d+), 0x[0-9a-f]+L, (\d+)', " ".join(group))
    check(entries, "%s: no icon group" % what)
    images = []
    for width, height, bits, index in entries:
        _, image = block(rc, r"%s 3 " % index)
        images.append((int(width, 8) or 256, int(height, 8) or 256, int(bits), data_bytes(image)))
    return sorted(images, key=lambda image: image[0])


def version(rc, what):
    """The version record: its fixed version numbers, its texts and its translation."""
    header, _ = block(rc, r"\S+ VERSIONINFO")
    check(header is not None, "%s: no version record" % what)
    fixed = [line.strip() for line in header or [] if "VERSION " in line]
    texts = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    translation = re.findall(r'VALUE "Translation", (.*)', rc)
    return fixed, texts, translation


installer_rc, program_rc = resources(installer), resources(program)

# The version record: the program's values, one for one.
fixed, texts, translation = version(installer_rc, "installer")
program_fixed, program_texts, program_translation = version(program_rc, "program")
check(fixed == program_fixed and len(fixed) == 2, "version numbers: %r, the program's %r" % (fixed, program_fixed))
for key in ["ProductName", "CompanyName", "FileDescription", "FileVersion", "ProductVersion", "LegalCopyright"]:
    check(key in program_texts, "the program has no %s" % key)
    check(texts.get(key) == program_texts.get(key),
          "%s: %r, the program's %r" % (key, texts.get(key), program_texts.get(key)))
check(translation == program_translation, "translation: %r, the program's %r" % (translation, program_translation))
expected_name = "Tempovar-%s%s-setup.exe" % (program_texts.get("ProductVersion"), "-x64" if arch == "x64" else "")
check(os.path.basename(installer) == expected_name, "file name %s, not %s" % (os.path.basename(installer), expected_name))
check(is_64_bit(installer) == (arch == "x64") and is_64_bit(program) == (arch == "x64"),
      "the installer and the program are not both %s" % arch)

# The icon: the program's images, the same sizes and the same bytes.
installer_icons, program_icons = icons(installer_rc, "installer"), icons(program_rc, "program")
check(installer_icons == program_icons,
      "icon images %r, the program's %r" % ([i[:3] for i in installer_icons], [i[:3] for i in program_icons]))

# The manifest asks for administrator rights, as the program's does.
_, manifest_lines = block(installer_rc, r"1 24 ")
try:
    root = ET.fromstring(data_bytes(manifest_lines).decode("utf-8"))
    level = root.find("{urn:schemas-microsoft-com:asm.v3}trustInfo/{urn:schemas-microsoft-com:asm.v3}security/"
                      "{urn:schemas-microsoft-com:asm.v3}requestedPrivileges/"
                      "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    check(level is not None and level.get("level") == "requireAdministrator",
          "execution level: %r" % (level.attrib if level is not None else None))
except ET.ParseError as error:
    failures.append("manifest: %s" % error)

for failure in failures:
    print("FAIL:", failure)
print("installer: %s" % ("mismatch" if failures else "as expected"))
sys.exit(1 if failures else 0)
