"""Photographs of people seen from the side and from behind, for composed test scenes.

Fetched at build time from Debian packages (downloaded with apt, unpacked, never
installed), pinned by version and sha256, never committed:
  cameraman.png   a man in profile behind a camera on a tripod, 512 x 512, grey
                  (scikit-image's camera.png, python3-skimage; BSD-3-Clause per the
                  package's copyright file)
  backview.png    two people throwing a basketball in an office, 640 x 480, grey; the one
                  on the right turns his back of the head to the camera (OpenCV's
                  basketball1.png, opencv-doc examples/data; OpenCV's licence per the
                  package's copyright file)
They land beside the frontal photograph in <out>/testdata/faces/, where the scene tool
reads them; the whole-head boxes marked on them are in tools/facescene.
"""
import pathlib

import tfjs_onnx

PHOTOS = {
    "cameraman.png": ("python3-skimage", "0.19.3-8",
                      "728d88c3e3440f1f3712de0805dc834d29248ff07e1eec8c0f3da07606f752f9",
                      "./usr/lib/python3/dist-packages/skimage/data/camera.png",
                      "b0793d2adda0fa6ae899c03989482bff9a42d3d5690fc7e3648f2795d730c23a"),
    "backview.png": ("opencv-doc", "4.6.0+dfsg-12",
                     "4b12681df35878207ac7097dc66184b2ae552e4bf4ddd2af04a0f03ed0b8682a",
                     "./usr/share/doc/opencv-doc/examples/data/basketball1.png",
                     "ba06f6701f7260998b430c39b6557f775497e6ce7b1a74f0b7ea6af371bf54a6"),
}


def fetch():
    """{name: path} of the photographs, fetched once into .deps and checked."""
    out = {}
    for name, (package, version, deb_sha256, member, digest) in PHOTOS.items():
        path = tfjs_onnx.fetch_deb_files(package, version, deb_sha256, [member])[member]
        got = tfjs_onnx.sha256(path)
        if got != digest:
            raise RuntimeError(f"{path} has sha256 {got}, expected {digest}")
        out[name] = path
    return out


def generate(out_dir, tools):
    target = pathlib.Path(out_dir) / "testdata" / "faces"
    target.mkdir(parents=True, exist_ok=True)
    for name, path in fetch().items():
        dest = target / name
        if not dest.exists() or tfjs_onnx.sha256(dest) != tfjs_onnx.sha256(path):
            with open(path, "rb") as f:
                tfjs_onnx.atomic_copy(f, dest)
    (target / "NOTICE-people").write_text(
        "cameraman.png: scikit-image's camera.png from Debian's python3-skimage 0.19.3-8 (BSD-3-Clause).\n"
        "backview.png: OpenCV's basketball1.png from Debian's opencv-doc 4.6.0+dfsg-12 (OpenCV's licence).\n")
