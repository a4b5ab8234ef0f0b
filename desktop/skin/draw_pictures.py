#!/usr/bin/python3
"""Draws every picture of the desktop skins into <out>/{common,sysbtn,guide}/.

Flat shapes (rounded rectangles, disks, strokes) are drawn at a higher resolution and
averaged down, so edges are smooth. Nothing here holds text: the skins write their texts.
Usage: draw_pictures.py --out build/bin/skin/res [--icons build/share/icons]
(--icons also draws the program's icon at the launcher's sizes in the hicolor theme).
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from png_writer import write_png  # noqa: E402

BLUE = (0x3A, 0x6D, 0xF4)
BLUE_HOT = (0x5A, 0x86, 0xF7)
BLUE_DOWN = (0x2C, 0x57, 0xC8)
GREY = (0x50, 0x50, 0x50)
LIGHT = (0x99, 0x99, 0x99)
PALE = (0xEE, 0xF2, 0xFD)
LINE = (0xDD, 0xE1, 0xEA)
WHITE = (0xFF, 0xFF, 0xFF)
DARK = (0x24, 0x27, 0x2F)
GREEN = (0x2E, 0xB8, 0x72)
RED = (0xE8, 0x4A, 0x4A)
SKIN = [(0xF2, 0xC9, 0xA5), (0xD9, 0xA6, 0x7E), (0xB9, 0x82, 0x5C), (0xF0, 0xD2, 0xB8)]
CLOTH = [(0x4A, 0x6F, 0xA5), (0x7A, 0x5C, 0x9E), (0x3F, 0x8F, 0x7A), (0xB0, 0x6A, 0x4A), (0x5F, 0x66, 0x73)]


class Canvas:
    """An RGBA picture drawn at ss times its size; shapes take picture coordinates."""

    def __init__(self, width, height, background=(0, 0, 0, 0), ss=3):
        self.w, self.h, self.ss = width, height, ss
        self.rgba = np.zeros((height * ss, width * ss, 4), np.float32)
        self.rgba[:] = background if len(background) == 4 else (*background, 255)
        yy, xx = np.mgrid[0:height * ss, 0:width * ss].astype(np.float32)
        self.x = (xx + 0.5) / ss
        self.y = (yy + 0.5) / ss

    def paint(self, mask, colour, alpha=255):
        rgba = np.array((*colour[:3], alpha), np.float32)
        a = rgba[3] / 255.0
        sel = self.rgba[mask]
        out = np.empty_like(sel)
        out[:, 3] = rgba[3] + sel[:, 3] * (1 - a)
        safe = np.maximum(out[:, 3], 1e-6)
        out[:, :3] = (rgba[:3] * rgba[3] + sel[:, :3] * sel[:, 3:4] * (1 - a)) / safe[:, None]
        self.rgba[mask] = out

    def rect(self, x0, y0, x1, y1, colour, radius=0.0, alpha=255):
        r = min(radius, (x1 - x0) / 2, (y1 - y0) / 2)
        cx = np.clip(self.x, x0 + r, x1 - r)
        cy = np.clip(self.y, y0 + r, y1 - r)
        inside = (self.x >= x0) & (self.x <= x1) & (self.y >= y0) & (self.y <= y1)
        if r > 0:
            inside &= (self.x - cx) ** 2 + (self.y - cy) ** 2 <= r * r
        self.paint(inside, colour, alpha)

    def frame(self, x0, y0, x1, y1, colour, width=1.0, radius=0.0, alpha=255):
        outer = self._rounded(x0, y0, x1, y1, radius)
        inner = self._rounded(x0 + width, y0 + width, x1 - width, y1 - width, max(radius - width, 0))
        self.paint(outer & ~inner, colour, alpha)

    def _rounded(self, x0, y0, x1, y1, r):
        r = min(r, max((x1 - x0) / 2, 0), max((y1 - y0) / 2, 0))
        cx = np.clip(self.x, x0 + r, x1 - r)
        cy = np.clip(self.y, y0 + r, y1 - r)
        m = (self.x >= x0) & (self.x <= x1) & (self.y >= y0) & (self.y <= y1)
        return m & ((self.x - cx) ** 2 + (self.y - cy) ** 2 <= r * r)

    def disk(self, cx, cy, r, colour, alpha=255, ry=None):
        ry = r if ry is None else ry
        self.paint(((self.x - cx) / r) ** 2 + ((self.y - cy) / ry) ** 2 <= 1, colour, alpha)

    def ring(self, cx, cy, r, width, colour, alpha=255):
        d = np.hypot(self.x - cx, self.y - cy)
        self.paint((d <= r) & (d >= r - width), colour, alpha)

    def stroke(self, x0, y0, x1, y1, width, colour, alpha=255):
        dx, dy = x1 - x0, y1 - y0
        k = np.clip(((self.x - x0) * dx + (self.y - y0) * dy) / max(dx * dx + dy * dy, 1e-6), 0, 1)
        d = np.hypot(self.x - (x0 + k * dx), self.y - (y0 + k * dy))
        self.paint(d <= width / 2, colour, alpha)

    def polyline(self, points, width, colour, alpha=255):
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            self.stroke(x0, y0, x1, y1, width, colour, alpha)

    def person(self, cx, top, size, skin, cloth, clip=None):
        """A head and shoulders of height about 1.6 * size, head centre at (cx, top + size/2)."""
        body = ((self.x - cx) / (size * 1.05)) ** 2 + ((self.y - (top + size * 1.75)) / (size * 0.8)) ** 2 <= 1
        if clip is not None:
            body &= (self.x >= clip[0]) & (self.x <= clip[2]) & (self.y >= clip[1]) & (self.y <= clip[3])
        self.paint(body, cloth)
        self.disk(cx, top + size * 0.5, size * 0.42, skin, ry=size * 0.5)

    def image(self):
        h, w, ss = self.h, self.w, self.ss
        small = self.rgba.reshape(h, ss, w, ss, 4)
        alpha = small[..., 3:4]
        # Average colours weighted by coverage, so transparent edges do not darken.
        colour = (small[..., :3] * alpha).sum(axis=(1, 3)) / np.maximum(alpha.sum(axis=(1, 3)), 1e-6)
        out = np.concatenate([colour, alpha.mean(axis=(1, 3))], axis=2)
        return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def save_png(path, rgba):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_png(path, rgba)


# ---- the program's mark: a camera lens inside framing corners -------------------------------

def draw_mark(c, x, y, s, colour=BLUE, lens=WHITE):
    c.rect(x, y, x + s, y + s, colour, radius=s * 0.22)
    c.ring(x + s / 2, y + s / 2, s * 0.26, s * 0.08, lens)
    c.disk(x + s / 2, y + s / 2, s * 0.1, lens)
    k, w = s * 0.2, max(s * 0.06, 1.0)
    for (px, py, dx, dy) in ((0.16, 0.16, 1, 1), (0.84, 0.16, -1, 1), (0.16, 0.84, 1, -1), (0.84, 0.84, -1, -1)):
        ox, oy = x + s * px, y + s * py
        c.polyline([(ox + dx * k, oy), (ox, oy), (ox, oy + dy * k)], w, lens)


def app_icon(size):
    c = Canvas(size, size, ss=4)
    draw_mark(c, 0, 0, size)
    return c.image()


# ---- caption and state buttons --------------------------------------------------------------

def sys_button(kind, hot):
    c = Canvas(32, 32, ss=4)
    if hot:
        c.rect(2, 2, 30, 30, (0xE6, 0xEA, 0xF3) if kind != "close" else RED, radius=6)
    glyph = WHITE if hot and kind == "close" else GREY
    if kind == "menu":
        for y in (11, 16, 21):
            c.stroke(10, y, 22, y, 2, glyph)
    elif kind == "min":
        c.stroke(10, 16, 22, 16, 2, glyph)
    else:
        c.stroke(11, 11, 21, 21, 2, glyph)
        c.stroke(21, 11, 11, 21, 2, glyph)
    return c.image()


def camera_state(connected):
    c = Canvas(24, 24, ss=4)
    body = BLUE if connected else LIGHT
    c.rect(2, 7, 16, 18, body, radius=2.5)
    c.rect(15, 9.5, 22, 15.5, body, radius=1.5)
    c.disk(9, 12.5, 2.6, WHITE)
    if connected:
        c.disk(19, 5, 4, GREEN)
        c.polyline([(17, 5), (18.6, 6.6), (21.2, 3.6)], 1.3, WHITE)
    else:
        c.stroke(3, 3, 21, 21, 2, RED)
    return c.image()


# ---- mode pictures (shown where the preview goes, 640 x 360) ---------------------------------

def room_background(c, x0, y0, x1, y1):
    c.rect(x0, y0, x1, y1, (0xDC, 0xE4, 0xF2))
    wall = y0 + (y1 - y0) * 0.62
    c.rect(x0, wall, x1, y1, (0xC4, 0xCE, 0xDE))
    # a window on the back wall
    w = (x1 - x0) * 0.18
    c.rect(x0 + (x1 - x0) * 0.72, y0 + (y1 - y0) * 0.12, x0 + (x1 - x0) * 0.72 + w, y0 + (y1 - y0) * 0.42,
           (0xF4, 0xF8, 0xFF), radius=3)


def tile_person(c, x0, y0, x1, y1, i):
    room_background(c, x0, y0, x1, y1)
    size = (y1 - y0) * 0.42
    c.person((x0 + x1) / 2, y0 + (y1 - y0) * 0.22, size, SKIN[i % 4], CLOTH[i % 5], clip=(x0, y0, x1, y1))


def group_scene(c, x0, y0, x1, y1, people=5):
    room_background(c, x0, y0, x1, y1)
    w, h = x1 - x0, y1 - y0
    for i in range(people):
        px = x0 + w * (0.16 + 0.68 * i / max(people - 1, 1))
        size = h * (0.16 + 0.03 * (i % 2))
        c.person(px, y0 + h * (0.34 + 0.04 * (i % 2)), size, SKIN[i % 4], CLOTH[i % 5], clip=(x0, y0, x1, y1))
    # the meeting table in front of them
    c.rect(x0 + w * 0.06, y0 + h * 0.72, x1 - w * 0.06, y1 - h * 0.06, (0x8C, 0x6A, 0x4E), radius=h * 0.04)
    c.rect(x0 + w * 0.06, y0 + h * 0.72, x1 - w * 0.06, y0 + h * 0.76, (0xA8, 0x84, 0x64))


def mode_picture(mode):
    W, H, gap = 640, 360, 4
    c = Canvas(W, H, background=(0x1E, 0x22, 0x2B), ss=2)
    if mode == "people":
        cols = 3
        tw = (W - gap * (cols + 1)) / cols
        for i in range(cols):
            x = gap + i * (tw + gap)
            tile_person(c, x, gap + 40, x + tw, H - gap - 40, i)
    elif mode == "combined":
        top = H * 0.62
        group_scene(c, gap, gap, W - gap, top)
        tw = (W - gap * 5) / 4
        for i in range(4):
            x = gap + i * (tw + gap)
            tile_person(c, x, top + gap, x + tw, H - gap, i + 1)
    elif mode == "group":
        group_scene(c, 0, 0, W, H)
    else:
        c.rect(0, 0, W, H, (0xF3, 0xF5, 0xF9))
        cx, cy = W / 2, H / 2 - 10
        c.rect(cx - 70, cy - 45, cx + 40, cy + 45, (0xC9, 0xCF, 0xDB), radius=12)
        c.rect(cx + 36, cy - 22, cx + 80, cy + 22, (0xC9, 0xCF, 0xDB), radius=6)
        c.ring(cx - 15, cy, 26, 7, (0xF3, 0xF5, 0xF9))
        c.stroke(cx - 95, cy - 70, cx + 100, cy + 70, 8, (0xF3, 0xF5, 0xF9))
        c.stroke(cx - 95, cy - 70, cx + 100, cy + 70, 4, LIGHT)
        for i in range(3):
            c.disk(cx - 20 + i * 20, cy + 95, 5, LIGHT)
    return c.image()


def mode_option(mode, state):
    """A 48 x 48 option button: a rounded box with the mode's icon."""
    fills = {"normal": (WHITE, LINE, LIGHT), "hot": (PALE, (0xC7, 0xD5, 0xFB), GREY),
             "selected": (PALE, BLUE, BLUE), "disabled": ((0xF5, 0xF5, 0xF5), LINE, (0xD0, 0xD0, 0xD0))}
    fill, border, col = fills[state]
    c = Canvas(48, 48, ss=4)
    c.rect(0, 0, 48, 48, border, radius=8)
    width = 2 if state == "selected" else 1
    c.rect(width, width, 48 - width, 48 - width, fill, radius=8 - width)
    mode_icon(c, mode, col, 4, 4)
    return c.image()


