#!/usr/bin/env python3
"""check-resources.py EXE HOST TEMPLATE VERSION ARCH

Reads the resources of the built Windows program back with
`i686-w64-mingw32-windres -i EXE -O rc` (x86_64-w64-mingw32-windres for the
64-bit one) and compares them with what they are made from: the dialog
template with the description it comes from (TEMPLATE,
app/dialog_template.json: styles, geometry, ids, classes, texts) and the
project's VERSION; and with the values written out here that must be exactly
so: the template's id and language, the link's settings for HOST, the icon
group, the banner, the manifest and the rest of the version record. ARCH is
the program's architecture: x86, the 32-bit Tempovar.exe, or x64, the 64-bit
Tempovar-x64.exe (whose manifest names the common controls for amd64). Exit
status 0 when everything matches.
"""
import json
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

import windres_rc
from windres_rc import data_bytes

exe, host, template_path, project_version, arch = sys.argv[1:6]
# The file name in the version record, and the manifest's architecture.
file_name, manifest_arch = {"x86": ("Tempovar.exe", "x86"), "x64": ("Tempovar-x64.exe", "amd64")}[arch]
rc = windres_rc.resources(exe)
with open(template_path, encoding="utf-8") as f:
    template = json.load(f)
# The names the description uses, as app/resource.h (beside it) defines them.
with open(os.path.join(os.path.dirname(template_path), "resource.h"), encoding="utf-8") as f:
    IDS = {name: int(value) for name, value in re.findall(r"#define (\w+) (\d+)", f.read())}
IDS["-1"] = -1
CLASSES = {"PushButton": "BUTTON", "StaticText": "STATIC", "Edit": "EDIT", "Link": "MFCLINK", "Picture": "STATIC"}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def rc_text(text):
    """A wide string as windres writes it back: ASCII as is, the rest as \\xNNNN."""
    return 'L"' + "".join(c if 0x20 <= ord(c) < 0x7F else "\\x%04x" % ord(c) for c in text) + '"'


def block(header):
    """The header lines and the lines between BEGIN and END of the resource whose
    header starts with `header`."""
    head, body = windres_rc.block(rc, re.escape(header))
    if head is None:
        failures.append("no resource " + header)
    return head or [], body


# The dialog template: header, then the controls in template order, as the
# description gives them (windres writes numbers in lower case, without
# leading zeros).
def number(text):
    return "0x%x" % int(text, 16)


check(template["id"] == "IDD_TEMPOVAR_DIALOG" and len(template["controls"]) == 10, "template id and size")
expected_dialog = [
    "102 DIALOGEX 0, 0, %d, %d" % (template["cx"], template["cy"]),
    "STYLE " + number(template["style"]),
    "EXSTYLE " + number(template["exStyle"]),
    "CAPTION " + rc_text(template["caption"]),
    'FONT %d, "%s", 0, 0, 0' % (template["font"]["points"], template["font"]["face"]),
]
expected_controls = [
    (str(IDS[c["bitmap"]]) if c["kind"] == "Picture" else (rc_text(c["text"]) if c["text"] else '""'),
     IDS[c["id"]], CLASSES[c["kind"]], "0x%08x" % int(c["style"], 16),
     "%d, %d, %d, %d" % (c["x"], c["y"], c["cx"], c["cy"]))
    for c in template["controls"]
]
header, controls = block("102 DIALOGEX")
check(header == expected_dialog, "dialog header: %r" % header)
expected = ['  CONTROL %s, %d, "%s", %s, %s' % c for c in expected_controls]
check(controls == expected, "dialog controls:\n  got      %r\n  expected %r" % (controls, expected))
language = re.search(r"LANGUAGE (\d+), (\d+)\s*\n(?:.*\n)*?102 DIALOGEX", rc)
check(language is not None and language.groups() == ("41", "1"), "dialog language")

# The link's settings: control 1006, message 0x37C, the settings, then the end.
_, init = block("102 240")
settings = ("<MFCLink_Url>https://%s/</MFCLink_Url><MFCLink_UrlPrefix></MFCLink_UrlPrefix>"
            "<MFCLink_Tooltip></MFCLink_Tooltip><MFCLink_FullTextTooltip>FALSE</MFCLink_FullTextTooltip>" % host)
check(data_bytes(init) == struct.pack("<HHI", 1006, 0x37C, len(settings)) + settings.encode() + b"\0\0",
      "link settings: %r" % data_bytes(init))

# The icon group: five 32-bit images, 16 to 48 and 256 (stored as width 0), the last a PNG.
_, group = block("128 14")
entries = re.findall(r'"\\(\d+)\\(\d+)\\000\\000", 1, (\d+), 0x[0-9a-f]+L, (\d+)', " ".join(group))
sizes = [(int(w, 8), int(h, 8), int(bits), int(index)) for w, h, bits, index in entries]
check([s[:3] for s in sizes] == [(16, 16, 32), (24, 24, 32), (32, 32, 32), (48, 48, 32), (0, 0, 32)],
      "icon group: %r" % sizes)
if len(sizes) == 5:
    _, png = block("%d 3 " % sizes[4][3])
    check(data_bytes(png)[:8] == b"\x89PNG\r\n\x1a\n", "the 256 icon is not a PNG")
    for _, _, _, index in sizes[:4]:
        _, dib = block("%d 3 " % index)
        check(data_bytes(dib)[:4] == struct.pack("<I", 40), "icon %d is not a DIB" % index)

# The banner: 500 x 100, 24 bits, uncompressed.
_, banner = block("129 2 ")
width, height, planes, bits, compression = struct.unpack("<iiHHI", data_bytes(banner)[4:20])
check((width, height, planes, bits, compression) == (500, 100, 1, 24, 0), "banner header")

# The manifest (resource 1 of type 24).
_, manifest_lines = block("1 24 ")
manifest = data_bytes(manifest_lines).decode("utf-8")
ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
try:
    root = ET.fromstring(manifest)
    identity = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
    check(identity is not None and identity.attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": manifest_arch, "publicKeyToken": "6595b64144ccf1df", "language": "*"},
        "common controls dependency")
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    check(level is not None and level.attrib == {"level": "requireAdministrator", "uiAccess": "false"},
          "execution level")
    dpi = root.find("v3:application/v3:windowsSettings/ws:dpiAware", ns)
    check(dpi is not None and dpi.text == "true", "dpiAware")
except ET.ParseError as error:
    failures.append("manifest: %s" % error)

# The version record.
header, version = block("1 VERSIONINFO")
fixed = [line.strip() for line in header[1:]]
numbers = ", ".join(project_version.split("."))
check(fixed == ["FILEVERSION " + numbers, "PRODUCTVERSION " + numbers, "FILEFLAGSMASK 0x3f", "FILEOS 0x40004",
                "FILETYPE 0x1"], "version fixed part: %r" % fixed)  # flags and subtype 0 are not written
strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
copyright_text = strings.pop("LegalCopyright", "")
check("Ombrix" in copyright_text, "LegalCopyright: %r" % copyright_text)
check(strings == {"CompanyName": "Ombrix", "FileDescription": "Tempovar", "FileVersion": project_version,
                  "InternalName": file_name, "OriginalFilename": file_name, "ProductName": "Tempovar",
                  "ProductVersion": project_version}, "version strings: %r" % strings)
check('BLOCK "040904b0"' in rc and 'VALUE "Translation", 0x409, 1200' in rc, "version language")

for failure in failures:
    print("FAIL:", failure)
print("resources: %s" % ("mismatch" if failures else "as expected"))
sys.exit(1 if failures else 0)
