#!/usr/bin/env python3
"""Draws the program tree's icons into PNG files beside this script: one per image index the
analysis uses (1 root, 2 video, 3 audio, 4 other stream, 5 television, 6 radio, 7 teletext,
8 other service), each at 16 and 32 pixels (the second as "@2x" for high-density screens).

Plain Python without packages: every shape is a test of whether a point lies inside it, sampled
8 x 8 times per pixel for smooth edges. Run it again after changing a drawing; the PNG files are
kept in the repository so that the build needs no Python.
"""
import math
import os
import struct
import zlib

CANVAS = 32.0  # the drawings are made on a 32 x 32 grid
SAMPLES = 8


def rgba(hex_colour, alpha=255):
    value = int(hex_colour.lstrip('#'), 16)
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, alpha)


class Shape:
    def __init__(self, inside, colour):
        self.inside = inside
        self.colour = colour


def rect(x0, y0, x1, y1, colour, radius=0.0):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        if radius <= 0:
            return True
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return Shape(inside, colour)


def circle(cx, cy, r, colour):
    return Shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour)


def ring(cx, cy, r_inner, r_outer, start_deg, end_deg, colour):
    """A band between two radii, from start to end angle (degrees, 0 = right, counter-clockwise)."""
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 < r_inner ** 2 or d2 > r_outer ** 2:
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return start_deg <= angle <= end_deg if start_deg <= end_deg else angle >= start_deg or angle <= end_deg
    return Shape(inside, colour)


def polygon(points, colour):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return Shape(inside, colour)


def line(x0, y0, x1, y1, width, colour):
    """A straight stroke with round ends."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return Shape(inside, colour)


OUTLINE = '#2b3a4a'


def root():
    # The multiplex: three streams laid over each other.
    # Edges on even units, so that they fall on whole pixels at 16 pixels too.
    return [rect(2, 4, 30, 10, rgba('#1f6fb2'), 2),
            rect(2, 12, 30, 18, rgba('#3d8fd1'), 2),
            rect(2, 20, 30, 26, rgba('#7db8e8'), 2),
            circle(7, 7, 1.6, rgba('#ffffff')), circle(7, 15, 1.6, rgba('#ffffff')), circle(7, 23, 1.6, rgba('#ffffff'))]


def video():
    # A film frame with the play sign.
    shapes = [rect(2, 6, 30, 26, rgba(OUTLINE), 3), rect(7, 9, 25, 23, rgba('#4a90d9'), 1.5)]
    for y in (8.5, 13.5, 18.5, 23.5):
        shapes.append(rect(3.3, y - 1.2, 5.7, y + 1.2, rgba('#ffffff'), 0.6))
        shapes.append(rect(26.3, y - 1.2, 28.7, y + 1.2, rgba('#ffffff'), 0.6))
    shapes.append(polygon([(13, 11.5), (13, 20.5), (20.5, 16)], rgba('#ffffff')))
    return shapes


def audio():
    # A loudspeaker with two sound waves.
    green = rgba('#2e9b4f')
    return [rect(3, 12, 9, 20, green, 1.2),
            polygon([(8, 12), (16, 5), (16, 27), (8, 20)], green),
            ring(16, 16, 5.5, 8.0, 315, 45, green),
            ring(16, 16, 10.5, 13.0, 320, 40, green)]


def other_stream():
    # A page of data with a folded corner.
    grey = rgba('#8a96a3')
    shapes = [polygon([(6, 3), (20, 3), (26, 9), (26, 29), (6, 29)], rgba(OUTLINE)),
              polygon([(7.5, 4.5), (19.4, 4.5), (24.5, 9.6), (24.5, 27.5), (7.5, 27.5)], rgba('#f4f6f8')),
              polygon([(19, 4.5), (24.5, 10), (19, 10)], grey)]
    for y in (14, 18.5, 23):
        shapes.append(rect(10, y - 1, 22, y + 1, grey, 1))
    return shapes


def television():
    # A television set on two feet, a picture on its screen.
    return [line(10, 4, 15, 8.5, 1.6, rgba(OUTLINE)), line(22, 4, 17, 8.5, 1.6, rgba(OUTLINE)),
            rect(2, 8, 30, 26, rgba(OUTLINE), 3),
            rect(5, 11, 27, 23, rgba('#5fb0ef'), 1.5),
            polygon([(5, 23), (12, 16), (17, 20), (21, 15), (27, 21), (27, 23)], rgba('#2e7d32')),
            circle(22, 14.5, 2, rgba('#ffe066')),
            rect(8, 26, 11, 29, rgba(OUTLINE), 1), rect(21, 26, 24, 29, rgba(OUTLINE), 1)]


def radio():
    # A radio with its loudspeaker, dial and aerial.
    body = rgba('#d9822b')
    return [line(9, 11, 25, 3, 1.6, rgba(OUTLINE)),
            rect(2, 10, 30, 28, body, 3),
            circle(10.5, 19, 5.5, rgba(OUTLINE)), circle(10.5, 19, 2.2, rgba('#8a5a2b')),
            rect(18, 14, 27, 19, rgba('#fff3d6'), 1), line(22.5, 14.5, 22.5, 18.5, 1.2, rgba('#c0392b')),
            circle(20, 23.5, 1.8, rgba(OUTLINE)), circle(25, 23.5, 1.8, rgba(OUTLINE))]


def teletext():
    # A teletext page: dark screen, text rows and the four coloured keys.
    shapes = [rect(2, 2, 30, 30, rgba(OUTLINE), 2.5), rect(4, 4, 28, 28, rgba('#101820'), 1)]
    for y, width in ((8, 18), (12, 12), (16, 16)):
        shapes.append(rect(6, y, 6 + width, y + 2, rgba('#e8e8e8')))
    for i, colour in enumerate(('#e53935', '#43a047', '#fdd835', '#00acc1')):
        x = 6 + i * 5
        shapes.append(rect(x, 22, x + 4, 26, rgba(colour)))
    return shapes


def other_service():
    # A folder: a service without type or name.
    return [rect(2, 7, 14, 12, rgba('#7a8794'), 1.5),
            rect(2, 9, 30, 27, rgba('#7a8794'), 2),
            rect(3.5, 12, 28.5, 25.5, rgba('#a9b6c3'), 1.2)]


ICONS = [('root', root), ('video', video), ('audio', audio), ('other-stream', other_stream),
         ('television', television), ('radio', radio), ('teletext', teletext), ('other-service', other_service)]


def render(shapes, size):
    scale = CANVAS / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    # Painter's order: later shapes cover earlier ones.
                    colour = None
                    for shape in shapes:
                        if shape.inside(x, y):
                            colour = shape.colour
                    if colour:
                        alpha = colour[3] / 255.0
                        r += colour[0] * alpha
                        g += colour[1] * alpha
                        b += colour[2] * alpha
                        a += alpha
            n = SAMPLES * SAMPLES
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, rows, size):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b''.join(b'\x00' + row for row in rows)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in ICONS:
        shapes = draw()
        write_png(os.path.join(here, name + '.png'), render(shapes, 16), 16)
        write_png(os.path.join(here, name + '@2x.png'), render(shapes, 32), 32)


if __name__ == '__main__':
    main()
