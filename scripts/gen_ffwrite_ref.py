"""Regenerates tests/data/ffwrite_ref.txt with the GNU Fortran runtime.

usage: "$(head -n 1 build/rom-python)" scripts/gen_ffwrite_ref.py   (the interpreter CMake chose)

Each line of the table is  <bits as 16 hex digits>|<write(*,*) x>|<write(*,'(E15.5)') x>
for a set of values chosen to hit the awkward corners of both formats: powers
of ten and their neighbours, the 0.1 and 1e17 switch points, exact ties at the
18th and 6th significant digit, subnormals, the extremes, and random values.
Needs gfortran; the tests only read the committed table.
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]

def from_bits(b):
    return struct.unpack('<d', struct.pack('<Q', b))[0]

def neighbours(x, k=2):
    b = bits(x)
    out = []
    for d in range(-k, k + 1):
        nb = b + d
        if 0 <= nb < 0x7ff0000000000000:
            out.append(nb)
    return out

def values():
    v = []
    specials = [0.0, -0.0, math.inf, -math.inf]
    v += [bits(x) for x in specials] + [0x7ff8000000000000, 0xfff8000000000000]
    for e in range(-30, 31):
        v += neighbours(float('1e%d' % e), 2)
    for e in range(-320, 309, 7):
        v += neighbours(float('1e%d' % e), 1)
    for x in [0.1, 1e17, 99999999999999984.0, 0.5, 1.0, 2.0, 123.456, 1e100, 1e-300,
              0.09999999999999999, 1234.5, 1.23455, 9.999995, 9.99995, 1.2345e-101,
              0.999995, 0.0999995, 9.9999949999, 1.5e-12, 2.0 ** 53, 2.0 ** 53 + 2,
              2.0 ** 63, 2.0 ** 64, 1 / 3, 2 / 3, math.pi, math.e, 0.66666666666666674]:
        v += neighbours(x, 1)
    # Exact ties at the 18th significant digit: multiples of 1/8 in [2^49, 2^50).
    for k in range(0, 40):
        v.append(bits(2.0 ** 49 + 12345 * k + 0.125 * (2 * k + 1)))
    # Exact ties at the 6th significant digit (five digits of E15.5 after 0.).
    for num in range(1, 64, 2):
        x = 1.0 + num / 64.0
        v.append(bits(x))
        v.append(bits(x * 2 ** 20))
        v.append(bits(-x / 2 ** 10))
    # Subnormals and the ends of the range.
    v += [1, 2, 3, 0x000fffffffffffff, 0x0010000000000000, 0x0010000000000001,
          0x7fefffffffffffff, 0x7feffffffffffffe, bits(5e-324), bits(2.2250738585072014e-308)]
    v += [b | (1 << 63) for b in [1, 0x0010000000000000, 0x7fefffffffffffff]]
    rng = random.Random(20240611)
    for _ in range(150):
        v.append(rng.getrandbits(63) % 0x7ff0000000000000 | (rng.getrandbits(1) << 63))
    for _ in range(150):
        x = 10.0 ** rng.uniform(-3, 19)
        v.append(bits(x if rng.random() < 0.7 else -x))
    for _ in range(60):
        x = round(rng.uniform(0, 10), rng.randint(1, 6))
        v.append(bits(x))
    seen, out = set(), []
    for b in v:
        if b not in seen:
            seen.add(b)
            out.append(b)
    return out

PROGRAM = """program ref
  implicit none
  integer(8) :: b
  real(8) :: x
  integer :: ios
  do
    read(*, '(Z16)', iostat=ios) b
    if (ios /= 0) exit
    x = transfer(b, x)
    write(*, *) x
    write(*, '(E15.5)') x
  end do
end program
"""

def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    vals = values()
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, 'ref.f90')
        exe = os.path.join(d, 'ref')
        with open(src, 'w') as f:
            f.write(PROGRAM)
        subprocess.run(['gfortran', '-O0', src, '-o', exe], check=True)
        inp = ''.join('%016X\n' % b for b in vals)
        res = subprocess.run([exe], input=inp, capture_output=True, text=True, check=True)
    lines = res.stdout.split('\n')
    assert len(lines) >= 2 * len(vals), (len(lines), len(vals))
    out = []
    for i, b in enumerate(vals):
        free, e15 = lines[2 * i], lines[2 * i + 1]
        assert '|' not in free and '|' not in e15
        out.append('%016x|%s|%s\n' % (b, free, e15))
    path = os.path.join(root, 'tests', 'data', 'ffwrite_ref.txt')
    with open(path, 'w') as f:
        f.writelines(out)
    print('%d values written to %s' % (len(vals), path))

if __name__ == '__main__':
    sys.exit(main())