def mode_icon(c, mode, col, ox, oy):
    def P(x, y):
        return ox + x, oy + y
    if mode == "people":
        for x in (6, 17, 28):
            x0, y0 = P(x - 4, 10)
            x1, y1 = P(x + 6, 30)
            c.rect(x0, y0, x1, y1, col, radius=2, alpha=60)
            c.person(x0 + 5, y0 + 2, 6, col, col, clip=(x0, y0, x1, y1))
    elif mode == "combined":
        x0, y0 = P(4, 6)
        x1, y1 = P(36, 22)
        c.rect(x0, y0, x1, y1, col, radius=2, alpha=60)
        for x in (6, 13, 20, 27):
            c.person(x0 + x, y0 + 4, 4, col, col, clip=(x0, y0, x1, y1))
        for x in (4, 15, 26):
            x0, y0 = P(x, 25)
            c.rect(x0, y0, x0 + 10, y0 + 9, col, radius=2, alpha=60)
            c.person(x0 + 5, y0 + 1, 3.8, col, col, clip=(x0, y0, x0 + 10, y0 + 9))
    else:
        x0, y0 = P(4, 8)
        x1, y1 = P(36, 32)
        c.rect(x0, y0, x1, y1, col, radius=3, alpha=60)
        for x in (7, 16, 25):
            c.person(x0 + x, y0 + 6, 6, col, col, clip=(x0, y0, x1, y1))


