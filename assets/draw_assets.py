#!/usr/bin/python3
"""Draw every picture of Tarvelin into this folder.

Usage:
    /usr/bin/python3 assets/draw_assets.py            # write the PNGs
    /usr/bin/python3 assets/draw_assets.py --preview  # also write /tmp/preview.png

Needs only python3-cairo (pycairo) and the Liberation / DejaVu fonts.
The output is fully deterministic: no randomness is involved.
"""

import math
import os
import sys

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))

NAVY = (37 / 255, 61 / 255, 86 / 255)
MAGENTA = (204 / 255, 0, 102 / 255)
PINK = (255 / 255, 231 / 255, 226 / 255)

LOGO_FONT = "Liberation Sans"
DIGIT_FONT = "DejaVu Sans"


# --------------------------------------------------------------------------
# small helpers
# --------------------------------------------------------------------------

def rgb(r, g, b):
    return (r / 255.0, g / 255.0, b / 255.0)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def font_options():
    fo = cairo.FontOptions()
    fo.set_antialias(cairo.ANTIALIAS_GRAY)
    fo.set_hint_style(cairo.HINT_STYLE_NONE)
    fo.set_hint_metrics(cairo.HINT_METRICS_OFF)
    return fo


def new_surface(w, h):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    ctx.set_antialias(cairo.ANTIALIAS_BEST)
    ctx.set_font_options(font_options())
    return surf, ctx


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def linear(x0, y0, x1, y1, stops):
    pat = cairo.LinearGradient(x0, y0, x1, y1)
    for stop in stops:
        off, col = stop[0], stop[1]
        if len(col) == 4:
            pat.add_color_stop_rgba(off, *col)
        else:
            pat.add_color_stop_rgb(off, *col)
    return pat


def radial(cx0, cy0, r0, cx1, cy1, r1, stops):
    pat = cairo.RadialGradient(cx0, cy0, r0, cx1, cy1, r1)
    for off, col in stops:
        if len(col) == 4:
            pat.add_color_stop_rgba(off, *col)
        else:
            pat.add_color_stop_rgb(off, *col)
    return pat


def _blur_line(src, n, r):
    """One box-blur pass over a list of ints (zero outside the range)."""
    w = 2 * r + 1
    acc = 0
    for i in range(0, min(r + 1, n)):
        acc += src[i]
    out = [0] * n
    half = w // 2
    for i in range(n):
        out[i] = (acc + half) // w
        a = i + r + 1
        s = i - r
        if a < n:
            acc += src[a]
        if s >= 0:
            acc -= src[s]
    return out


def blur_a8(surf, radius):
    """Approximate gaussian blur (three box passes) of an A8 surface."""
    if radius <= 0:
        return surf
    surf.flush()
    w, h = surf.get_width(), surf.get_height()
    stride = surf.get_stride()
    data = surf.get_data()
    rows = [list(data[y * stride:y * stride + w]) for y in range(h)]
    for _ in range(3):
        rows = [_blur_line(row, w, radius) for row in rows]
    cols = [[rows[y][x] for y in range(h)] for x in range(w)]
    for _ in range(3):
        cols = [_blur_line(col, h, radius) for col in cols]
    for y in range(h):
        base = y * stride
        data[base:base + w] = bytes(min(255, cols[x][y]) for x in range(w))
    surf.mark_dirty()
    return surf


def soft_shadow(ctx, w, h, path_fn, dx, dy, radius, color, alpha):
    """Paint a blurred copy of the shape drawn by path_fn as a shadow."""
    mask = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    mctx = cairo.Context(mask)
    mctx.set_antialias(cairo.ANTIALIAS_BEST)
    mctx.set_font_options(font_options())
    path_fn(mctx)
    blur_a8(mask, radius)
    ctx.save()
    ctx.set_source_rgba(color[0], color[1], color[2], alpha)
    ctx.mask_surface(mask, dx, dy)
    ctx.restore()


def save(surf, name):
    path = os.path.join(HERE, name)
    surf.write_to_png(path)
    return path


# --------------------------------------------------------------------------
# the cube with the "2"
# --------------------------------------------------------------------------

