#!/usr/bin/env python3
"""Checks the version record and the manifest inside a Windows installer against the build
settings it was built with:
  scripts/check-windows-resources.py <zrk-installer.exe> <settings.json>
Exits non-zero with the finding when a value is missing or differs."""
import json, struct, sys
exe = open(sys.argv[1], "rb").read()
settings = json.load(open(sys.argv[2], encoding="utf-8"))

def fail(text):
    sys.exit("zrk-installer.exe: " + text)

fixed = exe.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO signature
if fixed < 0:
    fail("no version record")
_, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", exe, fixed)
numbers = lambda ms, ls: ".".join(str(n) for n in (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))

def string_value(key):
    start = exe.find((key + "\0").encode("utf-16-le"))
    if start < 0:
        fail("version record has no " + key)
    at = start + 2 * (len(key) + 1)
    while exe[at:at + 2] == b"\0\0":
        at += 2
    end = at
    while exe[end:end + 2] != b"\0\0":
        end += 2
    return exe[at:end].decode("utf-16-le")

file_version = settings["installerVersion"] + ".0"
checks = {
    "file version (numbers)": (numbers(file_ms, file_ls), file_version),
    "FileVersion": (string_value("FileVersion"), file_version),
    "ProductVersion": (string_value("ProductVersion"), settings["zrkVersion"]),
}
for name, (got, want) in checks.items():
    if got != want:
        fail(f"{name} is {got!r}, expected {want!r}")
for marker, what in ((b'level="asInvoker"', "asking for no elevation"),
                     (b"<longPathAware", "declaring long-path awareness")):
    if marker not in exe:
        fail(f"the manifest {what} is missing")
print(f"resources: file version {file_version}, product version {settings['zrkVersion']}, asInvoker and longPathAware manifest")
