#!/usr/bin/env python3
"""The Linux rules, stated both in docs/linux.md and in the manual page,
must agree.

docs/linux.md marks each rule the manual page states as well with
    <!-- rule: NAME: fact; fact; ... -->
and the manual page marks its statement of it with
    .\\" rule: NAME
A rule's text runs from its mark to the next mark or heading. Every rule
must be marked in both, and each fact its mark names must be found in the
rule's text in both (letter case and line breaks aside), so that a rule
changed in one and not in the other fails here.

Usage: rules.py DOCS.md MANPAGE.1
"""
import re
import sys

MD_MARK = re.compile(r"^<!-- rule: ([a-z0-9-]+): (.*?) -->$")
MAN_MARK = re.compile(r'^\.\\" rule: ([a-z0-9-]+)$')


def plain(text):
    return " ".join(text.lower().split())


def markdown_rules(path):
    rules = {}
    current = None
    for line in open(path, encoding="utf-8").read().split("\n"):
        mark = MD_MARK.match(line)
        if mark:
            name, facts = mark.group(1), [f.strip() for f in mark.group(2).split(";")]
            if name in rules:
                sys.exit(f"FAIL: {path}: rule {name} marked twice")
            current = rules[name] = {"facts": [f for f in facts if f], "text": []}
            continue
        if line.startswith("#"):
            current = None
        elif current is not None:
            current["text"].append(line.replace("`", "").replace("**", ""))
    return {name: (rule["facts"], plain(" ".join(rule["text"]))) for name, rule in rules.items()}


def roff_text(line):
    """The words a line of the page shows, its font changes and escapes gone."""
    if line.startswith(".") or line.startswith("'"):
        request, _, rest = line[1:].partition(" ")
        if request not in ("B", "I", "BR", "RB", "IR", "RI", "BI", "IB", "SM", "IP", "TP"):
            return ""
        words = re.findall(r'"([^"]*)"|(\S+)', rest)
        parts = [a or b for a, b in words]
        # The alternating-font requests join their arguments without blanks.
        line = ("" if len(request) == 2 else " ").join(parts)
    line = re.sub(r"\\f[BIRP]|\\f\(..|\\&|\\:", "", line)
    return line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")


def manpage_rules(path):
    rules = {}
    current = None
    for line in open(path, encoding="utf-8").read().split("\n"):
        mark = MAN_MARK.match(line)
        if mark:
            name = mark.group(1)
            if name in rules:
                sys.exit(f"FAIL: {path}: rule {name} marked twice")
            current = rules[name] = []
            continue
        if line.startswith((".SH", ".SS")):
            current = None
        elif current is not None and not line.startswith('.\\"'):
            current.append(roff_text(line))
    return {name: plain(" ".join(text)) for name, text in rules.items()}


def main():
    docs, page = sys.argv[1], sys.argv[2]
    stated = markdown_rules(docs)
    shown = manpage_rules(page)
    faults = []
    for name in sorted(set(stated) - set(shown)):
        faults.append(f"rule {name} is in {docs} but not in {page}")
    for name in sorted(set(shown) - set(stated)):
        faults.append(f"rule {name} is in {page} but not in {docs}")
    for name in sorted(set(stated) & set(shown)):
        facts, text = stated[name]
        if not facts:
            faults.append(f"rule {name} names no fact in {docs}")
        for fact in facts:
            for where, body in ((docs, text), (page, shown[name])):
                if plain(fact) not in body:
                    faults.append(f"rule {name}: {where} does not say \"{fact}\"")
    if not stated:
        faults.append(f"{docs} marks no rule")
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        return 1
    print(f"the manual page and {docs} state the same {len(stated)} rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
