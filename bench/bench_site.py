"""The site every server serves: files of the sizes measured, two CGI
hellos, the extension hello and a protected copy of the 1 KiB page."""
import os
import shutil
import subprocess

USER, PASSWORD = "bench", "bench-password"
KIB, MIB = 1024, 1024 * 1024
# The file sizes of the throughput curve, each served as /size-<bytes>.bin.
CURVE_SIZES = [KIB, 4 * KIB, 16 * KIB, 64 * KIB, 256 * KIB, MIB, 4 * MIB, 16 * MIB, 64 * MIB]


def size_path(size):
    return f"/size-{size}.bin"


def write_file(path, size):
    chunk = b"korvane benchmark " * (MIB // 18 + 1)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(chunk[:min(left, MIB)])
            left -= MIB


def make_site(work, build, curve_sizes=False):
    html = os.path.join(work, "html")
    os.makedirs(html)
    for name, size in {"1k.html": KIB, "64k.bin": 64 * KIB, "1m.bin": MIB}.items():
        write_file(os.path.join(html, name), size)
    if curve_sizes:
        for size in CURVE_SIZES:
            write_file(html + size_path(size), size)
    with open(os.path.join(html, "hello.exe"), "w") as f:
        f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nHello, world\\n'\n")
    os.chmod(os.path.join(html, "hello.exe"), 0o755)
    shutil.copy(os.path.join(build, "examples", "chello.exe"), os.path.join(html, "chello.exe"))
    shutil.copy(os.path.join(build, "examples", "hello.dll"), os.path.join(html, "hello.dll"))
    auth = os.path.join(html, "auth")
    os.makedirs(auth)
    shutil.copy(os.path.join(html, "1k.html"), os.path.join(auth, "1k.html"))
    htpasswd(work, "htpasswd", "-5")
    # h2o's Basic authentication handler knows MD5 ($apr1$) and unsalted
    # SHA-1 hashes only, and its MD5 differs from htpasswd's in Debian's
    # build (no login passes), so it gets SHA-1.
    htpasswd(work, "htpasswd-sha1", "-s")
    # mini_httpd looks for .htpasswd in the directory it protects.
    shutil.copy(os.path.join(work, "htpasswd"), os.path.join(auth, ".htpasswd"))
    # Servers started as root serve as an unprivileged user.
    for path in (work, os.path.join(auth, ".htpasswd")):
        os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
    return html


def htpasswd(work, name, scheme):
    path = os.path.join(work, name)
    subprocess.run(["htpasswd", scheme, "-b", "-c", path, USER, PASSWORD], check=True, capture_output=True)
    os.chmod(path, 0o644)
