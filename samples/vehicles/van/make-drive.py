#!/usr/bin/env python3
"""Writes van-drive.log: a 30 s drive of the made-up van (van.dbc) as a
candump log, always the same bytes.

    samples/vehicles/van/make-drive.py > samples/vehicles/van/van-drive.log

The van pulls away, takes a left and a right bend, brakes hard once and
comes to a stop. Frames: SteeringSensor and Pedals every 20 ms, Brakes
(29-bit identifier) every 50 ms, BatteryStatus (CAN FD, 16 bytes) and
BodyInfo (speed and odometer pages in turn) every 100 ms, and once a
second a diagnostic request 0x7DF that van.dbc does not know."""
import math
import sys

START_US = 1800000000 * 1000000  # the first frame, microseconds since 1970
SECONDS = 30.0


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def raw(value, factor, bits, signed):
    r = int(round(value / factor))
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return clamp(r, lo, hi) & ((1 << bits) - 1)


def put_le(data, start, bits, r):
    """A little-endian (Intel) field from bit `start` upwards."""
    for i in range(bits):
        bit = start + i
        if r >> i & 1:
            data[bit // 8] |= 1 << (bit % 8)


def put_be16(data, byte, r):
    """A big-endian (Motorola) 16-bit field whose MSB is bit 7 of `byte`."""
    data[byte] = r >> 8
    data[byte + 1] = r & 0xFF


def smooth(t, a, b):
    """0 before a, 1 after b, a smooth step between."""
    if t <= a:
        return 0.0
    if t >= b:
        return 1.0
    x = (t - a) / (b - a)
    return x * x * (3 - 2 * x)


def pedals(t):
    throttle = 55 * smooth(t, 1, 3) * (1 - smooth(t, 8, 9)) + 35 * smooth(t, 12, 13) * (1 - smooth(t, 19, 20))
    brake = 12 * smooth(t, 9, 10) * (1 - smooth(t, 11, 12)) + 48 * smooth(t, 21, 22) * (1 - smooth(t, 24, 25)) \
        + 20 * smooth(t, 26, 27)
    return throttle, brake


def steering(t):
    # A left bend from 5 s, a right one from 14 s, straight from 24 s.
    angle = 270 * math.sin(math.pi * clamp((t - 5) / 6, 0, 1)) - 360 * math.sin(math.pi * clamp((t - 14) / 8, 0, 1))
    return angle


def main():
    out = sys.stdout
    speed = 0.0  # km/h
    odometer = 12345.678  # km
    temp = 35.0  # degC
    counter = 0
    step = 0.01
    n = int(SECONDS / step)
    for k in range(n):
        t = k * step
        ms = k * 10
        throttle, brake = pedals(t)
        speed = clamp(speed + (throttle * 0.018 - brake * 0.03 - 0.004 * speed) * step * 10, 0, 250)
        odometer += speed / 3600 * step
        temp += (brake * 0.2 - (temp - 35) * 0.02) * step
        us = START_US + k * 10000
        stamp = "(%d.%06d)" % (us // 1000000, us % 1000000)
        lines = []
        if ms % 20 == 0:
            d = bytearray(8)
            a = steering(t)
            rate = (steering(t + 0.01) - steering(t - 0.01)) / 0.02
            put_be16(d, 0, raw(a, 0.1, 16, True))
            put_be16(d, 2, raw(rate, 0.5, 16, True))
            d[7] = (counter & 0xF) << 4  # 63|4@0+: bits 7..4 of byte 7
            counter += 1
            lines.append("125#" + d.hex().upper())
            p = bytearray(4)
            put_le(p, 0, 8, raw(throttle, 0.4, 8, False))
            put_le(p, 8, 1, 1 if brake > 0.5 else 0)
            lines.append("321#" + p.hex().upper())
        if ms % 50 == 20:
            d = bytearray(8)
            put_le(d, 0, 12, raw(brake, 0.05, 12, False))
            put_le(d, 16, 8, raw(temp, 1, 8, True))
            lines.append("18FF1000#" + d.hex().upper())
        if ms % 100 == 40:
            d = bytearray(16)
            current = throttle * 4.2 - brake * 1.5 + 3
            put_le(d, 64, 16, raw(398.5 - current * 0.05, 0.01, 16, False))
            put_le(d, 80, 16, raw(current, 0.1, 16, True))
            lines.append("500##5" + d.hex().upper())  # FD, bit rate switched
        if ms % 100 == 70:
            d = bytearray(8)
            page = (ms // 100) % 2
            d[0] = page
            if page == 0:
                put_le(d, 8, 16, raw(speed, 0.01, 16, False))
            else:
                put_le(d, 8, 32, raw(odometer, 0.001, 32, False))
            lines.append("600#" + d.hex().upper())
        if ms % 1000 == 500:
            lines.append("7DF#0201000000000000")
        for line in lines:
            out.write("%s can0 %s\n" % (stamp, line))


if __name__ == "__main__":
    main()
