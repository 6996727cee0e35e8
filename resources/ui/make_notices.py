#!/usr/bin/env python3
"""Builds the library notices shown by the third-party dialog (thirdparty/*.txt).

Each notice is the Debian copyright file of the package this build links with, followed by
every common licence text that file refers to (/usr/share/common-licenses/...).
Run on the build machine (Debian 12) from this folder: python3 make_notices.py
"""
import os
import re
import subprocess

NOTICES = [
    ("Qt", "libqt6core6", "the user interface, settings, networking and pictures of the interface"),
    ("OpenImageIO", "libopenimageio2.4", "reading and writing picture files"),
    ("exiv2", "libexiv2-27", "picture metadata (EXIF, IPTC, XMP)"),
    ("lcms2", "liblcms2-2", "colour profiles"),
    ("FFmpeg", "libavcodec59", "decoding and encoding videos and sound"),
    ("x264", "libx264-164", "H.264 video encoding (through FFmpeg)"),
    ("OpenCV", "libopencv-core406", "image resizing, morphology and correlation"),
    ("lensfun", "liblensfun-data-v1", "the camera and lens data"),
    ("maxflow", "libmaxflow0", "graph cuts for the seams between pictures"),
    ("Eigen", "libeigen3-dev", "dense and sparse linear algebra"),
    ("oneTBB", "libtbb12", "concurrent queues and containers"),
    ("OpenBLAS", "libopenblas0", "dense matrix products"),
    ("LAPACK", "liblapacke", "singular value decompositions and linear solves"),
    ("LZO", "liblzo2-2", "compression of the image cache's spill files"),
]


def version(package):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "thirdparty")
    os.makedirs(out, exist_ok=True)
    for title, package, use in NOTICES:
        with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8", errors="replace") as f:
            text = f.read()
        parts = ["%s (Debian package %s %s)\nUsed for %s.\n\n" % (title, package, version(package), use), text]
        seen = []
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9+-]+(?:\.[0-9]+)?)", text):
            path = "/usr/share/common-licenses/" + name
            if name in seen or not os.path.isfile(path):
                continue
            seen.append(name)
            with open(path, encoding="utf-8", errors="replace") as f:
                parts.append("\n\n==== %s ====\n\n%s" % (path, f.read()))
        with open(os.path.join(out, title + ".txt"), "w", encoding="utf-8") as f:
            f.write("".join(parts))
        print(title, seen)


if __name__ == "__main__":
    main()
