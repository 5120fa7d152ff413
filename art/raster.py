"""A small antialiased rasterizer: shapes are signed distance fields, a canvas blends them.

Every shape knows its distance function (negative inside) and a bounding box, so painting
touches only the pixels it can cover. Coverage of a pixel is taken at its centre from the
distance, which gives one pixel of smooth edge at any angle.
"""
import math


class Shape:
    """A signed distance field with a bounding box (x0, y0, x1, y1), in pixel units."""

    def __init__(self, sdf, bbox):
        self.sdf = sdf
        self.bbox = bbox

    def union(self, other):
        a, b = self.sdf, other.sdf
        return Shape(lambda x, y: min(a(x, y), b(x, y)), _bbox_union(self.bbox, other.bbox))

    def minus(self, other):
        a, b = self.sdf, other.sdf
        return Shape(lambda x, y: max(a(x, y), -b(x, y)), self.bbox)

    def intersect(self, other):
        a, b = self.sdf, other.sdf
        return Shape(lambda x, y: max(a(x, y), b(x, y)), _bbox_intersect(self.bbox, other.bbox))

    def grow(self, d):
        """The shape widened by d pixels on every side (shrunk for negative d)."""
        a = self.sdf
        x0, y0, x1, y1 = self.bbox
        return Shape(lambda x, y: a(x, y) - d, (x0 - max(d, 0), y0 - max(d, 0), x1 + max(d, 0), y1 + max(d, 0)))

    def outline(self, width):
        """A band of the given width centred on the shape's edge."""
        a = self.sdf
        h = width / 2.0
        x0, y0, x1, y1 = self.bbox
        return Shape(lambda x, y: abs(a(x, y)) - h, (x0 - h, y0 - h, x1 + h, y1 + h))

    def moved(self, dx, dy):
        a = self.sdf
        x0, y0, x1, y1 = self.bbox
        return Shape(lambda x, y: a(x - dx, y - dy), (x0 + dx, y0 + dy, x1 + dx, y1 + dy))


def _bbox_union(p, q):
    return (min(p[0], q[0]), min(p[1], q[1]), max(p[2], q[2]), max(p[3], q[3]))


def _bbox_intersect(p, q):
    return (max(p[0], q[0]), max(p[1], q[1]), min(p[2], q[2]), min(p[3], q[3]))