# ---- buttons, options, panels ---------------------------------------------------------------

def button(w, h, fill, border=None, radius=6):
    c = Canvas(w, h, ss=3)
    if border is not None:
        c.rect(0, 0, w, h, border, radius=radius)
        c.rect(1, 1, w - 1, h - 1, fill, radius=radius - 1)
    else:
        c.rect(0, 0, w, h, fill, radius=radius)
    return c.image()


def guide_option(w, h, state):
    c = Canvas(w, h, ss=3)
    if state == "selected":
        c.rect(0, 0, w, h, PALE)
        c.rect(0, 0, 4, h, BLUE)
    elif state == "hot":
        c.rect(0, 0, w, h, (0xF4, 0xF6, 0xFB))
    return c.image()


def popup_panel(w, h):
    c = Canvas(w, h, ss=2)
    for i in range(6, 0, -1):  # soft shadow
        c.rect(6 - i, 6 - i + 2, w - 6 + i, h - 6 + i, (0, 0, 0), radius=8 + i, alpha=6)
    c.rect(6, 6, w - 6, h - 6, WHITE, radius=8)
    c.frame(6, 6, w - 6, h - 6, LINE, radius=8)
    return c.image()


def checkbox(checked):
    c = Canvas(18, 18, ss=4)
    if checked:
        c.rect(1, 1, 17, 17, BLUE, radius=3)
        c.polyline([(4.5, 9), (7.8, 12.3), (13.5, 5.8)], 2, WHITE)
    else:
        c.rect(1, 1, 17, 17, LIGHT, radius=3)
        c.rect(2.2, 2.2, 15.8, 15.8, WHITE, radius=2)
    return c.image()


