"""Checks the include rules of the source folders: a folder includes only
itself and the folders it may use (ARCHITECTURE.md), and nothing but the
tests includes a program folder.

usage: check_layers.py SOURCE_DIR   (exit status 1 and the offending lines on a violation)
"""
import pathlib
import re
import sys

# Each folder and the folders below it that it may include.
ALLOWED = {
    "toolkit": set(),
    "sparse": {"toolkit"},
    "laws": {"toolkit"},
    "reduced": {"laws", "toolkit"},
    "mixed": {"reduced", "laws", "toolkit"},
    "cell": {"laws", "sparse", "toolkit"},
    "offline": {"cell", "mixed", "reduced", "laws", "toolkit"},
    "fields": {"reduced", "laws", "toolkit"},
    "clouds": {"toolkit"},
    "api": {"reduced", "laws", "toolkit"},
    # The model's tables and the laws, for the out-of-plane stress and the
    # plastic strain that the library does not give.
    "fe2": {"api", "cell", "reduced", "laws", "toolkit"},
    # The Python module of the offline stage: every library rvereduce uses,
    # and the public library's model; nothing includes it.
    "chain": {"api", "offline", "cell", "mixed", "reduced", "laws", "sparse", "toolkit"},
}
PROGRAMS = {"rompoint", "cloudreel", "microfields", "rvereduce", "romfe2"}
LIBRARIES = set(ALLOWED)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    bad = []
    missing = [f for f in sorted(LIBRARIES | PROGRAMS) if not (root / f).is_dir()]
    if missing:
        print(f"{root}: not the source folder: {', '.join(missing)} missing")
        return 2
    for folder in sorted(LIBRARIES | PROGRAMS):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in {".h", ".hpp", ".cpp"}:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                # The public headers live in api/include/rompoint/.
                if folder == "api" or (target == "rompoint" and "rompoint/rompoint." in line):
                    target = "api" if target == "rompoint" else target
                if target == folder or target not in LIBRARIES | PROGRAMS:
                    continue
                if folder in PROGRAMS:
                    ok = target in LIBRARIES
                else:
                    ok = target in ALLOWED[folder]
                if not ok:
                    bad.append(f"{path.relative_to(root)}:{number}: {folder}/ includes {target}/: {line.strip()}")
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} includes break the folders' rules (ARCHITECTURE.md)")
        return 1
    print("every include keeps the folders' rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
