"""Checks that the documentation stays true to the programs.

  check_docs.py references BIN SOURCE    every docs/ file and section a --help names exists;
                                         every link of README.md and docs/ to a file resolves
  check_docs.py commands BIN SOURCE [--write]
                                         docs/reference-commands.md is the programs' --help
                                         (with --write: makes it so)
  check_docs.py walkthroughs BIN SOURCE  runs every walk-through of README.md and docs/ in a
                                         fresh folder, on a small cell

A walk-through is a shell block after a line "<!-- walkthrough: NAME -->".
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ["rompoint", "cloudreel", "microfields", "romfe2", "rvereduce"]


def help_texts(bin_dir):
    """(title, text) of every program's and every rvereduce command's --help."""
    out = []
    for p in PROGRAMS:
        out.append((p, run([os.path.join(bin_dir, p), "--help"])))
    main = out[-1][1]
    commands = re.findall(r"^  ([a-z]+) {1,}", main.split("Commands:")[1].split("\n\n")[0], re.M)
    for c in commands:
        out.append(("rvereduce " + c, run([os.path.join(bin_dir, "rvereduce"), c, "--help"])))
    return out


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("%s: exit status %d\n%s" % (" ".join(cmd), r.returncode, r.stderr))
    return r.stdout


def doc_files(source):
    files = [os.path.join(source, "README.md")]
    docs = os.path.join(source, "docs")
    files += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    return files


def headings(path):
    return {m.group(1).strip() for m in re.finditer(r"^#+ (.*)$", open(path).read(), re.M)}


def references(bin_dir, source):
    bad = []
    for title, text in help_texts(bin_dir):
        flat = re.sub(r"\s*\n\s*", " ", text)
        for m in re.finditer(r"docs/[A-Za-z0-9_.-]+\.md", flat):
            if not os.path.isfile(os.path.join(source, m.group(0))):
                bad.append("%s --help names %s, which does not exist" % (title, m.group(0)))
        for m in re.finditer(r'"([^"]+)" in (docs/[A-Za-z0-9_.-]+\.md)', flat):
            path = os.path.join(source, m.group(2))
            if os.path.isfile(path) and m.group(1) not in headings(path):
                bad.append('%s --help names the section "%s" of %s, which has none of that name'
                           % (title, m.group(1), m.group(2)))
        if "README, \"" in flat:
            bad.append("%s --help names a README section; the sections are in docs/" % title)
    for f in doc_files(source):
        for m in re.finditer(r"\]\(([^)#]+)(#[^)]*)?\)", open(f).read()):
            target = m.group(1)
            if re.match(r"[a-z]+:", target):
                continue
            if not os.path.exists(os.path.join(os.path.dirname(f), target)):
                bad.append("%s links to %s, which does not exist" % (os.path.relpath(f, source), target))
    return bad


def commands_page(bin_dir):
    page = ["# Commands and options", "",
            "Every program's and every `rvereduce` command's `--help`, as the programs print it",
            "(made by `tests/check_docs.py commands build/bin . --write`; a test keeps it so).", ""]
    for title, text in help_texts(bin_dir):
        page += ["## " + title, "", "```text", text.rstrip("\n"), "```", ""]
    return "\n".join(page)


def commands(bin_dir, source, write):
    path = os.path.join(source, "docs", "reference-commands.md")
    page = commands_page(bin_dir)
    if write:
        open(path, "w").write(page)
        return []
    if not os.path.isfile(path) or open(path).read() != page:
        return ["docs/reference-commands.md is not the programs' --help; run "
                "tests/check_docs.py commands build/bin . --write"]
    return []


def walkthroughs(source):
    """(file, name, script) of every walk-through."""
    found = []
    for f in doc_files(source):
        lines = open(f).read().split("\n")
        for i, line in enumerate(lines):
            m = re.match(r"<!-- walkthrough: ([A-Za-z0-9_-]+) -->", line)
            if not m:
                continue
            j = i + 1
            while j < len(lines) and lines[j].strip() == "":
                j += 1
            block = []
            if lines[j].startswith("```"):
                j += 1
                while not lines[j].startswith("```"):
                    block.append(lines[j])
                    j += 1
            else:
                while j < len(lines) and (lines[j].startswith("    ") or lines[j].strip() == ""):
                    block.append(lines[j][4:])
                    j += 1
            found.append((os.path.relpath(f, source), m.group(1), "\n".join(block).strip("\n")))
    return found


def small(command):
    """The command on a small cell and few steps, as the suite runs it."""
    c = command
    if re.match(r"\s*rvereduce mesh\b", c) and "--from" not in c:
        if "--inclusions" in c and "--dim 3" not in c and "--size" not in c:
            c = re.sub(r"(rvereduce mesh)", r"\1 --size 0.05", c, count=1)
        elif "--cells" not in c:
            c = re.sub(r"(rvereduce mesh)", r"\1 --cells %d" % (4 if "--dim 3" in c else 12), c, count=1)
    for cmd in ("train", "solve"):
        if re.match(r"\s*rvereduce %s\b" % cmd, c) and "--steps" not in c and "--load" not in c and "--path" not in c:
            c = re.sub(r"(rvereduce %s)" % cmd, r"\1 --steps 8", c, count=1)
    if re.match(r"\s*rvereduce compare\b", c) and "--steps" not in c and "--load" not in c:
        c = re.sub(r"(rvereduce compare)", r"\1 --steps 8", c, count=1)
    return c


def run_walkthroughs(bin_dir, source):
    bad = []
    env = dict(os.environ, PATH=os.path.abspath(bin_dir) + os.pathsep + os.environ["PATH"], ROM_PROGRESS="none")
    for f, name, script in walkthroughs(source):
        with tempfile.TemporaryDirectory() as root:
            # Copies, so that no walk-through can write into the source tree.
            for d in ("examples", "models"):
                shutil.copytree(os.path.join(source, d), os.path.join(root, d))
            lines = [small(line) for line in script.split("\n")]
            body = "set -e\n" + "\n".join(lines) + "\n"
            r = subprocess.run(["bash", "-c", body], cwd=root, env=env, capture_output=True, text=True)
            if r.returncode != 0:
                bad.append("%s, walk-through %s: exit status %d\n%s\n%s" % (f, name, r.returncode, body,
                                                                       (r.stdout + r.stderr)[-3000:]))
            else:
                print("%s, walk-through %s: ran (%d commands)" % (f, name, len([l for l in lines if l.strip()])))
    if not walkthroughs(source):
        bad.append("no walk-through found")
    return bad


def main():
    what, bin_dir, source = sys.argv[1:4]
    if what == "references":
        bad = references(bin_dir, source)
    elif what == "commands":
        bad = commands(bin_dir, source, "--write" in sys.argv[4:])
    elif what == "walkthroughs":
        bad = run_walkthroughs(bin_dir, source)
    else:
        sys.exit("unknown check " + what)
    for b in bad:
        print(b)
    sys.exit(1 if bad else 0)


main()