class Cube:
    """Orthographic projection of a unit cube turned by yaw and tilted by
    pitch; faces seen: front (+z, left and wide), right (+x), top (+y)."""

    def __init__(self, size, yaw=-33.0, pitch=27.0):
        self.size = size
        ty = math.radians(yaw)
        tp = math.radians(pitch)
        h = size / 2.0
        self.pts = {}
        for sx in (-1, 1):
            for sy in (-1, 1):
                for sz in (-1, 1):
                    x, y, z = sx * h, sy * h, sz * h
                    X = x * math.cos(ty) + z * math.sin(ty)
                    Z = -x * math.sin(ty) + z * math.cos(ty)
                    Y = y * math.cos(tp) - Z * math.sin(tp)
                    self.pts[(sx, sy, sz)] = (X, -Y)
        xs = [p[0] for p in self.pts.values()]
        ys = [p[1] for p in self.pts.values()]
        self.minx, self.maxx = min(xs), max(xs)
        self.miny, self.maxy = min(ys), max(ys)
        self.width = self.maxx - self.minx
        self.height = self.maxy - self.miny

    def face(self, name):
        keys = {
            "front": [(-1, 1, 1), (1, 1, 1), (1, -1, 1), (-1, -1, 1)],
            "top": [(-1, 1, -1), (1, 1, -1), (1, 1, 1), (-1, 1, 1)],
            "right": [(1, 1, 1), (1, 1, -1), (1, -1, -1), (1, -1, 1)],
        }[name]
        return [self.pts[k] for k in keys]

    def silhouette(self):
        p = self.pts
        return [p[(-1, 1, -1)], p[(1, 1, -1)], p[(1, -1, -1)],
                p[(1, -1, 1)], p[(-1, -1, 1)], p[(-1, 1, 1)]]

    def front_matrix(self, ox, oy):
        """Matrix mapping face units (x right, y down, -1..1) to the image."""
        p = self.pts
        c = [(p[(-1, 1, 1)][i] + p[(1, -1, 1)][i]) / 2 for i in (0, 1)]
        a = [(p[(1, 1, 1)][i] - p[(-1, 1, 1)][i]) / 2 for i in (0, 1)]
        b = [(p[(-1, -1, 1)][i] - p[(-1, 1, 1)][i]) / 2 for i in (0, 1)]
        return cairo.Matrix(a[0], a[1], b[0], b[1], ox + c[0], oy + c[1])


def poly(ctx, pts, ox, oy):
    ctx.move_to(ox + pts[0][0], oy + pts[0][1])
    for x, y in pts[1:]:
        ctx.line_to(ox + x, oy + y)
    ctx.close_path()