# ---- welcome picture -------------------------------------------------------------------------

def welcome_picture():
    W, H = 600, 260
    c = Canvas(W, H, ss=2)
    c.rect(40, 20, W - 40, H - 10, PALE, radius=24)
    # a meeting room on a screen
    sx0, sy0, sx1, sy1 = 150, 40, 450, 210
    c.rect(sx0 - 8, sy0 - 8, sx1 + 8, sy1 + 8, DARK, radius=10)
    group_scene(c, sx0, sy0, sx1, sy1, people=4)
    # framing brackets closing in on one person
    bx0, by0, bx1, by1 = 255, 85, 345, 165
    k = 18
    for (ox, oy, dx, dy) in ((bx0, by0, 1, 1), (bx1, by0, -1, 1), (bx0, by1, 1, -1), (bx1, by1, -1, -1)):
        c.polyline([(ox + dx * k, oy), (ox, oy), (ox, oy + dy * k)], 4, BLUE)
    c.rect(285, 212, 315, 228, DARK)
    c.rect(250, 226, 350, 234, DARK, radius=4)
    # the camera above the screen
    draw_mark(c, 70, 60, 56)
    c.polyline([(126, 88), (142, 88)], 3, BLUE)
    # person tiles it produces
    for i, y in enumerate((60, 130)):
        c.rect(478, y, 548, y + 56, DARK, radius=6)
        tile_person(c, 481, y + 3, 545, y + 53, i)
    return c.image()


# ---- guide pictures: a generic meeting application, one highlighted step each ---------------

