#!/usr/bin/env python3
"""Renders the three front-panel images of KOV-HULM into assets/.

    assets/kov_hulm_fascia.png    3000 x 1740, opaque: the metal plate with its wells
    assets/kov_hulm_knob.png       768 x  768, the HULM / MIX knob cap
    assets/kov_hulm_selector.png  1536 x  512, the CORE lever knob in its three positions

Regenerate with one command from the repository root:

    ./scripts/make-artwork                   # writes the three PNGs into assets/
    ./scripts/make-artwork --preview DIR     # also writes inspection previews into DIR

The wrapper installs Debian's python3-numpy and python3-pil if they are missing. The
output is deterministic: all noise comes from fixed seeds. The build never runs this
program; the PNGs are committed and compiled in as binary data.

How the images are made: every surface is described by a height field, an albedo and a
gloss value, built from smooth analytic profiles (distances to circles, lines and
rounded rectangles) on a supersampled grid, then lit by one directional light with a
diffuse and a Blinn specular term and box-filtered down to the output size. The editor
draws the images scaled down with a plain bilinear filter (the fascia to a third and
less, the knob to a third to a fifth), so every ring, groove and the brushed grain are
kept broader and softer than one source pixel would allow; nothing regular is finer
than what survives that sampling without moire.

Geometry is in the editor's 1000 x 580 design units (3 fascia pixels per unit); the knob
and selector geometry is in fractions of the image side. The images carry no text, no
scale and no mark: everything legible is drawn over them by the editor.
"""

import argparse
import math
import os
import sys

import numpy as np
from PIL import Image

# ---------------------------------------------------------------------------
# Small numeric helpers


def smoothstep(e0, e1, x):
    """Hermite step from 0 at e0 to 1 at e1 (e0 > e1 gives the falling step)."""
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def gaussian_kernel(sigma):
    radius = max(1, int(math.ceil(3.0 * sigma)))
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    k = np.exp(-0.5 * (x / sigma) ** 2)
    return k / k.sum()


def blur1d(a, sigma, axis):
    """Gaussian blur along one axis (edges extended)."""
    if sigma <= 0:
        return a
    k = gaussian_kernel(sigma)
    r = len(k) // 2
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r, r)
    p = np.pad(a, pad, mode="edge")
    out = np.zeros_like(a)
    n = a.shape[axis]
    for i, w in enumerate(k):
        sl = [slice(None)] * a.ndim
        sl[axis] = slice(i, i + n)
        out += w * p[tuple(sl)]
    return out


def box_blur_long(a, length, axis, passes=3):
    """Repeated box blur with cumulative sums: a cheap wide Gaussian along one axis."""
    length = max(1, int(length))
    for _ in range(passes):
        r = length // 2
        pad = [(0, 0)] * a.ndim
        pad[axis] = (r + 1, r)
        p = np.pad(a, pad, mode="reflect")
        c = np.cumsum(p, axis=axis)
        n = a.shape[axis]
        hi = [slice(None)] * a.ndim
        lo = [slice(None)] * a.ndim
        hi[axis] = slice(2 * r + 1, 2 * r + 1 + n)
        lo[axis] = slice(0, n)
        a = (c[tuple(hi)] - c[tuple(lo)]) / float(2 * r + 1)
    return a


def downsample(img, f):
    """Box filter by an integer factor over the first two axes."""
    if f == 1:
        return img
    h, w = img.shape[0] // f, img.shape[1] // f
    return img[: h * f, : w * f].reshape(h, f, w, f, *img.shape[2:]).mean(axis=(1, 3))


def rgb(hexcode):
    return np.array([int(hexcode[i : i + 2], 16) / 255.0 for i in (0, 2, 4)])


def radial_table(segments, heights, r_max, smooth, step=0.005):
    """Builds smoothed radial lookup tables.

    segments: list of (r_start, albedo rgb, gloss) regions, the last one running to r_max;
    heights:  list of (r, h) knots, linearly interpolated and held beyond the ends;
    smooth:   Gaussian sigma in the same units as r, rounding every edge of the profile.
    Returns (r, albedo[n,3], gloss[n], height[n]).
    """
    r = np.arange(0.0, r_max + step, step)
    alb = np.zeros((len(r), 3))
    gloss = np.zeros(len(r))
    for i, (r0, col, g) in enumerate(segments):
        r1 = segments[i + 1][0] if i + 1 < len(segments) else r_max + 1.0
        m = (r >= r0) & (r < r1)
        alb[m] = col
        gloss[m] = g
    hk = np.array(heights, dtype=np.float64)
    h = np.interp(r, hk[:, 0], hk[:, 1])
    sig = smooth / step
    alb = np.stack([blur1d(alb[:, c], sig, 0) for c in range(3)], axis=1)
    gloss = blur1d(gloss, sig, 0)
    h = blur1d(h, sig, 0)
    return r, alb, gloss, h


