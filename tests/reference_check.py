#!/usr/bin/env python3
"""Checks a tool's reference, docs/TOOL.md, against the tool.

usage: reference_check.py TOOL REFERENCE MESSAGES [--shared TEXT]... EXECUTABLE

- The reference has the sections of every reference, in order, under the title "# TOOL(1)".
- Every option that `EXECUTABLE --help` lists appears in backticks under OPTIONS, and every
  option written there is one that --help lists. A tool whose --help is no option (zqrun takes
  any argument for the file name) documents none.
- Every message in MESSAGES (one a line, as the reference writes it; # starts a comment)
  appears in backticks under MESSAGES.
- Each TEXT (a file: what several references say in the same words, such as the output policy)
  stands in the reference word for word; only its line breaks may differ.
"""
import re
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MESSAGES", "EXIT STATUS", "EXAMPLE",
            "SEE ALSO"]
OPTION = re.compile(r"^-{1,2}[A-Za-z0-9][A-Za-z0-9-]*$")


def sections(text):
    """The text under each "## " heading."""
    found = {}
    order = []
    current = None
    for line in text.splitlines():
        if line.startswith("## "):
            current = line[3:].strip()
            order.append(current)
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return order, {name: "\n".join(lines) for name, lines in found.items()}


def quoted(text):
    """What stands in backticks, with the line breaks inside them read as spaces."""
    return {" ".join(span.split()) for span in re.findall(r"`([^`]+)`", text)}


def help_options(executable):
    run = subprocess.run(executable + ["--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        return None
    options = set()
    for line in run.stdout.splitlines():
        match = re.match(r"^ {2}(-\S.*?)(?: {2,}|$)", line)
        if match:
            for name in re.split(r",\s*(?=-)", match.group(1)):
                options.add(name.split()[0])
    return options


def main():
    tool, reference, messages_file, *rest = sys.argv[1:]
    shared = []
    while len(rest) >= 2 and rest[0] == "--shared":
        shared.append(rest[1])
        rest = rest[2:]
    executable = rest
    problems = []
    try:
        text = open(reference, encoding="utf-8").read()
    except OSError:
        print(f"{tool} has no reference {reference}")
        return 1
    if not text.startswith(f"# {tool}(1)\n"):
        problems.append(f"the first line is not the title '# {tool}(1)'")
    order, body = sections(text)
    if order != SECTIONS:
        problems.append(f"the sections are {order}, not {SECTIONS}")

    # An option is documented by itself in backticks, or followed by its value: `--cycles N`.
    documented = {
        word for word in (q.split()[0] for q in quoted(body.get("OPTIONS", ""))) if OPTION.match(word)
    }
    listed = help_options(executable)
    if listed is None:
        listed = set()
        if documented:
            problems.append(f"--help lists no options, yet OPTIONS gives {sorted(documented)}")
    for option in sorted(listed - documented):
        problems.append(f"option {option} (from --help) is not under OPTIONS in backticks")
    for option in sorted(documented - listed):
        problems.append(f"option {option} is under OPTIONS, but --help does not list it")

    try:
        lines = open(messages_file, encoding="utf-8").read().splitlines()
    except OSError:
        lines = []
        problems.append(f"no list of its messages {messages_file}")
    messages = [line for line in lines if line.strip() and not line.startswith("#")]
    if not messages and lines:
        problems.append(f"{messages_file} lists no message")
    shown = quoted(body.get("MESSAGES", ""))
    for message in messages:
        if " ".join(message.split()) not in shown:
            problems.append(f"message not under MESSAGES in backticks: {message}")

    words = " ".join(text.split())
    for path in shared:
        wanted = " ".join(open(path, encoding="utf-8").read().split())
        if wanted not in words:
            problems.append(f"the shared text {path} does not stand in it word for word")

    for problem in problems:
        print(f"{reference}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