def meeting_window(c, w, h, dark=True):
    c.rect(0, 0, w, h, (0x2B, 0x2F, 0x38) if dark else (0xF2, 0xF3, 0xF6), radius=8)
    c.rect(0, 0, w, 26, (0x20, 0x23, 0x2A) if dark else (0xE2, 0xE5, 0xEB), radius=8)
    for i, col in enumerate((RED, (0xF2, 0xB6, 0x3C), GREEN)):
        c.disk(14 + i * 14, 13, 4, col)
    group_scene(c, 12, 36, w - 12, h - 56, people=4)
    c.rect(0, h - 48, w, h, (0x20, 0x23, 0x2A) if dark else (0xE2, 0xE5, 0xEB))


def toolbar(c, w, h, n, highlight=None):
    xs = [w / 2 + (i - (n - 1) / 2) * 48 for i in range(n)]
    for i, x in enumerate(xs):
        c.rect(x - 14, h - 38, x + 14, h - 12, (0x5A, 0x60, 0x6E), radius=6)
    if highlight is not None:
        x = xs[highlight]
        c.frame(x - 20, h - 44, x + 20, h - 6, RED, width=3, radius=9)
    return xs


def popup_list(c, x0, y0, w, rows, chosen, dark=True):
    c.rect(x0, y0, x0 + w, y0 + 14 + rows * 26, WHITE if not dark else (0x3A, 0x3F, 0x4A), radius=6)
    for i in range(rows):
        y = y0 + 8 + i * 26
        if i == chosen:
            c.rect(x0 + 4, y - 2, x0 + w - 4, y + 22, BLUE, radius=4, alpha=200)
            draw_mark(c, x0 + 10, y + 1, 18)
        c.rect(x0 + 36, y + 7, x0 + w * (0.7 if i != chosen else 0.8), y + 13, (0xB8, 0xBE, 0xCA), radius=3)
    c.frame(x0 - 4, y0 + 8 + chosen * 26 - 6, x0 + w + 4, y0 + 8 + chosen * 26 + 26, RED, width=3, radius=8)


def side_panel(c, w, h, rows, chosen):
    x0 = w * 0.55
    c.rect(x0, 30, w - 8, h - 56, (0xF7, 0xF8, 0xFA), radius=6)
    for i in range(rows):
        y = 44 + i * 30
        c.rect(x0 + 12, y, x0 + 12 + (w - x0 - 40) * (0.9 - 0.12 * (i % 3)), y + 8, (0xB8, 0xBE, 0xCA), radius=4)
        if i == chosen:
            c.frame(x0 + 4, y - 8, w - 14, y + 16, RED, width=3, radius=6)


def guide_picture(app, step):
    W, H = 480, 300
    c = Canvas(W, H, ss=2)
    if app in ("wemeet", "zoom"):
        dark = app == "wemeet"
        meeting_window(c, W, H, dark)
        xs = toolbar(c, W, H, 5, highlight=1 if step == 1 else None)
        if step == 1:  # the small arrow beside the video button
            c.polyline([(xs[1] + 16, H - 22), (xs[1] + 20, H - 28), (xs[1] + 24, H - 22)], 2, WHITE)
        else:
            popup_list(c, xs[1] - 60, H - 48 - 4 * 26 - 22, 170, 3, 1, dark)
    elif app == "ding":
        meeting_window(c, W, H)
        xs = toolbar(c, W, H, 5, highlight=4 if step == 1 else None)
        if step == 2:
            c.rect(xs[4] - 70, H - 160, xs[4] + 20, H - 54, (0x3A, 0x3F, 0x4A), radius=6)
            for i in range(4):
                c.rect(xs[4] - 58, H - 148 + i * 24, xs[4], H - 142 + i * 24, (0xB8, 0xBE, 0xCA), radius=3)
            c.frame(xs[4] - 66, H - 58 - 24 - 8, xs[4] + 16, H - 58, RED, width=3, radius=6)
        elif step == 3:
            c.rect(60, 40, W - 60, H - 60, WHITE, radius=8)
            for i in range(5):
                c.rect(72, 62 + i * 28, 150, 70 + i * 28, (0xB8, 0xBE, 0xCA), radius=3)
            c.frame(64, 54 + 28, 160, 78 + 28, RED, width=3, radius=6)
        elif step == 4:
            c.rect(60, 40, W - 60, H - 60, WHITE, radius=8)
            group_scene(c, 180, 56, W - 76, 150, people=3)
            popup_list(c, 180, 160, W - 256, 2, 1, dark=False)
    elif app == "teams":
        meeting_window(c, W, H, dark=False)
        if step == 1:
            c.frame(W - 60, 28, W - 20, 52, RED, width=3, radius=6)
            for i in range(3):
                c.disk(W - 48 + i * 8, 40, 2, GREY)
        elif step == 2:
            c.rect(W - 170, 56, W - 20, 170, WHITE, radius=6)
            for i in range(4):
                c.rect(W - 156, 70 + i * 24, W - 60, 76 + i * 24, (0xB8, 0xBE, 0xCA), radius=3)
            c.frame(W - 164, 62 + 3 * 24, W - 26, 84 + 3 * 24, RED, width=3, radius=6)
        elif step == 3:
            side_panel(c, W, H, 6, 2)
        else:
            side_panel(c, W, H, 6, 4)
            popup_list(c, W * 0.55 + 10, 184, W * 0.45 - 28, 2, 1, dark=False)
    else:  # any other application: the camera chosen in a settings list
        c.rect(0, 0, W, H, (0xF2, 0xF3, 0xF6), radius=8)
        draw_mark(c, 40, 40, 64)
        c.stroke(120, 72, 180, 72, 4, BLUE)
        c.polyline([(168, 62), (180, 72), (168, 82)], 4, BLUE)
        popup_list(c, 200, 40, 240, 4, 2, dark=False)
        c.rect(40, 180, W - 40, H - 30, DARK, radius=8)
        group_scene(c, 48, 188, W - 48, H - 38, people=5)
    return c.image()