def lookup(table_r, values, r):
    """np.interp for a table of scalars or of RGB rows."""
    if values.ndim == 1:
        return np.interp(r, table_r, values)
    return np.stack([np.interp(r, table_r, values[:, c]) for c in range(values.shape[1])], axis=-1)


def rounded_rect_sd(x, y, x0, y0, x1, y1, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - radius, (y1 - y0) * 0.5 - radius
    qx = np.abs(x - cx) - hx
    qy = np.abs(y - cy) - hy
    outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
    inside = np.minimum(np.maximum(qx, qy), 0.0)
    return outside + inside - radius


class Light:
    """One directional light (x right, y down, z towards the viewer) with Blinn highlights."""

    def __init__(self, direction, colour, ambient, diffuse, shininess):
        d = np.array(direction, dtype=np.float64)
        self.l = d / np.linalg.norm(d)
        hv = self.l + np.array([0.0, 0.0, 1.0])
        self.h = hv / np.linalg.norm(hv)
        self.colour = np.array(colour, dtype=np.float64)
        self.ambient = ambient
        self.diffuse = diffuse
        self.shininess = shininess

    def shade(self, height, px_per_unit, albedo, gloss):
        """Lights a height field (heights in the same units as the grid spacing)."""
        gy, gx = np.gradient(height, 1.0 / px_per_unit)
        inv = 1.0 / np.sqrt(gx * gx + gy * gy + 1.0)
        nx, ny, nz = -gx * inv, -gy * inv, inv
        ndl = nx * self.l[0] + ny * self.l[1] + nz * self.l[2]
        # Diffuse relative to a flat face, so the flat parts keep their albedo.
        diff = np.maximum(ndl, 0.0) / self.l[2]
        ndh = np.maximum(nx * self.h[0] + ny * self.h[1] + nz * self.h[2], 0.0)
        flat_highlight = self.h[2] ** self.shininess
        highlight = np.maximum(ndh ** self.shininess - flat_highlight, 0.0)
        lit = albedo * (self.ambient + self.diffuse * diff)[..., None]
        lit += (gloss * highlight)[..., None] * self.colour
        return lit, diff


# ---------------------------------------------------------------------------
# Palette of the metal (sRGB, 0..1)

PLATE = rgb("3a4441")  # dark grey-green face
FLOOR = rgb("1a201f")  # well floors
GROOVE = rgb("0a0d0d")
BRONZE = rgb("a98357")
BRONZE_DARK = rgb("6e5438")
STEEL = rgb("c9ccc8")
STRIP = rgb("1b2221")

# ---------------------------------------------------------------------------
# Fascia

FASCIA_W, FASCIA_H = 1000, 580  # design units
FASCIA_SCALE = 3  # output pixels per design unit
FASCIA_SS = 2  # supersampling


def plate_illumination(x, y):
    """Colour of the light falling on the plate: warm at the top right, cooler at the top
    left, falling off towards the bottom and most at the lower left."""
    u = x / FASCIA_W
    v = y / FASCIA_H
    top_left = np.array([0.92, 1.00, 1.04])
    top_right = np.array([1.50, 1.27, 1.20])
    bottom_left = np.array([0.50, 0.56, 0.57])
    bottom_right = np.array([0.74, 0.76, 0.74])
    uu = smoothstep(0.0, 1.0, u)[..., None]
    vv = (v ** 0.85)[..., None]
    top = top_left * (1 - uu) + top_right * uu
    bottom = bottom_left * (1 - uu) + bottom_right * uu
    ill = top * (1 - vv) + bottom * vv
    # A broad glow from a light beyond the top right corner.
    d = np.hypot((x - 1040.0) / 700.0, (y + 80.0) / 520.0)
    ill *= (1.0 + 0.12 * np.exp(-d * d))[..., None]
    # Darkest right along the bottom edge.
    ill *= (1.0 - 0.22 * smoothstep(500.0, 580.0, y))[..., None]
    return ill


def brushed_grain(h, w, px_per_unit, seed):
    """Horizontal brushed grain: long streaks, soft across so they survive a 3:1 bilinear
    downscale. Returns a field with zero mean and roughly unit deviation."""
    rng = np.random.default_rng(seed)
    grain = np.zeros((h, w), dtype=np.float64)
    # (streak length in units, softness across in units, weight)
    layers = [(60.0, 0.6, 1.0), (160.0, 0.8, 0.55), (420.0, 4.0, 0.18)]
    for length, across, weight in layers:
        n = rng.standard_normal((h, w)).astype(np.float64)
        n = box_blur_long(n, length * px_per_unit / 2.2, axis=1)
        n = blur1d(n, across * px_per_unit, axis=0)
        n /= n.std() + 1e-12
        grain += weight * n
    # Sparse longer scratches, a little brighter than the grain.
    scratches = np.zeros((h, w), dtype=np.float64)
    count = int(h * w / (px_per_unit ** 2) / 1400)
    ys = rng.integers(0, h, count)
    xs = rng.integers(0, w, count)
    lengths = (rng.random(count) * 70.0 + 15.0) * px_per_unit
    amps = rng.random(count) * 1.6 + 0.4
    for yy, xx, ln, am in zip(ys, xs, lengths, amps):
        x0, x1 = int(max(0, xx - ln / 2)), int(min(w, xx + ln / 2))
        if x1 > x0:
            t = np.linspace(0.0, math.pi, x1 - x0)
            scratches[yy, x0:x1] += am * np.sin(t)
    scratches = blur1d(scratches, 0.6 * px_per_unit, axis=0)
    scratches = box_blur_long(scratches, 2.0 * px_per_unit, axis=1, passes=1)
    scratches *= 0.45 / (scratches.std() + 1e-12)
    grain += scratches
    grain -= grain.mean()
    grain /= grain.std() + 1e-12
    return grain


WELLS = [
    # centre, floor edge, ring start, ring end, groove end, rim
    ((195.0, 303.0), 63.0, 63.5, 65.0, 67.5, 68.5),
    ((490.0, 303.0), 109.5, 110.0, 111.5, 114.5, 115.0),
    ((785.0, 303.0), 65.0, 65.5, 67.0, 70.0, 70.5),
]

SCREWS = [(23.0, 23.0), (977.0, 23.0), (23.0, 557.0), (977.0, 557.0)]
SCREW_RADIUS = 5.0

FASCIA_LIGHT_DIR = (0.55, -0.72, 0.70)  # from the top right


def well_tables(floor, ring0, ring1, groove, rim):
    depth = -3.0
    segments = [
        (0.0, FLOOR, 0.15),
        (floor, GROOVE * 1.4, 0.1),  # seam between the floor and the ring
        (ring0, BRONZE * 1.2, 1.0),
        (ring1, GROOVE, 0.05),
        (groove, PLATE * 0.55, 0.5),  # the wall up to the rim
        (rim - 0.15, PLATE * 1.25, 1.0),  # polished edge of the rim
        (rim + 0.55, PLATE, 0.35),
    ]
    heights = [
        (0.0, depth),
        (floor, depth),
        (floor + 0.25, depth - 0.4),
        (ring0, depth + 0.6),
        (ring1, depth + 0.6),
        (ring1 + 0.5, depth - 0.8),
        (groove, depth - 0.8),
        (rim - 0.2, -0.15),
        (rim + 0.5, 0.0),
    ]
    return radial_table(segments, heights, rim + 6.0, smooth=0.28)


def render_fascia(seed=1):
    s = FASCIA_SCALE * FASCIA_SS  # pixels per design unit on the working grid
    h, w = FASCIA_H * s, FASCIA_W * s
    ys = (np.arange(h, dtype=np.float64) + 0.5) / s
    xs = (np.arange(w, dtype=np.float64) + 0.5) / s
    x, y = np.meshgrid(xs, ys)

    height = np.zeros((h, w))
    albedo = np.empty((h, w, 3))
    albedo[:] = PLATE
    gloss = np.full((h, w), 0.35)
    shadow = np.ones((h, w))  # multiplies the final colour (cast shadows, occlusion)
    grain_amount = np.full((h, w), 0.04)  # brushed grain depth, per surface

    # Lower strip: a recessed band with rounded corners.
    sd = rounded_rect_sd(x, y, 48.0, 480.0, 952.0, 541.0, 2.5)
    inside = smoothstep(0.25, -0.25, sd)
    height += -1.6 * smoothstep(0.6, -0.9, sd)
    albedo = albedo * (1 - inside[..., None]) + STRIP * inside[..., None]
    gloss = gloss * (1 - inside) + 0.2 * inside
    grain_amount = grain_amount * (1 - inside) + 0.035 * inside
    # The top wall shades the band just below it.
    shadow *= 1.0 - 0.45 * inside * np.exp(-np.maximum(y - 480.0, 0.0) / 2.2)

    # Wells.
    for (cx, cy), floor, ring0, ring1, groove, rim in WELLS:
        box = (np.abs(x - cx) < rim + 6.0) & (np.abs(y - cy) < rim + 6.0)
        r = np.hypot(x[box] - cx, y[box] - cy)
        tr, ta, tg, th = well_tables(floor, ring0, ring1, groove, rim)
        a_in = smoothstep(rim + 1.2, rim - 0.2, r)  # 1 inside the well's profile
        height[box] = height[box] * (1 - a_in) + lookup(tr, th, r) * a_in
        albedo[box] = albedo[box] * (1 - a_in[:, None]) + lookup(tr, ta, r) * a_in[:, None]
        gloss[box] = gloss[box] * (1 - a_in) + lookup(tr, tg, r) * a_in
        ring_mask = smoothstep(ring0 - 0.4, ring0 + 0.1, r) * smoothstep(ring1 + 0.4, ring1 - 0.1, r)
        grain_amount[box] = grain_amount[box] * (1 - a_in) + (0.012 + 0.03 * ring_mask) * a_in
        # The rim shades the inside of the well on the side of the light.
        ld = np.array(FASCIA_LIGHT_DIR[:2])
        ld /= np.linalg.norm(ld)
        qx = x[box] - cx + ld[0] * 3.2
        qy = y[box] - cy + ld[1] * 3.2
        blocked = smoothstep(groove - 1.2, groove + 1.4, np.hypot(qx, qy)) * smoothstep(groove + 0.2, groove - 0.6, r)
        # Soft occlusion near the wall all round.
        occl = np.exp(-np.maximum(groove - r, 0.0) / 5.0) * smoothstep(groove + 0.2, groove - 0.6, r)
        shadow[box] *= (1.0 - 0.5 * blocked) * (1.0 - 0.18 * occl)

    # Header rule: an inlaid bronze line with a dark shadow line below.
    ends = smoothstep(47.4, 48.6, x) * smoothstep(952.6, 951.4, x)
    rule = smoothstep(113.7, 114.2, y) * smoothstep(115.3, 114.8, y) * ends
    shade_line = smoothstep(115.1, 115.6, y) * smoothstep(116.9, 116.2, y) * ends
    albedo = albedo * (1 - rule[..., None]) + (BRONZE * 1.05) * rule[..., None]
    gloss = gloss * (1 - rule) + 0.8 * rule
    albedo *= (1.0 - 0.62 * shade_line)[..., None]
    height += 0.25 * rule

    # Screws: socket-head caps in a counterbore, each socket turned its own way.
    rng = np.random.default_rng(seed + 100)
    screw_turns = rng.random(len(SCREWS)) * math.pi / 3.0
    screw_heads = np.zeros((h, w))
    for (cx, cy), turn in zip(SCREWS, screw_turns):
        box = (np.abs(x - cx) < 9.0) & (np.abs(y - cy) < 9.0)
        bx, by = x[box] - cx, y[box] - cy
        r = np.hypot(bx, by)
        segments = [
            (0.0, STEEL, 1.0),
            (SCREW_RADIUS - 0.6, STEEL * 0.8, 1.0),
            (SCREW_RADIUS, GROOVE, 0.1),
            (SCREW_RADIUS + 0.9, PLATE * 0.7, 0.6),
            (SCREW_RADIUS + 1.5, PLATE, 0.35),
        ]
        heights = [
            (0.0, 1.6),
            (SCREW_RADIUS * 0.55, 1.45),
            (SCREW_RADIUS - 0.5, 0.8),
            (SCREW_RADIUS + 0.05, -1.0),
            (SCREW_RADIUS + 0.8, -1.0),
            (SCREW_RADIUS + 1.4, 0.0),
        ]
        tr, ta, tg, th = radial_table(segments, heights, SCREW_RADIUS + 8.0, smooth=0.22)
        a_in = smoothstep(SCREW_RADIUS + 2.0, SCREW_RADIUS + 1.3, r)
        sh = lookup(tr, th, r)
        sa = lookup(tr, ta, r)
        sg = lookup(tr, tg, r)
        # Hexagonal socket, across flats 3.8 units.
        ang = np.arctan2(by, bx) - turn
        sector = (ang + math.pi / 6.0) % (math.pi / 3.0) - math.pi / 6.0
        hexd = r * np.cos(sector)  # distance to the nearest flat's line
        apothem = 1.9
        sock = smoothstep(apothem + 0.18, apothem - 0.18, hexd)
        sh = sh * (1 - sock) + (sh - 1.2) * sock
        sa = sa * (1 - sock[:, None]) + (GROOVE * 0.8) * sock[:, None]
        sg = sg * (1 - sock) + 0.05 * sock
        height[box] = height[box] * (1 - a_in) + sh * a_in
        albedo[box] = albedo[box] * (1 - a_in[:, None]) + sa * a_in[:, None]
        gloss[box] = gloss[box] * (1 - a_in) + sg * a_in
        head = smoothstep(SCREW_RADIUS + 0.2, SCREW_RADIUS - 0.3, r)
        grain_amount[box] = grain_amount[box] * (1 - head) + 0.0 * head
        screw_heads[box] = np.maximum(screw_heads[box], head)
        # Socket walls: the far wall catches the light, the near one is in shadow.
        lit_wall = sock * smoothstep(apothem - 0.7, apothem - 0.1, hexd)
        side = -(bx * FASCIA_LIGHT_DIR[0] + by * FASCIA_LIGHT_DIR[1]) / np.maximum(r, 1e-6)
        shadow[box] *= 1.0 + 1.8 * lit_wall * np.clip(side, 0.0, 1.0)

    # Border: a thin light outer line, then a dark bevel into the face.
    e = np.minimum(np.minimum(x, FASCIA_W - x), np.minimum(y, FASCIA_H - y))
    bevel = 1.0 - smoothstep(0.9, 6.5, e)
    height += -1.2 * bevel ** 2

    light = Light(FASCIA_LIGHT_DIR, colour=(1.0, 0.93, 0.82), ambient=0.42, diffuse=0.58, shininess=28.0)
    lit, _ = light.shade(height, s, albedo, gloss)

    illum = plate_illumination(x, y)
    # Polished screw heads stay bright even where the plate's light falls off.
    illum = illum * (1 - screw_heads[..., None]) + (0.45 * illum + 0.6) * screw_heads[..., None]
    grain = brushed_grain(h, w, s, seed)
    lit = lit * illum * (1.0 + grain_amount * grain)[..., None]
    lit *= shadow[..., None]

    # The bevel darkens, the outer line is light; the line is brighter where it faces the light.
    lit *= (1.0 - 0.55 * bevel ** 1.3)[..., None]
    facing = np.where(y < FASCIA_H - y, 1.0, 0.6) * np.where(x > FASCIA_W - x, 1.0, 0.8)
    edge_line = np.exp(-0.5 * ((e - 0.45) / 0.3) ** 2) * facing
    lit = lit * (1 - 0.8 * edge_line[..., None]) + rgb("a9ada6") * (0.8 * edge_line)[..., None]

    # A light highlight along the top edge of the lower strip.
    hl = np.exp(-0.5 * ((y - 479.7) / 0.38) ** 2) * smoothstep(49.0, 60.0, x) * smoothstep(951.0, 940.0, x)
    lit = lit + rgb("8d9390") * (0.85 * hl)[..., None]
    del x, y, height, albedo, gloss, shadow, grain, illum, screw_heads

    lit = downsample(lit, FASCIA_SS)
    return np.clip(lit, 0.0, 1.0)


# ---------------------------------------------------------------------------
# Knob cap

KNOB_SIDE = 768
KNOB_SS = 3
KNOB_LIGHT_DIR = (0.18, -0.80, 0.70)  # from above, a touch to the right


def coordinates(side, ss):
    """Pixel centres as fractions of the side, centred on the image centre."""
    n = side * ss
    c = (np.arange(n, dtype=np.float64) + 0.5) / n - 0.5
    x, y = np.meshgrid(c, c)
    return x, y


def to_rgba(colour, alpha, ss):
    """Downsamples premultiplied colour and alpha, then unpremultiplies."""
    pm = np.concatenate([colour * alpha[..., None], alpha[..., None]], axis=-1)
    pm = downsample(pm, ss)
    a = pm[..., 3]
    col = np.where(a[..., None] > 1e-6, pm[..., :3] / np.maximum(a[..., None], 1e-6), 0.0)
    return np.concatenate([np.clip(col, 0.0, 1.0), a[..., None]], axis=-1)


def render_knob(seed=2):
    side, ss = KNOB_SIDE, KNOB_SS
    x, y = coordinates(side, ss)
    r = np.hypot(x, y)
    px = side * ss  # grid pixels per unit of "side"

    face = rgb("202625")
    ring = rgb("3c4442")
    segments = [
        (0.0, face, 0.35),
        (0.3365, GROOVE, 0.05),  # narrow groove at 0.341
        (0.3455, ring, 0.9),  # slightly raised ring
        (0.372, GROOVE * 1.6, 0.1),  # dark step
        (0.3935, BRONZE_DARK, 0.5),
        (0.396, BRONZE, 1.0),  # bronze band
        (0.405, BRONZE_DARK, 0.4),
        (0.4075, rgb("161a1a"), 0.5),  # dark rim
    ]
    heights = [
        (0.0, 0.060),
        (0.334, 0.060),
        (0.341, 0.052),
        (0.348, 0.062),
        (0.358, 0.066),
        (0.370, 0.062),
        (0.376, 0.050),
        (0.390, 0.050),
        (0.396, 0.053),
        (0.405, 0.053),
        (0.409, 0.050),
        (0.414, 0.044),
        (0.4195, 0.030),
    ]
    tr, ta, tg, th = radial_table(segments, heights, 0.45, smooth=0.0016, step=0.0002)
    height = lookup(tr, th, r)
    albedo = lookup(tr, ta, r)
    gloss = lookup(tr, tg, r)

    # Spun finish on the face: the concentric turning lines reflect the light from above
    # as a broad, faint bow-tie sheen through the centre, top and bottom. It is smooth
    # everywhere, so it survives the 3:1 to 5:1 downscales without rings or moire.
    on_face = smoothstep(0.334, 0.328, r)
    ang = np.arctan2(x, -y) - 0.2  # clockwise from 12 o'clock, turned towards the light
    bow = np.abs(np.cos(ang)) ** 6
    sheen = (0.22 * bow - 0.05) * smoothstep(0.02, 0.22, r) * on_face
    albedo *= (1.0 + sheen)[..., None]

    light = Light(KNOB_LIGHT_DIR, colour=(1.0, 0.96, 0.9), ambient=0.45, diffuse=0.55, shininess=24.0)
    lit, _ = light.shade(height, px, albedo, gloss)
    # Light falls off from the top of the cap to the bottom.
    lit *= (1.08 - 0.22 * (y + 0.42) / 0.84)[..., None]

    radius = 0.419
    aa = 1.0 / side  # one output pixel
    alpha = np.clip((radius - r) / aa + 0.5, 0.0, 1.0)
    return to_rgba(np.clip(lit, 0.0, 1.0), alpha, ss)


# ---------------------------------------------------------------------------
# Selector

SELECTOR_SIDE = 512
SELECTOR_SS = 3
SELECTOR_ANGLES = (-60.0, 0.0, 60.0)  # index mark direction, clockwise from 12 o'clock


def render_selector_frame(angle_deg):
    side, ss = SELECTOR_SIDE, SELECTOR_SS
    x, y = coordinates(side, ss)
    r = np.hypot(x, y)
    px = side * ss

    black = rgb("121414")
    silver = rgb("c4c8c6")
    segments = [
        (0.0, black, 0.7),
        (0.329, silver * 0.7, 1.0),
        (0.331, silver, 1.0),  # thin silver ring 0.33 .. 0.345
        (0.344, silver * 0.7, 1.0),
        (0.346, black, 0.8),
    ]
    heights = [
        (0.0, 0.060),
        (0.325, 0.060),
        (0.331, 0.063),
        (0.344, 0.063),
        (0.350, 0.060),
        (0.356, 0.058),
        (0.364, 0.050),
        (0.3705, 0.036),
    ]
    tr, ta, tg, th = radial_table(segments, heights, 0.45, smooth=0.0018, step=0.0002)
    height = lookup(tr, th, r)
    albedo = lookup(tr, ta, r)
    gloss = lookup(tr, tg, r)

    # The lever: u along the index direction, v across it.
    a = math.radians(angle_deg)
    dx, dy = math.sin(a), -math.cos(a)
    u = x * dx + y * dy
    v = -x * dy + y * dx
    half_len, half_wid = 0.24, 0.07
    sd = rounded_rect_sd(u, v, -half_len, -half_wid, half_len, half_wid, 0.06)
    lever_top = 0.060 + 0.050
    inside = smoothstep(0.003, -0.003, sd)
    crown = 0.02 * (1.0 - np.clip(v / half_wid, -1.0, 1.0) ** 2)
    lever_h = 0.060 + (lever_top - 0.060 + crown) * smoothstep(0.002, -0.018, sd)
    height = np.maximum(height, lever_h * inside + height * (1 - inside))
    albedo = albedo * (1 - inside[..., None]) + rgb("222626") * inside[..., None]
    gloss = gloss * (1 - inside) + 0.75 * inside

    # The white index mark, sunk flush into the lever's top.
    mark_c, mark_half_len, mark_half_wid = 0.174, 0.045, 0.0125
    md = rounded_rect_sd(u, v, mark_c - mark_half_len, -mark_half_wid, mark_c + mark_half_len, mark_half_wid, mark_half_wid)
    mark = smoothstep(0.0015, -0.0015, md)
    albedo = albedo * (1 - mark[..., None]) + rgb("f2f1ea") * mark[..., None]
    gloss = gloss * (1 - mark) + 0.3 * mark

    # The lever's shadow on the knob (light from above: it falls below the lever).
    ld = np.array(KNOB_LIGHT_DIR[:2])
    ld /= np.linalg.norm(ld)
    off = 0.028
    su = (x + ld[0] * off) * dx + (y + ld[1] * off) * dy
    sv = -(x + ld[0] * off) * dy + (y + ld[1] * off) * dx
    ssd = rounded_rect_sd(su, sv, -half_len, -half_wid, half_len, half_wid, 0.06)
    lever_shadow = smoothstep(0.016, -0.012, ssd) * (1 - inside)

    light = Light(KNOB_LIGHT_DIR, colour=(1.0, 0.97, 0.92), ambient=0.5, diffuse=0.5, shininess=30.0)
    lit, _ = light.shade(height, px, albedo, gloss)
    # A broad satin sheen on the lever's crowned top, on top of the sharp highlight.
    satin = Light(KNOB_LIGHT_DIR, colour=(1.0, 0.97, 0.92), ambient=0.0, diffuse=0.0, shininess=5.0)
    sheen, _ = satin.shade(height, px, np.zeros_like(albedo), 0.22 * inside * (1 - mark))
    lit += sheen
    lit *= (1.0 - 0.6 * lever_shadow)[..., None]
    # A soft gloss highlight towards the top of the black body.
    glow = np.exp(-(((x - 0.04) / 0.16) ** 2 + ((y + 0.2) / 0.09) ** 2))
    lit += (0.05 * glow * (1 - inside) * smoothstep(0.33, 0.32, r))[..., None]
    lit *= (1.06 - 0.16 * (y + 0.37) / 0.74)[..., None]

    radius = 0.371
    aa = 1.0 / side
    alpha = np.clip((radius - r) / aa + 0.5, 0.0, 1.0)
    return to_rgba(np.clip(lit, 0.0, 1.0), alpha, ss)


def render_selector():
    return np.concatenate([render_selector_frame(a) for a in SELECTOR_ANGLES], axis=1)


# ---------------------------------------------------------------------------
# Output and previews


def to_u8(img):
    return np.clip(np.round(img * 255.0), 0, 255).astype(np.uint8)


def save_png(path, rgba):
    data = to_u8(rgba)
    if data.shape[2] == 3:
        data = np.concatenate([data, np.full(data.shape[:2] + (1,), 255, np.uint8)], axis=2)
    Image.fromarray(data, "RGBA").save(path, format="PNG", optimize=True)


def bilinear_resize(img, out_w, out_h, src=None):
    """Plain bilinear sampling (4 taps per output pixel, no prefilter), the way the
    editor's software renderer scales images. src = (x, y, w, h) of the source area."""
    sx0, sy0, sw, sh = src if src else (0, 0, img.shape[1], img.shape[0])
    fx = (np.arange(out_w) + 0.5) * sw / out_w - 0.5 + sx0
    fy = (np.arange(out_h) + 0.5) * sh / out_h - 0.5 + sy0
    x0 = np.clip(np.floor(fx).astype(int), sx0, sx0 + sw - 1)
    y0 = np.clip(np.floor(fy).astype(int), sy0, sy0 + sh - 1)
    x1 = np.clip(x0 + 1, sx0, sx0 + sw - 1)
    y1 = np.clip(y0 + 1, sy0, sy0 + sh - 1)
    wx = np.clip(fx - np.floor(fx), 0, 1)[None, :, None]
    wy = np.clip(fy - np.floor(fy), 0, 1)[:, None, None]
    a = img[y0][:, x0]
    b = img[y0][:, x1]
    c = img[y1][:, x0]
    d = img[y1][:, x1]
    return (a * (1 - wx) + b * wx) * (1 - wy) + (c * (1 - wx) + d * wx) * wy


def premultiply(rgba):
    out = rgba.copy()
    out[..., :3] *= rgba[..., 3:4]
    return out


def composite(dst, src_pm, x, y):
    h, w = src_pm.shape[:2]
    region = dst[y : y + h, x : x + w]
    region[..., :3] = src_pm[..., :3] + region[..., :3] * (1 - src_pm[..., 3:4])


def write_previews(outdir, fascia, knob, selector, scale=1.0):
    """Composes the panel as the editor draws it at width 1000 * scale, with the knobs in
    their squares and the tick scales and drive arc drawn in, for checking the fit."""
    from PIL import ImageDraw

    os.makedirs(outdir, exist_ok=True)
    W, H = int(round(1000 * scale)), int(round(580 * scale))
    panel = bilinear_resize(fascia, W, H)
    knob_pm = premultiply(knob)
    sel_pm = premultiply(selector)
    for i, (sx, sy, size) in enumerate([(363, 176, 254), (707, 225, 156)]):
        n = int(size * scale)
        composite(panel, bilinear_resize(knob_pm, n, n), int(sx * scale), int(sy * scale))
    frame = 1
    n = int(156 * scale)
    composite(panel, bilinear_resize(sel_pm, n, n, src=(512 * frame, 0, 512, 512)), int(117 * scale), int(225 * scale))
    img = Image.fromarray(to_u8(panel), "RGB")
    img.save(os.path.join(outdir, "panel_%d.png" % W))

    # The same with the painted overlays the editor adds, to check the clearances.
    draw = ImageDraw.Draw(img, "RGBA")
    muted = (0x9F, 0xA9, 0xA3, 230)
    amber = (0xD7, 0xA7, 0x75, 153)

    def ticks(cx, cy, rad, count, start, end):
        for i in range(count):
            ang = i * (end - start) / (count - 1) + start
            major = count <= 5 or i % 5 == 0
            ln = 8 if major else 4
            sa, ca = math.sin(ang), math.cos(ang)
            p0 = ((cx + rad * sa) * scale, (cy - rad * ca) * scale)
            p1 = ((cx + (rad + ln) * sa) * scale, (cy - (rad + ln) * ca) * scale)
            draw.line([p0, p1], fill=muted, width=max(1, int(round(1.3 * scale))))

    ticks(195, 303, 73, 3, -math.pi / 3, math.pi / 3)
    ticks(490, 303, 128, 21, 1.25 * math.pi, 2.75 * math.pi)
    ticks(785, 303, 80, 11, 1.25 * math.pi, 2.75 * math.pi)
    a0, a1 = 2.45 * math.pi, 2.75 * math.pi
    pts = []
    for k in range(41):
        ang = a0 + (a1 - a0) * k / 40
        pts.append(((490 + 139 * math.sin(ang)) * scale, (303 - 139 * math.cos(ang)) * scale))
    draw.line(pts, fill=amber, width=max(1, int(round(1.2 * scale))))
    for cx, cy, rad in [(195, 303, 72.5), (490, 303, 118), (785, 303, 72.5)]:
        draw.ellipse([(cx - rad) * scale, (cy - rad) * scale, (cx + rad) * scale, (cy + rad) * scale],
                     outline=(0xD7, 0xA7, 0x75, 90))
    # Meter segments and the value boxes' places.
    for yrow in (499, 517):
        for i in range(35):
            col = (0x98, 0xBF, 0xAA, 255) if i < 20 else (0x9F, 0xA9, 0xA3, 36)
            x0 = (468 + 5.5 * i) * scale
            draw.rectangle([x0, yrow * scale, x0 + 3 * scale - 1, (yrow + 5) * scale - 1], fill=col)
    for rx, ry, rw, rh in [(67, 501, 51, 20), (52, 549, 280, 15), (844, 549, 102, 15), (53, 44, 91, 45),
                           (183, 43, 157, 47), (534, 50, 402, 26), (534, 80, 401, 17)]:
        draw.rectangle([rx * scale, ry * scale, (rx + rw) * scale, (ry + rh) * scale], outline=(0xDC, 0xE0, 0xD6, 90))
    img.save(os.path.join(outdir, "panel_overlay_%d.png" % W))


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--assets", default=os.path.join(root, "assets"), help="output directory (default: assets/)")
    ap.add_argument("--preview", metavar="DIR", help="also write previews of the composed panel into DIR")
    ap.add_argument("--only", choices=["fascia", "knob", "selector"], help="render one image only")
    args = ap.parse_args()

    os.makedirs(args.assets, exist_ok=True)
    paths = {name: os.path.join(args.assets, "kov_hulm_%s.png" % name) for name in ("fascia", "knob", "selector")}
    images = {}
    renderers = {"fascia": render_fascia, "knob": render_knob, "selector": render_selector}
    for name in ("fascia", "knob", "selector"):
        if args.only and args.only != name:
            continue
        img = renderers[name]()
        save_png(paths[name], img)
        images[name] = img
        print("%s: %d bytes" % (paths[name], os.path.getsize(paths[name])))

    if args.preview:
        def load(name):
            if name in images:
                img = images[name]
                if img.shape[2] == 3:
                    img = np.concatenate([img, np.ones(img.shape[:2] + (1,))], axis=2)
                return img
            return np.asarray(Image.open(paths[name]).convert("RGBA"), dtype=np.float64) / 255.0

        fascia = load("fascia")[..., :3]
        knob, selector = load("knob"), load("selector")
        for scale in (0.8, 1.0, 1.5):
            write_previews(args.preview, fascia, knob, selector, scale)
        print("previews in %s" % args.preview)
    return 0


if __name__ == "__main__":
    sys.exit(main())
