#!/usr/bin/python3
"""Writes a short stereo drum loop (kick, snare, hi-hats, a little room) as a 24-bit WAV.

Synthesised from a fixed seed: the same command writes the same file every time.
Standard library only.

    make_drum_loop.py drums.wav [--kick kick.wav] [--bars 3] [--bpm 120] [--rate 48000]

--kick also writes the kick drum alone (mono), for use as an external sidechain.
"""
import argparse
import math
import random
import struct
import sys
import wave

# One bar in sixteenths: K kick, S snare, h closed hat, o open hat.
PATTERN = {
    "kick":  "K.......K.K.....",
    "snare": "....S.......S..S",
    "hat":   "h.h.h.h.h.h.h.o.",
}


def kick(rate, rng):
    n = int(0.45 * rate)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / rate
        freq = 48.0 + 110.0 * math.exp(-t / 0.035)  # pitch drop of a tuned kick
        phase += 2.0 * math.pi * freq / rate
        body = math.sin(phase) * math.exp(-t / 0.16)
        click = (rng.random() * 2.0 - 1.0) * math.exp(-t / 0.002) * 0.4
        out.append(0.95 * body + click)
    return out


def snare(rate, rng):
    n = int(0.35 * rate)
    out = []
    previous = 0.0
    for i in range(n):
        t = i / rate
        noise = rng.random() * 2.0 - 1.0
        bright = noise - previous  # a first difference: hiss without the rumble
        previous = noise
        tone = math.sin(2.0 * math.pi * 185.0 * t) * math.exp(-t / 0.05)
        out.append(0.5 * bright * math.exp(-t / 0.09) + 0.55 * tone)
    return out


def hat(rate, rng, decay):
    n = int(min(0.5, decay * 8.0) * rate)
    out = []
    previous = 0.0
    for i in range(n):
        t = i / rate
        noise = rng.random() * 2.0 - 1.0
        out.append((noise - previous) * 0.5 * math.exp(-t / decay))
        previous = noise
    return out


def mix_in(track, sound, start, gain):
    end = min(len(track), start + len(sound))
    for i in range(start, end):
        track[i] += gain * sound[i - start]


def render(bars, bpm, rate, seed=20261121):
    rng = random.Random(seed)
    sixteenth = 60.0 / bpm / 4.0
    frames = int(round(bars * 16 * sixteenth * rate))
    left = [0.0] * frames
    right = [0.0] * frames
    kick_track = [0.0] * frames
    sounds = {"K": kick(rate, rng), "S": snare(rate, rng), "h": hat(rate, rng, 0.012), "o": hat(rate, rng, 0.09)}
    for bar in range(bars):
        for step in range(16):
            start = int(round((bar * 16 + step) * sixteenth * rate))
            for part, steps in PATTERN.items():
                hit = steps[step]
                if hit == ".":
                    continue
                accent = 1.0 if step % 4 == 0 else 0.8
                # A little human timing, the same every run.
                at = start + int(rng.random() * 0.002 * rate)
                sound = sounds[hit]
                if part == "kick":
                    mix_in(left, sound, at, 0.9)
                    mix_in(right, sound, at, 0.9)
                    mix_in(kick_track, sound, at, 0.9)
                elif part == "snare":
                    mix_in(left, sound, at, 0.75 * accent)
                    mix_in(right, sound, at, 0.65 * accent)
                else:
                    mix_in(left, sound, at, 0.35 * accent)
                    mix_in(right, sound, at, 0.5 * accent)
    # A small room: a few early reflections, different on each side, give the hits a
    # sustain for the sustain control to work on.
    for delay_ms, gain, source, target in ((11.0, 0.22, left, right), (17.0, 0.18, right, left),
                                           (29.0, 0.12, left, left), (37.0, 0.10, right, right)):
        d = int(delay_ms * 0.001 * rate)
        dry = list(source)
        for i in range(frames - 1, d - 1, -1):
            target[i] += gain * dry[i - d]
    peak = max(max(abs(x) for x in left), max(abs(x) for x in right), 1e-9)
    # Peak at -10 dBFS: the headroom a drum bus leaves, so that an attack boost shows
    # as a higher crest factor instead of running straight into the limiter.
    scale = 10.0 ** (-10.0 / 20.0) / peak
    return [x * scale for x in left], [x * scale for x in right], [x * scale for x in kick_track]


def write_wav(path, channels, rate):
    frames = len(channels[0])
    data = bytearray()
    for i in range(frames):
        for channel in channels:
            v = int(round(channel[i] * 8388607.0))
            v = max(-8388608, min(8388607, v))
            data += struct.pack("<i", v)[:3]
    with wave.open(path, "wb") as out:
        out.setnchannels(len(channels))
        out.setsampwidth(3)
        out.setframerate(rate)
        out.writeframes(bytes(data))


def main(argv):
    parser = argparse.ArgumentParser(description="Write a deterministic stereo drum loop.")
    parser.add_argument("output")
    parser.add_argument("--kick", help="also write the kick alone (mono) to this file")
    parser.add_argument("--bars", type=int, default=3)
    parser.add_argument("--bpm", type=float, default=120.0)
    parser.add_argument("--rate", type=int, default=48000)
    args = parser.parse_args(argv)
    if args.bars < 1 or args.bars > 64 or args.rate < 8000 or not 40 <= args.bpm <= 300:
        parser.error("bars 1-64, rate at least 8000, bpm 40-300")
    left, right, kick_track = render(args.bars, args.bpm, args.rate)
    write_wav(args.output, [left, right], args.rate)
    if args.kick:
        write_wav(args.kick, [kick_track], args.rate)
    seconds = len(left) / args.rate
    print("wrote %s (%.2f s, %d Hz, stereo, 24-bit)%s" % (args.output, seconds, args.rate,
                                                          ", kick in " + args.kick if args.kick else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