# Sizes of the launcher's icon in the hicolor theme.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def draw_theme_icons(root, name):
    for size in ICON_SIZES:
        save_png(os.path.join(root, "hicolor", f"{size}x{size}", "apps", f"{name}.png"), app_icon(size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--icons", help="also draw the program's icon theme under this folder")
    parser.add_argument("--icon-name", default="NorvaneQuorviaDaxo")
    args = parser.parse_args()
    out = args.out
    if args.icons:
        draw_theme_icons(args.icons, args.icon_name)

    def save(name, picture):
        save_png(os.path.join(out, name), picture)

    save("common/app_icon.png", app_icon(64))
    save("common/logo.png", app_icon(28))
    for kind in ("menu", "min", "close"):
        save(f"sysbtn/{kind}_normal.png", sys_button(kind, False))
        save(f"sysbtn/{kind}_hot.png", sys_button(kind, True))
    save("sysbtn/camera_connected.png", camera_state(True))
    save("sysbtn/camera_disconnected.png", camera_state(False))
    for mode in ("people", "combined", "group", "none"):
        save(f"common/{mode}_mode.png", mode_picture(mode))
    for mode in ("people", "combined", "group"):
        for state in ("normal", "hot", "selected", "disabled"):
            save(f"common/{mode}_option_{state}.png", mode_option(mode, state))
    for state in ("normal", "hot", "selected"):
        save(f"common/guide_option_{state}.png", guide_option(180, 44, state))
    sizes = {"wide": (196, 40), "big": (200, 48), "small": (104, 36)}
    for name, (w, h) in sizes.items():
        save(f"common/btn_{name}_normal.png", button(w, h, BLUE))
        save(f"common/btn_{name}_hot.png", button(w, h, BLUE_HOT))
        save(f"common/btn_{name}_pushed.png", button(w, h, BLUE_DOWN))
        save(f"common/btn_{name}_disabled.png", button(w, h, (0xC8, 0xD3, 0xF0)))
    save("common/btn_plain_normal.png", button(104, 36, WHITE, border=LINE))
    save("common/btn_plain_hot.png", button(104, 36, PALE, border=(0xC7, 0xD5, 0xFB)))
    save("common/btn_plain_disabled.png", button(104, 36, (0xF5, 0xF5, 0xF5), border=LINE))
    save("common/popup_bg.png", popup_panel(172, 152))
    save("common/check_off.png", checkbox(False))
    save("common/check_on.png", checkbox(True))
    save("common/welcome.png", welcome_picture())
    steps = {"wemeet": 2, "zoom": 2, "ding": 4, "teams": 4}
    for app, count in steps.items():
        for step in range(1, count + 1):
            save(f"guide/{app}{step}.png", guide_picture(app, step))
    save("guide/other.png", guide_picture("other", 1))


if __name__ == "__main__":
    main()