def digit_path(ctx, cube, ox, oy, scale=1.45, font=DIGIT_FONT):
    """Add the path of the numeral "2" centred on the front face."""
    ctx.save()
    ctx.transform(cube.front_matrix(ox, oy))
    ctx.select_font_face(font, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(scale)
    xb, yb, w, h, _, _ = ctx.text_extents("2")
    ctx.move_to(-xb - w / 2.0, -yb - h / 2.0 + 0.02)
    ctx.text_path("2")
    ctx.restore()


def draw_cube(ctx, cube, ox, oy, px=1.0, digit_scale=1.45, outline=True,
              rim=1.6, rim_alpha=0.95):
    """Draw the navy cube whose origin lies at (ox, oy).

    px is the size of one image pixel in drawing units at the intended
    scale: strokes stay about a pixel wide however large the cube is."""
    top = cube.face("top")
    front = cube.face("front")
    right = cube.face("right")
    ys = lambda pts: (min(p[1] for p in pts), max(p[1] for p in pts))

    # top face: the lightest navy, lit from the back-left
    y0, y1 = ys(top)
    ctx.set_source(linear(ox + top[0][0], oy + y0, ox + top[2][0], oy + y1, [
        (0.0, rgb(122, 152, 186)), (1.0, rgb(82, 113, 149))]))
    poly(ctx, top, ox, oy)
    ctx.fill()

    # front face, where the numeral lives
    y0, y1 = ys(front)
    ctx.set_source(linear(ox, oy + y0, ox, oy + y1, [
        (0.0, rgb(58, 89, 123)), (1.0, rgb(34, 57, 83))]))
    poly(ctx, front, ox, oy)
    ctx.fill()

    # right face: the darkest navy
    y0, y1 = ys(right)
    ctx.set_source(linear(ox, oy + y0, ox, oy + y1, [
        (0.0, rgb(35, 58, 84)), (1.0, rgb(19, 35, 54))]))
    poly(ctx, right, ox, oy)
    ctx.fill()

    # a soft sheen sweeping across the front face
    fx0 = min(p[0] for p in front)
    fx1 = max(p[0] for p in front)
    ctx.save()
    poly(ctx, front, ox, oy)
    ctx.clip()
    ctx.set_source(linear(ox + fx0, oy + cube.miny, ox + fx1, oy + cube.maxy, [
        (0.0, (1, 1, 1, 0.13)), (0.55, (1, 1, 1, 0.02)), (1.0, (1, 1, 1, 0.0))]))
    ctx.paint()
    ctx.restore()

    # the numeral: a pale rim first, then the magenta body
    ctx.save()
    digit_path(ctx, cube, ox, oy, digit_scale)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    if rim > 0:
        ctx.set_source_rgba(1, 0.93, 0.96, rim_alpha)
        ctx.set_line_width(max(rim * px, cube.size * 0.045))
        ctx.stroke_preserve()
    else:
        ctx.new_path()
        digit_path(ctx, cube, ox, oy, digit_scale)
    ctx.set_source(linear(ox, oy + cube.miny, ox, oy + cube.maxy, [
        (0.0, rgb(232, 40, 140)), (0.5, MAGENTA), (1.0, rgb(178, 0, 88))]))
    ctx.fill()
    ctx.restore()

    # bright edges where the top meets the sides
    p = cube.pts
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(max(0.8 * px, cube.size * 0.018))
    ctx.set_source_rgba(1, 1, 1, 0.45)
    ctx.move_to(ox + p[(-1, 1, 1)][0], oy + p[(-1, 1, 1)][1])
    ctx.line_to(ox + p[(1, 1, 1)][0], oy + p[(1, 1, 1)][1])
    ctx.line_to(ox + p[(1, 1, -1)][0], oy + p[(1, 1, -1)][1])
    ctx.stroke()
    ctx.set_source_rgba(1, 1, 1, 0.18)
    ctx.move_to(ox + p[(1, 1, 1)][0], oy + p[(1, 1, 1)][1])
    ctx.line_to(ox + p[(1, -1, 1)][0], oy + p[(1, -1, 1)][1])
    ctx.stroke()

    if outline:
        ctx.set_source_rgba(12 / 255, 24 / 255, 40 / 255, 0.55)
        ctx.set_line_width(max(0.8 * px, cube.size * 0.014))
        poly(ctx, cube.silhouette(), ox, oy)
        ctx.stroke()


# --------------------------------------------------------------------------
# background with the logo
# --------------------------------------------------------------------------

BG_W, BG_H = 388, 410
LOGO_CX = 195.0
FLOOR = 86.0          # the line the logo stands on; its mirror image hangs below


def smoothstep(t):
    t = max(0.0, min(1.0, t))
    return t * t * (3 - 2 * t)


def paint_background(ctx):
    white = (1.0, 1.0, 1.0)
    bottom = rgb(236, 209, 203)
    pat = cairo.LinearGradient(0, 0, 0, BG_H)
    # rows are sampled at their centres; many stops keep the ramps smooth
    for row in range(BG_H):
        if row < 59:
            col = white
        elif row <= 88:
            t = (row - 58) / 30.0
            col = mix(white, PINK, 0.5 * t + 0.5 * smoothstep(t))
        elif row < 392:
            col = PINK
        else:
            t = (row - 391) / 18.0
            col = mix(PINK, bottom, t ** 1.5)
        if row in (0, 58, 59, 88, 89, 391, 392, BG_H - 1) or 59 <= row <= 88 \
                or row >= 392:
            pat.add_color_stop_rgb((row + 0.5) / BG_H, *col)
    ctx.set_source(pat)
    ctx.paint()


class LogoLayout:
    def __init__(self):
        surf, ctx = new_surface(8, 8)
        self.font_size = 42.0
        self.cube = Cube(43.0, yaw=-30.0, pitch=25.0)
        self.gap = 9.0
        for _ in range(20):
            ctx.select_font_face(LOGO_FONT, cairo.FONT_SLANT_NORMAL,
                                 cairo.FONT_WEIGHT_BOLD)
            ctx.set_font_size(self.font_size)
            self.left = ctx.text_extents("TARV")
            self.right = ctx.text_extents("ELIN")
            total = (self.left.width + self.gap + self.cube.width + self.gap
                     + self.right.width)
            if total <= 270:
                break
            self.font_size -= 1.0
        self.total = total
        x = LOGO_CX - total / 2.0
        self.left_x = x - self.left.x_bearing
        x += self.left.width + self.gap
        self.cube_ox = x - self.cube.minx
        x += self.cube.width + self.gap
        self.right_x = x - self.right.x_bearing
        self.cube_oy = FLOOR - self.cube.maxy
        self.baseline = FLOOR
        self.text_top = FLOOR + self.left.y_bearing


def logo_text_path(ctx, lay):
    ctx.select_font_face(LOGO_FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(lay.font_size)
    ctx.move_to(lay.left_x, lay.baseline)
    ctx.text_path("TARV")
    ctx.move_to(lay.right_x, lay.baseline)
    ctx.text_path("ELIN")


def draw_logo(ctx, lay):
    """The name and the cube, without shadows (also used for the mirror)."""
    logo_text_path(ctx, lay)
    top = lay.text_top
    ctx.set_source(linear(0, top, 0, lay.baseline, [
        (0.0, rgb(58, 86, 116)), (0.45, NAVY), (1.0, rgb(31, 52, 74))]))
    ctx.fill()
    # a thin gloss over the upper part of the letters
    ctx.save()
    logo_text_path(ctx, lay)
    ctx.clip()
    ctx.set_source(linear(0, top, 0, top + 0.5 * (lay.baseline - top), [
        (0.0, (1, 1, 1, 0.22)), (1.0, (1, 1, 1, 0.0))]))
    ctx.paint()
    ctx.restore()
    draw_cube(ctx, lay.cube, lay.cube_ox, lay.cube_oy)


def draw_background():
    lay = LogoLayout()
    surf, ctx = new_surface(BG_W, BG_H)
    paint_background(ctx)

    # the logo alone, on its own layer
    logo, lctx = new_surface(BG_W, BG_H)
    draw_logo(lctx, lay)

    # mirror image below the floor line, fading out well before row 132
    mirror, mctx = new_surface(BG_W, BG_H)
    mctx.translate(0, 2 * FLOOR + 1.0)
    mctx.scale(1, -1)
    mctx.set_source_surface(logo, 0, 0)
    mctx.paint()
    fade = cairo.LinearGradient(0, FLOOR, 0, FLOOR + 44)
    steps = 12
    for i in range(steps + 1):
        t = i / float(steps)
        fade.add_color_stop_rgba(t, 0, 0, 0, 0.26 * (1 - t) ** 2.2)
    ctx.save()
    ctx.rectangle(0, FLOOR + 1, BG_W, 131 - FLOOR)
    ctx.clip()
    ctx.set_source_surface(mirror, 0, 0)
    ctx.mask(fade)
    ctx.restore()

    # soft shadow of the name and of the cube onto the page
    def shape(c):
        logo_text_path(c, lay)
        poly(c, lay.cube.silhouette(), lay.cube_ox, lay.cube_oy)
        c.fill()
    soft_shadow(ctx, BG_W, BG_H, shape, 0, 2, 2, rgb(20, 35, 55), 0.28)

    # a small contact shadow where the cube touches the floor
    cx = lay.cube_ox + (lay.cube.minx + lay.cube.maxx) / 2
    ctx.save()
    ctx.translate(cx, FLOOR + 0.5)
    ctx.scale(lay.cube.width * 0.55, 3.0)
    ctx.set_source(radial(0, 0, 0, 0, 0, 1, [
        (0.0, (20 / 255, 35 / 255, 55 / 255, 0.22)),
        (1.0, (20 / 255, 35 / 255, 55 / 255, 0.0))]))
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.fill()
    ctx.restore()

    ctx.set_source_surface(logo, 0, 0)
    ctx.paint()
    return surf


# --------------------------------------------------------------------------
# square glossy buttons (restart, exit)
# --------------------------------------------------------------------------

def glossy_square(ctx, size, light, mid, dark, edge):
    x, y, w, h, r = 1.0, 0.5, size - 2.0, size - 2.5, 7.0

    def shape(c):
        rounded_rect(c, x, y, w, h, r)
        c.fill()
    soft_shadow(ctx, size, size, shape, 0, 1.2, 1, (0, 0, 0), 0.40)

    rounded_rect(ctx, x, y, w, h, r)
    ctx.set_source(linear(0, y, 0, y + h, [(0.0, light), (0.5, mid), (1.0, dark)]))
    ctx.fill()

    # glassy highlight over the upper half
    ctx.save()
    rounded_rect(ctx, x, y, w, h, r)
    ctx.clip()
    ctx.new_path()
    ctx.move_to(x, y)
    ctx.line_to(x + w, y)
    ctx.line_to(x + w, y + h * 0.42)
    ctx.curve_to(x + w * 0.7, y + h * 0.52, x + w * 0.3, y + h * 0.52, x, y + h * 0.46)
    ctx.close_path()
    ctx.set_source(linear(0, y, 0, y + h * 0.52, [
        (0.0, (1, 1, 1, 0.42)), (1.0, (1, 1, 1, 0.08))]))
    ctx.fill()
    ctx.restore()

    # inner light rim and dark outer edge
    rounded_rect(ctx, x + 1.0, y + 1.0, w - 2.0, h - 2.0, r - 1.0)
    ctx.set_source(linear(0, y, 0, y + h, [
        (0.0, (1, 1, 1, 0.55)), (0.5, (1, 1, 1, 0.10)), (1.0, (1, 1, 1, 0.18))]))
    ctx.set_line_width(1.0)
    ctx.stroke()
    rounded_rect(ctx, x + 0.5, y + 0.5, w - 1.0, h - 1.0, r - 0.5)
    ctx.set_source_rgba(*edge, 0.9)
    ctx.set_line_width(1.0)
    ctx.stroke()


def white_symbol(ctx, draw_fn, shadow_alpha=0.35):
    ctx.save()
    ctx.translate(0, 1.0)
    ctx.set_source_rgba(0, 0, 0, shadow_alpha)
    draw_fn(ctx)
    ctx.restore()
    ctx.set_source_rgb(1, 1, 1)
    draw_fn(ctx)


def draw_restart():
    S = 33
    surf, ctx = new_surface(S, S)
    glossy_square(ctx, S, rgb(134, 214, 96), rgb(70, 170, 52), rgb(36, 122, 34),
                  rgb(26, 90, 26))
    cx, cy, rad = 16.5, 16.5, 8.8
    gap_mid = math.radians(-62)          # the opening, at about one o'clock
    start = gap_mid + math.radians(34)
    end = gap_mid + math.radians(360 - 40)
    n = 8                                # dashes along the ring

    def ring(c):
        c.save()
        c.set_line_width(2.6)
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        span = (end - start) / n
        for i in range(n):
            a0 = start + i * span + span * 0.30
            a1 = start + (i + 1) * span - span * 0.30
            if i == n - 1:
                a1 = end
            c.new_sub_path()
            c.arc(cx, cy, rad, a0, a1)
        c.stroke()
        # arrow head at the end of the ring, pointing on clockwise
        ang = end
        tx, ty = cx + rad * math.cos(ang), cy + rad * math.sin(ang)
        dx, dy = -math.sin(ang), math.cos(ang)      # tangent, clockwise
        nx, ny = math.cos(ang), math.sin(ang)       # outward
        tip = (tx + dx * 5.0, ty + dy * 5.0)
        base1 = (tx - dx * 0.4 + nx * 4.3, ty - dy * 0.4 + ny * 4.3)
        base2 = (tx - dx * 0.4 - nx * 4.3, ty - dy * 0.4 - ny * 4.3)
        c.move_to(*tip)
        c.line_to(*base1)
        c.line_to(*base2)
        c.close_path()
        c.set_line_join(cairo.LINE_JOIN_ROUND)
        c.set_line_width(0.8)
        c.stroke_preserve()
        c.fill()
        c.restore()
    white_symbol(ctx, ring, 0.30)
    return surf


def draw_exit():
    S = 33
    surf, ctx = new_surface(S, S)
    glossy_square(ctx, S, rgb(255, 150, 92), rgb(240, 88, 40), rgb(196, 46, 18),
                  rgb(150, 34, 10))
    cx, cy, rad = 16.5, 16.8, 8.2
    gap = math.radians(38)

    def power(c):
        c.save()
        c.set_line_width(2.9)
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        c.new_sub_path()
        c.arc(cx, cy, rad, -math.pi / 2 + gap, 1.5 * math.pi - gap)
        c.stroke()
        c.move_to(cx, cy - rad - 1.2)
        c.line_to(cx, cy - 1.0)
        c.stroke()
        c.restore()
    white_symbol(ctx, power, 0.30)
    return surf


# --------------------------------------------------------------------------
# folder
# --------------------------------------------------------------------------

def draw_folder():
    W, H = 45, 35
    surf, ctx = new_surface(W, H)
    L, R, T, B = 3.0, 42.0, 3.5, 31.0

    def back_path(c):
        c.new_path()
        r = 2.0
        c.move_to(L, T + r)
        c.arc(L + r, T + r, r, math.pi, 1.5 * math.pi)
        c.line_to(L + 12.5, T)
        c.curve_to(L + 14.5, T, L + 15.0, T + 3.0, L + 17.5, T + 3.0)
        c.line_to(R - r, T + 3.0)
        c.arc(R - r, T + 3.0 + r, r, 1.5 * math.pi, 2 * math.pi)
        c.line_to(R, B - r)
        c.arc(R - r, B - r, r, 0, 0.5 * math.pi)
        c.line_to(L + r, B)
        c.arc(L + r, B - r, r, 0.5 * math.pi, math.pi)
        c.close_path()

    FT = 12.5

    def front_path(c):
        c.new_path()
        r = 2.0
        c.move_to(L + 2.2 + r, FT)
        c.line_to(R + 0.8 - r, FT)
        c.arc(R + 0.8 - r, FT + r, r, 1.5 * math.pi, 2 * math.pi)
        c.line_to(R, B - r)
        c.arc(R - r, B - r, r, 0, 0.5 * math.pi)
        c.line_to(L + r, B)
        c.arc(L + r, B - r, r, 0.5 * math.pi, math.pi)
        c.line_to(L + 1.4, FT + r)
        c.arc(L + 2.2 + r, FT + r, r, math.pi, 1.5 * math.pi)
        c.close_path()

    def shape(c):
        back_path(c)
        c.fill()
    soft_shadow(ctx, W, H, shape, 0, 1.6, 1, (0, 0, 0), 0.38)

    # back panel with the tab
    back_path(ctx)
    ctx.set_source(linear(0, T, 0, B, [(0.0, rgb(236, 178, 42)), (1.0, rgb(196, 130, 14))]))
    ctx.fill_preserve()
    ctx.set_source_rgba(*rgb(150, 96, 8), 0.9)
    ctx.set_line_width(1.0)
    ctx.stroke()

    # sheets of paper peeking out
    for dx, dy, shade in ((4.5, 4.5, 0.90), (6.0, 6.0, 1.0)):
        rounded_rect(ctx, L + dx, T + dy, R - L - 2 * dx, 14, 1.0)
        ctx.set_source_rgb(shade, shade, shade * 0.98)
        ctx.fill_preserve()
        ctx.set_source_rgba(0, 0, 0, 0.18)
        ctx.set_line_width(0.8)
        ctx.stroke()
    ctx.set_source_rgba(*rgb(170, 180, 195), 0.8)
    ctx.set_line_width(0.8)
    for k in range(2):
        ctx.move_to(L + 9.5, T + 6.7 + 2.0 * k)
        ctx.line_to(R - 9.5 - 8 * k, T + 6.7 + 2.0 * k)
    ctx.stroke()

    # front panel
    ctx.save()
    ctx.translate(0, 1.0)
    front_path(ctx)
    ctx.set_source_rgba(0, 0, 0, 0.12)
    ctx.fill()
    ctx.restore()
    front_path(ctx)
    ctx.set_source(linear(0, FT, 0, B, [
        (0.0, rgb(255, 226, 120)), (0.55, rgb(252, 200, 64)), (1.0, rgb(238, 170, 30))]))
    ctx.fill_preserve()
    ctx.set_source_rgba(*rgb(168, 110, 10), 0.95)
    ctx.set_line_width(1.0)
    ctx.stroke()
    # top lip highlight
    ctx.move_to(L + 3.8, FT + 1.2)
    ctx.line_to(R - 1.2, FT + 1.2)
    ctx.set_source_rgba(1, 1, 0.9, 0.75)
    ctx.set_line_width(1.0)
    ctx.stroke()
    return surf


# --------------------------------------------------------------------------
# round pictures: stop, plus
# --------------------------------------------------------------------------

def glossy_disc(ctx, size, cx, cy, rad, light, mid, dark, rim):
    def shape(c):
        c.arc(cx, cy, rad, 0, 2 * math.pi)
        c.fill()
    blur = 1 if size < 40 else 2
    soft_shadow(ctx, size, size, shape, 0, 1.0 + size / 48.0, blur, (0, 0, 0), 0.40)

    ctx.arc(cx, cy, rad, 0, 2 * math.pi)
    ctx.set_source(radial(cx - rad * 0.3, cy - rad * 0.45, rad * 0.1,
                          cx, cy, rad * 1.05, [
                              (0.0, light), (0.55, mid), (1.0, dark)]))
    ctx.fill()

    # gloss cap
    ctx.save()
    ctx.translate(cx, cy - rad * 0.42)
    ctx.scale(rad * 0.72, rad * 0.5)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source(linear(0, cy - rad * 0.95, 0, cy, [
        (0.0, (1, 1, 1, 0.55)), (1.0, (1, 1, 1, 0.0))]))
    ctx.fill()

    # rim
    ctx.arc(cx, cy, rad - 0.5, 0, 2 * math.pi)
    ctx.set_source_rgba(*rim, 0.85)
    ctx.set_line_width(1.0)
    ctx.stroke()
    ctx.arc(cx, cy, rad - 1.5, 0, 2 * math.pi)
    ctx.set_source(linear(0, cy - rad, 0, cy + rad, [
        (0.0, (1, 1, 1, 0.35)), (0.5, (1, 1, 1, 0.0)), (1.0, (1, 1, 1, 0.15))]))
    ctx.set_line_width(1.0)
    ctx.stroke()


def draw_stop():
    S = 32
    surf, ctx = new_surface(S, S)
    cx, cy, rad = 16.0, 15.0, 13.5
    glossy_disc(ctx, S, cx, cy, rad, rgb(255, 120, 104), rgb(220, 36, 30),
                rgb(160, 12, 12), rgb(120, 8, 8))
    q = 9.5

    def square(c):
        rounded_rect(c, cx - q / 2, cy - q / 2, q, q, 1.6)
        c.fill()
    white_symbol(ctx, square, 0.30)
    return surf


def draw_plus():
    S = 48
    surf, ctx = new_surface(S, S)
    cx, cy, rad = 24.0, 22.5, 20.5
    glossy_disc(ctx, S, cx, cy, rad, rgb(150, 226, 110), rgb(70, 176, 52),
                rgb(32, 118, 30), rgb(22, 84, 22))
    arm, thick = 11.5, 6.6

    def plus(c):
        rounded_rect(c, cx - arm, cy - thick / 2, 2 * arm, thick, 1.6)
        rounded_rect(c, cx - thick / 2, cy - arm, thick, 2 * arm, 1.6)
        c.set_fill_rule(cairo.FILL_RULE_WINDING)
        c.fill()
    white_symbol(ctx, plus, 0.30)
    return surf


# --------------------------------------------------------------------------
# tick
# --------------------------------------------------------------------------

def draw_tick():
    S = 64
    surf, ctx = new_surface(S, S)
    pts = [(12.0, 34.0), (26.0, 47.5), (53.0, 15.0)]

    def path(c):
        c.move_to(*pts[0])
        for p in pts[1:]:
            c.line_to(*p)

    def shape(c):
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        c.set_line_join(cairo.LINE_JOIN_ROUND)
        c.set_line_width(13.0)
        path(c)
        c.stroke()
    soft_shadow(ctx, S, S, shape, 0, 2.5, 2, (0, 0, 0), 0.35)

    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    # dark green edge
    path(ctx)
    ctx.set_line_width(13.0)
    ctx.set_source_rgb(*rgb(28, 100, 28))
    ctx.stroke()
    # body
    path(ctx)
    ctx.set_line_width(11.0)
    ctx.set_source(linear(0, 12, 0, 52, [
        (0.0, rgb(150, 228, 104)), (0.5, rgb(78, 186, 56)), (1.0, rgb(40, 138, 36))]))
    ctx.stroke()
    # highlight along the upper edge of the strokes
    ctx.save()
    ctx.translate(-0.9, -1.6)
    path(ctx)
    ctx.set_line_width(3.2)
    ctx.set_source(linear(0, 12, 0, 52, [
        (0.0, (1, 1, 1, 0.65)), (1.0, (1, 1, 1, 0.20))]))
    ctx.stroke()
    ctx.restore()
    return surf


# --------------------------------------------------------------------------
# application icon
# --------------------------------------------------------------------------

ICON_PITCH = 24.0


def icon_cube(size):
    """A cube whose vertical edges fall on whole pixels at this size."""
    shadow_room = 0 if size <= 16 else max(2, round(size * 0.07))
    best = None
    for fw in range(size, 0, -1):
        rw = max(1, int(round(fw * 0.56)))
        if fw + rw > size - 2 * max(1, round(size * 0.03)) + (size <= 16):
            continue
        s = math.hypot(fw, rw)
        cube = Cube(s, yaw=-math.degrees(math.atan2(rw, fw)), pitch=ICON_PITCH)
        if cube.height <= size - shadow_room - 0.6:
            best = (cube, fw, rw)
            break
    return best[0], shadow_room


def draw_icon(size):
    surf, ctx = new_surface(size, size)
    cube, shadow_room = icon_cube(size)
    ox = math.floor(size / 2.0 - cube.width / 2.0) - cube.minx
    oy = (size - shadow_room - cube.height) / 2.0 - cube.miny
    if size <= 16:
        oy = size - 0.3 - cube.maxy

    if size > 16:
        def shape(c):
            poly(c, cube.silhouette(), ox, oy)
            c.fill()
        soft_shadow(ctx, size, size, shape, 0, size * 0.035,
                    max(1, int(round(size / 40.0))), (0, 0, 0), 0.35)
    if size <= 16:
        draw_cube(ctx, cube, ox, oy, digit_scale=1.8, rim=1.2, rim_alpha=0.85)
    else:
        draw_cube(ctx, cube, ox, oy, digit_scale=1.62 if size <= 32 else 1.5)
    return surf


# --------------------------------------------------------------------------
# preview
# --------------------------------------------------------------------------

def checker(ctx, x, y, w, h, cell=6):
    ctx.save()
    ctx.rectangle(x, y, w, h)
    ctx.clip()
    for j in range(int(h // cell) + 1):
        for i in range(int(w // cell) + 1):
            g = 0.86 if (i + j) % 2 else 0.97
            ctx.set_source_rgb(g, g, g)
            ctx.rectangle(x + i * cell, y + j * cell, cell, cell)
            ctx.fill()
    ctx.restore()


def gtk_button(ctx, x, y, w, h, label, pic, pango_text):
    rounded_rect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, 3)
    ctx.set_source(linear(0, y, 0, y + h, [(0.0, rgb(250, 250, 249)),
                                           (1.0, rgb(222, 221, 218))]))
    ctx.fill_preserve()
    ctx.set_source_rgb(*rgb(150, 148, 144))
    ctx.set_line_width(1.0)
    ctx.stroke()
    tx = x + 10
    if pic is not None:
        ph = pic.get_height()
        ctx.set_source_surface(pic, x + 8, y + (h - ph) / 2.0)
        ctx.paint()
        tx = x + 14 + pic.get_width()
    if label:
        pango_text(ctx, label, tx, y + h / 2.0, 10, (0.1, 0.1, 0.1), center_y=True)


def write_preview(pics, path="/tmp/preview.png"):
    def pango_text(ctx, text, x, y, px, color, center_y=False, bold=False):
        """Text placed like a GTK label: (x, y) is the top-left corner of
        its line box (the cairo toy API follows the same font metrics)."""
        ctx.save()
        ctx.select_font_face("Liberation Sans", cairo.FONT_SLANT_NORMAL,
                             cairo.FONT_WEIGHT_BOLD if bold else
                             cairo.FONT_WEIGHT_NORMAL)
        ctx.set_font_size(px)
        fe = ctx.font_extents()
        line = fe[0] + fe[1]
        top = y - line / 2.0 if center_y else y
        ctx.set_source_rgb(*color)
        ctx.move_to(x, top + fe[0])
        ctx.show_text(text)
        ctx.restore()
        return line

    W, H = 1030, 560
    surf, ctx = new_surface(W, H)
    ctx.set_source_rgb(*rgb(60, 63, 68))
    ctx.paint()

    # the program window: 300 x 400, the background placed at (-45, -8)
    wx, wy = 20, 20
    ctx.save()
    ctx.translate(wx, wy)
    ctx.rectangle(0, 0, 300, 400)
    ctx.clip()
    ctx.set_source_surface(pics["background.png"], -45, -8)
    ctx.paint()
    lg = pango_text(ctx, "Зашифровать файл", 48, 96, 23, (0.12, 0.12, 0.12))
    buttons = [("Выбрать файл", pics["folder.png"], 140, 44),
               ("Добавить", pics["plus.png"], 192, 56),
               ("Стоп", pics["stop.png"], 256, 40),
               ("Готово", pics["tick.png"], 304, 36)]
    for label, pic, by, bh in buttons:
        if pic.get_height() > bh - 6:
            scaled = cairo.ImageSurface(cairo.FORMAT_ARGB32, bh - 8, bh - 8)
            sc = cairo.Context(scaled)
            k = (bh - 8) / float(pic.get_height())
            sc.scale(k, k)
            sc.set_source_surface(pic, 0, 0)
            sc.get_source().set_filter(cairo.FILTER_BEST)
            sc.paint()
            pic = scaled
        gtk_button(ctx, 64, by, 170, bh, label, pic, pango_text)
    ctx.set_source_surface(pics["restart.png"], 300 - 33 - 42, 400 - 33 - 8)
    ctx.paint()
    ctx.set_source_surface(pics["exit.png"], 300 - 33 - 6, 400 - 33 - 8)
    ctx.paint()
    ctx.restore()
    ctx.set_source_rgb(0.9, 0.9, 0.9)
    ctx.rectangle(wx - 0.5, wy - 0.5, 301, 401)
    ctx.set_line_width(1)
    ctx.stroke()

    # the full background at 1x
    bx = 340
    ctx.set_source_surface(pics["background.png"], bx, 20)
    ctx.paint()
    ctx.set_source_rgba(0, 0.7, 1, 0.9)
    ctx.rectangle(bx + 45 + 0.5, 20 + 8 + 0.5, 300, 400)
    ctx.set_line_width(1)
    ctx.stroke()

    # small pictures at 2x on a checkerboard
    x, y = 20, 440
    for name in ("restart.png", "exit.png", "folder.png", "stop.png",
                 "plus.png", "tick.png"):
        pic = pics[name]
        w, h = pic.get_width() * 2, pic.get_height() * 2
        checker(ctx, x, y, w, h)
        ctx.save()
        ctx.translate(x, y)
        ctx.scale(2, 2)
        ctx.set_source_surface(pic, 0, 0)
        ctx.get_source().set_filter(cairo.FILTER_NEAREST)
        ctx.paint()
        ctx.restore()
        x += w + 12

    # icons at 1x on light and dark ground
    x = 744
    y = 20
    for ground in ((0.96, 0.96, 0.96), (0.2, 0.2, 0.22)):
        yy = y
        for s in (16, 32, 48, 64, 128):
            pic = pics["icon-%d.png" % s]
            ctx.set_source_rgb(*ground)
            ctx.rectangle(x, yy, s, s)
            ctx.fill()
            ctx.set_source_surface(pic, x, yy)
            ctx.paint()
            yy += s + 8
        x += 136
    surf.write_to_png(path)

    # the icon sizes, enlarged so each pixel shows
    big, bctx = new_surface(16 * 8 + 32 * 4 + 48 * 2 + 256 + 60, 276)
    bctx.set_source_rgb(0.3, 0.3, 0.32)
    bctx.paint()
    x = 10
    for s, k in ((16, 8), (32, 4), (48, 2), (256, 1)):
        checker(bctx, x, 10, s * k, s * k, 8)
        bctx.save()
        bctx.translate(x, 10)
        bctx.scale(k, k)
        bctx.set_source_surface(pics["icon-%d.png" % s], 0, 0)
        bctx.get_source().set_filter(cairo.FILTER_NEAREST)
        bctx.paint()
        bctx.restore()
        x += s * k + 12
    big.write_to_png("/tmp/preview-icons.png")
    return path


# --------------------------------------------------------------------------

def main(argv):
    pics = {
        "background.png": draw_background(),
        "restart.png": draw_restart(),
        "exit.png": draw_exit(),
        "folder.png": draw_folder(),
        "stop.png": draw_stop(),
        "plus.png": draw_plus(),
        "tick.png": draw_tick(),
    }
    for s in (16, 32, 48, 64, 128, 256):
        pics["icon-%d.png" % s] = draw_icon(s)
    for name in sorted(pics):
        print(save(pics[name], name))
    if "--preview" in argv:
        print(write_preview(pics))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