def rect(x0, y0, x1, y1, radius=0.0):
    """Rectangle from (x0, y0) to (x1, y1) in continuous coordinates, optionally rounded."""
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius

    def sdf(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return Shape(sdf, (x0, y0, x1, y1))


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    """An ellipse; the distance is approximate but exact enough for one-pixel edges."""
    m = min(rx, ry)

    def sdf(x, y):
        u, v = (x - cx) / rx, (y - cy) / ry
        k = math.hypot(u, v)
        if k == 0.0:
            return -m
        # Scale the implicit value by the local gradient length to get pixel distances.
        g = math.hypot(u / rx, v / ry) / k
        return (k - 1.0) / g if g else -m

    return Shape(sdf, (cx - rx, cy - ry, cx + rx, cy + ry))


def capsule(ax, ay, bx, by, r):
    """A line from a to b, r pixels thick on each side, with round ends."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def sdf(x, y):
        px, py = x - ax, y - ay
        t = 0.0 if ll == 0 else max(0.0, min(1.0, (px * dx + py * dy) / ll))
        return math.hypot(px - dx * t, py - dy * t) - r

    return Shape(sdf, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r))


def polyline(points, r):
    shape = capsule(*points[0], *points[1], r)
    for a, b in zip(points[1:], points[2:]):
        shape = shape.union(capsule(*a, *b, r))
    return shape


def polygon(points):
    """A closed polygon (any winding, may be concave)."""
    pts = list(points)
    n = len(pts)
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]

    def sdf(x, y):
        best = float("inf")
        inside = False
        j = n - 1
        for i in range(n):
            xi, yi = pts[i]
            xj, yj = pts[j]
            ex, ey = xj - xi, yj - yi
            wx, wy = x - xi, y - yi
            ee = ex * ex + ey * ey
            t = 0.0 if ee == 0 else max(0.0, min(1.0, (wx * ex + wy * ey) / ee))
            d = (wx - ex * t) ** 2 + (wy - ey * t) ** 2
            if d < best:
                best = d
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        d = math.sqrt(best)
        return -d if inside else d

    return Shape(sdf, (min(xs), min(ys), max(xs), max(ys)))


def arc(cx, cy, r, start, end, width):
    """A circular arc band between two angles in degrees (0 = +x, counter-clockwise on screen is negative y)."""
    a0, a1 = math.radians(start), math.radians(end)
    lo, hi = min(a0, a1), max(a0, a1)
    h = width / 2.0
    ends = [(cx + r * math.cos(a), cy - r * math.sin(a)) for a in (lo, hi)]

    def sdf(x, y):
        ang = math.atan2(-(y - cy), x - cx)
        while ang < lo:
            ang += 2 * math.pi
        if ang <= hi:
            return abs(math.hypot(x - cx, y - cy) - r) - h
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - h

    return Shape(sdf, (cx - r - h, cy - r - h, cx + r + h, cy + r + h))


def mix(c0, c1, t):
    """Linear blend of two colours, t = 0 gives c0."""
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


class Canvas:
    """RGBA pixels as floats in 0..255 (alpha 0..1), drawn with source-over blending."""

    def __init__(self, width, height, color=(0, 0, 0), alpha=1.0):
        self.width, self.height = width, height
        n = width * height
        self.r = [float(color[0])] * n
        self.g = [float(color[1])] * n
        self.b = [float(color[2])] * n
        self.a = [float(alpha)] * n

    def copy(self):
        c = Canvas.__new__(Canvas)
        c.width, c.height = self.width, self.height
        c.r, c.g, c.b, c.a = self.r[:], self.g[:], self.b[:], self.a[:]
        return c

    def crop(self, x, y, w, h):
        c = Canvas(w, h)
        for j in range(h):
            src = (y + j) * self.width + x
            dst = j * w
            for ch_src, ch_dst in ((self.r, c.r), (self.g, c.g), (self.b, c.b), (self.a, c.a)):
                ch_dst[dst : dst + w] = ch_src[src : src + w]
        return c

    def paste(self, other, x, y):
        for j in range(other.height):
            src = j * other.width
            dst = (y + j) * self.width + x
            for ch_src, ch_dst in ((other.r, self.r), (other.g, self.g), (other.b, self.b), (other.a, self.a)):
                ch_dst[dst : dst + other.width] = ch_src[src : src + other.width]

    def get(self, x, y):
        i = y * self.width + x
        return (self.r[i], self.g[i], self.b[i], self.a[i])

    def blend(self, i, color, cov):
        """Source-over of colour with coverage cov onto pixel i."""
        if cov <= 0.0:
            return
        da = self.a[i]
        if cov >= 1.0 or da <= 0.0:
            if cov >= 1.0:
                self.r[i], self.g[i], self.b[i], self.a[i] = color[0], color[1], color[2], 1.0
                return
            self.r[i], self.g[i], self.b[i] = color[0], color[1], color[2]
            self.a[i] = cov
            return
        oa = cov + da * (1.0 - cov)
        k = da * (1.0 - cov)
        self.r[i] = (color[0] * cov + self.r[i] * k) / oa
        self.g[i] = (color[1] * cov + self.g[i] * k) / oa
        self.b[i] = (color[2] * cov + self.b[i] * k) / oa
        self.a[i] = oa

    def fill(self, shape, color, opacity=1.0, clip=None):
        """Paint a shape. color is an (r, g, b) tuple or a function of the pixel (x, y)."""
        x0, y0, x1, y1 = shape.bbox
        if clip is not None:
            x0, y0, x1, y1 = max(x0, clip[0]), max(y0, clip[1]), min(x1, clip[2]), min(y1, clip[3])
        ix0 = max(0, int(math.floor(x0 - 1)))
        iy0 = max(0, int(math.floor(y0 - 1)))
        ix1 = min(self.width, int(math.ceil(x1 + 1)))
        iy1 = min(self.height, int(math.ceil(y1 + 1)))
        sdf = shape.sdf
        solid = not callable(color)
        for y in range(iy0, iy1):
            row = y * self.width
            cy = y + 0.5
            for x in range(ix0, ix1):
                cov = 0.5 - sdf(x + 0.5, cy)
                if cov <= 0.0:
                    continue
                if cov > 1.0:
                    cov = 1.0
                self.blend(row + x, color if solid else color(x, y), cov * opacity)

    def fill_mask(self, mask, x, y, color, opacity=1.0):
        """Paint a coverage mask (rows of 0..1 values) with its top left corner at (x, y)."""
        for j, row in enumerate(mask):
            py = y + j
            if not 0 <= py < self.height:
                continue
            for i, cov in enumerate(row):
                px = x + i
                if cov > 0.0 and 0 <= px < self.width:
                    self.blend(py * self.width + px, color, cov * opacity)

    def rgb_bytes(self, background=None):
        """8-bit RGB rows, top to bottom; transparent parts are composed over background."""
        out = bytearray()
        for i in range(self.width * self.height):
            r, g, b, a = self.r[i], self.g[i], self.b[i], self.a[i]
            if background is not None and a < 1.0:
                r, g, b = (c * a + bg * (1.0 - a) for c, bg in zip((r, g, b), background))
            out += bytes((to_byte(r), to_byte(g), to_byte(b)))
        return bytes(out)

    def pixel8(self, x, y):
        i = y * self.width + x
        return (to_byte(self.r[i]), to_byte(self.g[i]), to_byte(self.b[i]), to_byte(self.a[i] * 255.0))


def to_byte(v):
    """Round a 0..255 float to a byte."""
    v = int(math.floor(v + 0.5))
    return 0 if v < 0 else 255 if v > 255 else v
