#!/usr/bin/env python3
"""Checks a built man page, made from a tool's reference, as a reader gets it at 80 columns.

usage: man_page_check.py PAGE REFERENCE

- `MANWIDTH=80 man --warnings -l PAGE` and `groff -t -man -ww -z PAGE` say nothing on standard
  error: no table wider than the line, no request or character that groff does not take.
- No word is hyphenated at the end of a line, where an option, a cell or a message would read
  as two (`--cy-` `cles`), and no line is wider than 80 columns (a code block is not filled).
- Every list item, definition, code block and table of the reference (REFERENCE, the markdown
  the page is made from) is one in the page: a list that runs into the paragraph around it, a
  line that the converter takes for the start of a list, or an item whose second paragraph
  swallows the items after it all change these counts.

Exits 77 (skipped) when `man` or `groff` is not installed.
"""
import os
import re
import shutil
import subprocess
import sys

# What starts each kind of block, in the reference (outside its code blocks) and in the page.
KINDS = [
    ("bulleted items", re.compile(r"^[-*+] "), re.compile(r"^\.IP \\\(bu\b")),
    ("numbered items", re.compile(r"^[0-9]+\. "), re.compile(r'^\.IP " *[0-9]+\."')),
    ("definitions", re.compile(r"^: "), re.compile(r"^\.TP\b")),
    ("code blocks", re.compile(r"^```"), re.compile(r"^\.nf\b")),
    ("tables", re.compile(r"^\|[-|: ]+\|$"), re.compile(r"^\.TS\b")),
]


def reference_counts(text):
    """How many blocks of each kind the markdown has; a code block counts once, by its fence."""
    counts = dict.fromkeys((kind for kind, _, _ in KINDS), 0)
    in_code = False
    for line in text.splitlines():
        if line.startswith("```"):
            if not in_code:
                counts["code blocks"] += 1
            in_code = not in_code
            continue
        if in_code:
            continue
        for kind, markdown, _ in KINDS:
            if kind != "code blocks" and markdown.match(line):
                counts[kind] += 1
    return counts


def page_counts(text):
    """How many blocks of each kind the page has, by the requests that begin them."""
    counts = dict.fromkeys((kind for kind, _, _ in KINDS), 0)
    for line in text.splitlines():
        for kind, _, roff in KINDS:
            if roff.match(line):
                counts[kind] += 1
    return counts


def environment():
    """The caller's environment at 80 columns, without the settings that change a rendering."""
    chosen = {name: value for name, value in os.environ.items()
              if name not in ("MANOPT", "MANROFFOPT", "GROFF_TMAC_PATH")}
    chosen["MANWIDTH"] = "80"
    # The locale that every system has: one that is set but not installed makes man warn.
    chosen["LC_ALL"] = "C"
    return chosen


def warnings(command, page):
    """What COMMAND says on standard error about the page; its output goes nowhere."""
    run = subprocess.run(command + [page], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, errors="replace", env=environment(), timeout=60)
    said = run.stderr.strip()
    if run.returncode != 0 and not said:
        said = f"exit status {run.returncode}"
    return said


def rendered(page):
    """The lines of the page as plain text at 80 columns, or the reason groff could not render it.

    The page is rendered with a dagger as the mark of hyphenation, so that such a break is told
    from a hyphen of the text."""
    with open(page, encoding="utf-8") as file:
        text = ".shc \\[dg]\n" + file.read()
    run = subprocess.run(["groff", "-t", "-man", "-Tutf8", "-rLL=80n", "-P-cbu"], input=text,
                         capture_output=True, text=True, encoding="utf-8", env=environment(),
                         timeout=60)
    if run.returncode != 0:
        return None, f"groff could not render it: {run.stderr.strip()}"
    return run.stdout.splitlines(), None


def main():
    page, reference = sys.argv[1:]
    for program, package in (("man", "man-db"), ("groff", "groff-base")):
        if shutil.which(program) is None:
            print(f"{program} is not installed (Debian: {package}): skipped")
            return 77
    problems = []
    for shown, command in (("MANWIDTH=80 man --warnings -l", ["man", "--warnings", "-l"]),
                           ("groff -t -man -ww -z", ["groff", "-t", "-man", "-ww", "-z"])):
        said = warnings(command, page)
        if said:
            problems.append(f"{shown} warns:\n{said}")

    lines, failure = rendered(page)
    if failure:
        problems.append(failure)
    else:
        broken = [line.strip() for line in lines if line.endswith("\N{DAGGER}")]
        if broken:
            shown = "\n".join(broken[:5])
            problems.append(f"{len(broken)} lines end in a hyphenated word, such as:\n{shown}")
        # A code block or a table is not filled: a line of it too long runs past the screen.
        wide = [line for line in lines if len(line) > 80]
        if wide:
            shown = "\n".join(wide[:5])
            problems.append(f"{len(wide)} lines are wider than 80 columns, such as:\n{shown}")

    with open(reference, encoding="utf-8") as file:
        wanted = reference_counts(file.read())
    with open(page, encoding="utf-8") as file:
        got = page_counts(file.read())
    for kind, _, _ in KINDS:
        if got[kind] != wanted[kind]:
            problems.append(f"{got[kind]} {kind}, where its reference {reference} has "
                            f"{wanted[kind]}")

    for problem in problems:
        print(f"{page}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
