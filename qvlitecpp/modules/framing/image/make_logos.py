#!/usr/bin/python3
"""Draws the four logo sets (BGRA PNG, premultiplied at load time by the renderer).

A translucent dark pill with a white chevron and two accent bars, drawn at 4x and averaged
down so the edges are smooth. Run it from this folder to rewrite Logo_*.png.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
from png_writer import write_png  # noqa: E402

SIZES = [(240, 48), (160, 32), (120, 24), (80, 16)]
SS = 4  # supersampling factor


def draw(width, height):
    w, h = width * SS, height * SS
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32) + 0.5
    r = h / 2.0
    # Pill: distance to the segment between the two cap centres.
    cx = np.clip(xx, r, w - r)
    inside = (xx - cx) ** 2 + (yy - r) ** 2 <= r * r
    rgba = np.zeros((h, w, 4), np.float32)
    rgba[inside] = (40, 40, 48, 180)
    # Chevron "V" in the left cap area.
    t = h * 0.12
    left, right = h * 0.30, h * 1.10
    top, bottom = h * 0.25, h * 0.78
    mid = (left + right) / 2.0
    for x0, x1 in ((left, mid), (right, mid)):
        # Distance from each pixel to the stroke from (x0, top) to (x1, bottom).
        dx, dy = x1 - x0, bottom - top
        k = np.clip(((xx - x0) * dx + (yy - top) * dy) / (dx * dx + dy * dy), 0, 1)
        d = np.hypot(xx - (x0 + k * dx), yy - (top + k * dy))
        rgba[d <= t / 2] = (255, 255, 255, 255)
    # Two accent bars to the right of the chevron.
    bar_x0, bar_x1 = h * 1.45, w - h * 0.55
    for y0, colour in ((0.34, (255, 255, 255, 255)), (0.56, (64, 160, 255, 255))):
        sel = (xx >= bar_x0) & (xx <= bar_x1) & (yy >= h * y0) & (yy <= h * (y0 + 0.1))
        rgba[sel & inside] = colour
    small = rgba.reshape(height, SS, width, SS, 4).mean(axis=(1, 3))
    return np.clip(np.rint(small), 0, 255).astype(np.uint8)


if __name__ == "__main__":
    for (w, h), name in zip(SIZES, ("1920_1080", "1280_720", "960_540", "640_360")):
        write_png(f"Logo_{name}.png", draw(w, h))
