#!/usr/bin/env python3
"""Draws the widget kit's pictures (plain geometric artwork made for this program).

Run from this folder: python3 make_icons.py  -> writes the PNG files into UI/.
Pure Python (zlib only) so that it runs anywhere the sources are checked out.
"""
import math
import os
import struct
import zlib

SS = 4  # supersampling per axis


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(bg) for _ in range(w)] for _ in range(h)]

    def _cover(self, inside, x, y):
        n = 0
        for sy in range(SS):
            for sx in range(SS):
                if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                    n += 1
        return n / (SS * SS)

    def fill(self, inside, colour, box=None):
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        r, g, b, a = colour
        for y in range(y0, y1):
            row = self.px[y]
            for x in range(x0, x1):
                c = self._cover(inside, x, y)
                if c <= 0:
                    continue
                sa = a / 255.0 * c
                p = row[x]
                da = p[3] / 255.0
                oa = sa + da * (1 - sa)
                if oa <= 0:
                    continue
                for i, s in enumerate((r, g, b)):
                    p[i] = (s * sa + p[i] * da * (1 - sa)) / oa
                p[3] = oa * 255.0

    def circle(self, cx, cy, rad, colour):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad, colour,
                  (cx - rad - 1, cy - rad - 1, cx + rad + 1, cy + rad + 1))

    def ring(self, cx, cy, rad, width, colour):
        ri = rad - width
        self.fill(lambda x, y: ri * ri <= (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad, colour,
                  (cx - rad - 1, cy - rad - 1, cx + rad + 1, cy + rad + 1))

    def rect(self, x0, y0, x1, y1, colour, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius <= 0:
                return True
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.fill(inside, colour, (x0 - 1, y0 - 1, x1 + 1, y1 + 1))

    def poly(self, pts, colour):
        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.fill(inside, colour, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def line(self, xa, ya, xb, yb, width, colour):
        dx, dy = xb - xa, yb - ya
        n = math.hypot(dx, dy) or 1.0
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.poly([(xa + ox, ya + oy), (xb + ox, yb + oy), (xb - ox, yb - oy), (xa - ox, ya - oy)], colour)

    def save(self, path):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for p in row:
                raw.extend(int(round(min(255, max(0, v)))) for v in p)
        def chunk(tag, data):
            c = struct.pack(">I", len(data)) + tag + data
            return c + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


WHITE = (255, 255, 255, 255)
DARK = (40, 44, 52, 255)
ACCENT = (0, 150, 170, 255)


def disc_icon(size, colour, mark):
    c = Canvas(size, size)
    h = size / 2
    c.circle(h, h, h - 1, colour)
    mark(c, size)
    return c


def question(c, s):
    k = s / 24.0
    c.ring(12 * k, 9 * k, 5 * k, 2.2 * k, WHITE)
    c.rect(5 * k, 9 * k, 12 * k, 16 * k, (0, 0, 0, 0))
    c.rect(11 * k, 12 * k, 13.2 * k, 16 * k, WHITE)
    c.circle(12.1 * k, 19 * k, 1.4 * k, WHITE)


def redraw_question(size):
    c = Canvas(size, size)
    h = size / 2
    c.circle(h, h, h - 0.5, ACCENT)
    k = size / 24.0
    # hook of the question mark: upper arc, drawn as a ring limited to its upper and right part
    cx, cy, r, w = 12 * k, 9.5 * k, 4.5 * k, 2.2 * k
    c.fill(lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r and (y < cy or x > cx), WHITE)
    c.rect(11 * k, 13 * k, 13.2 * k, 16 * k, WHITE)
    c.circle(12.1 * k, 19 * k, 1.4 * k, WHITE)
    return c


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "UI")
    os.makedirs(out, exist_ok=True)
    pics = {}

    pics["help_16.png"] = redraw_question(16)
    pics["help_24.png"] = redraw_question(24)

    # wait animation: twelve dots on a circle, the bright one moving clockwise (25 x 25, odd on purpose)
    for i in range(12):
        c = Canvas(25, 25)
        for j in range(12):
            a = math.radians(j * 30 - 90)
            age = (i - j) % 12
            alpha = max(40, 255 - age * 40)
            c.circle(12.5 + 8.5 * math.cos(a), 12.5 + 8.5 * math.sin(a), 2.0, (0, 150, 170, alpha))
        pics["iconwait_%02d.png" % (i + 1)] = c

    # video controls, 24 x 24
    c = Canvas(24, 24); c.poly([(7, 4), (20, 12), (7, 20)], DARK); pics["video_play.png"] = c
    c = Canvas(24, 24); c.rect(6, 4, 10, 20, DARK); c.rect(14, 4, 18, 20, DARK); pics["video_pause.png"] = c
    def speaker(c):
        c.rect(3, 9, 7, 15, DARK)
        c.poly([(7, 9), (13, 4), (13, 20), (7, 15)], DARK)
    c = Canvas(24, 24); speaker(c)
    c.ring(13, 12, 6, 1.6, DARK); c.rect(7, 0, 14.5, 24, (0, 0, 0, 0)); speaker(c)
    c.ring(13, 12, 9.5, 1.6, DARK); c.rect(7, 0, 14.5, 24, (0, 0, 0, 0)); speaker(c)
    pics["video_volume.png"] = c
    c = Canvas(24, 24); speaker(c); c.line(15, 8, 22, 16, 2, (200, 40, 40, 255)); c.line(15, 16, 22, 8, 2, (200, 40, 40, 255))
    pics["video_mute.png"] = c
    c = Canvas(24, 24)
    for (x, y, dx, dy) in ((3, 3, 1, 1), (21, 3, -1, 1), (3, 21, 1, -1), (21, 21, -1, -1)):
        c.line(x, y, x + 6 * dx, y, 2, DARK); c.line(x, y, x, y + 6 * dy, 2, DARK)
    pics["video_fullscreen.png"] = c
    c = Canvas(24, 24); c.rect(3, 5, 21, 19, DARK, 2); c.rect(5, 7, 19, 17, (230, 230, 230, 255)); c.rect(12, 11, 19, 17, DARK)
    pics["video_widgetscreen.png"] = c

    # collapsible group arrows, 12 x 12
    c = Canvas(12, 12); c.poly([(3, 2), (9, 6), (3, 10)], DARK); pics["collapsible_close.png"] = c
    c = Canvas(12, 12); c.poly([(2, 3), (10, 3), (6, 9)], DARK); pics["collapsible_open.png"] = c

    # flag, 16 x 16
    c = Canvas(16, 16); c.rect(2, 1, 3.5, 15, DARK); c.poly([(3.5, 2), (14, 2), (11, 5.5), (14, 9), (3.5, 9)], (210, 60, 50, 255))
    pics["flag.png"] = c

    # help dialog, 64 x 64
    def tile(colour, mark):
        c = Canvas(64, 64)
        c.rect(2, 2, 62, 62, colour, 10)
        mark(c)
        return c
    def book(c):
        c.poly([(12, 16), (31, 20), (31, 50), (12, 46)], WHITE)
        c.poly([(33, 20), (52, 16), (52, 46), (33, 50)], WHITE)
    def study(c):
        c.ring(28, 28, 13, 4, WHITE); c.line(37, 37, 50, 50, 6, WHITE)
    def film(c):
        c.rect(12, 18, 52, 46, WHITE, 3); c.poly([(27, 24), (41, 32), (27, 40)], ACCENT)
    def bubbles(c):
        c.rect(10, 14, 40, 36, WHITE, 6); c.poly([(16, 34), (22, 34), (14, 42)], WHITE)
        c.rect(28, 28, 54, 46, (220, 240, 244, 255), 6); c.poly([(46, 44), (40, 44), (50, 52)], (220, 240, 244, 255))
    def globe(c):
        c.ring(32, 32, 20, 3, WHITE); c.rect(12, 31, 52, 33.5, WHITE)
        c.fill(lambda x, y: abs(((x - 32) / 9.0) ** 2 + ((y - 32) / 20.0) ** 2 - 1) < 0.18, WHITE)
    pics["help_user_manual_icon_64px.png"] = tile((0, 120, 160, 255), book)
    pics["help_case_studies_icon_64px.png"] = tile((90, 120, 40, 255), study)
    pics["help_video_tutorials_icon_64px.png"] = tile((170, 60, 60, 255), film)
    pics["help_forum_icon_64px.png"] = tile((200, 130, 20, 255), bubbles)
    pics["help_general_icon_64px.png"] = tile((60, 70, 140, 255), globe)

    # community links, 48 x 48: coloured discs with a plain mark each (no company artwork)
    def social(colour, mark):
        c = Canvas(48, 48)
        c.circle(24, 24, 22, colour)
        mark(c)
        return c
    pics["blog.png"] = social((230, 120, 30, 255), lambda c: (c.rect(14, 12, 34, 36, WHITE, 2), c.rect(18, 18, 30, 20, (230, 120, 30, 255)), c.rect(18, 24, 30, 26, (230, 120, 30, 255)), c.rect(18, 30, 26, 32, (230, 120, 30, 255))))
    pics["facebook.png"] = social((60, 90, 150, 255), lambda c: (c.circle(24, 19, 6, WHITE), c.rect(14, 28, 34, 36, WHITE, 4)))
    pics["twitter.png"] = social((40, 160, 220, 255), lambda c: (c.circle(20, 26, 8, WHITE), c.poly([(26, 20), (36, 14), (32, 26)], WHITE)))
    pics["google-plus.png"] = social((200, 60, 50, 255), lambda c: (c.rect(22, 12, 26, 36, WHITE), c.rect(12, 22, 36, 26, WHITE)))
    pics["youtube.png"] = social((190, 30, 30, 255), lambda c: c.poly([(19, 15), (34, 24), (19, 33)], WHITE))
    pics["flickr.png"] = social((80, 80, 80, 255), lambda c: (c.circle(17, 24, 6, (0, 110, 220, 255)), c.circle(31, 24, 6, (240, 0, 130, 255))))

    # splash picture, 600 x 360: dark band with a panoramic strip of our own colours
    c = Canvas(600, 360, (24, 28, 34, 255))
    for i, col in enumerate(((0, 150, 170), (0, 120, 160), (60, 70, 140), (90, 120, 40), (200, 130, 20))):
        c.rect(20 + i * 112, 24, 20 + i * 112 + 108, 84, col + (255,), 6)
    c.rect(20, 330, 580, 334, (0, 150, 170, 255))
    pics["splash-qvis.png"] = c

    for name, canvas in sorted(pics.items()):
        canvas.save(os.path.join(out, name))
        print(name)


if __name__ == "__main__":
    main()
