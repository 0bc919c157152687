#!/usr/bin/env python3
"""Checks that every relative link and image of the given Markdown files
(folders: their *.md files) leads to a file that exists, and that a link's
#anchor names a heading of the page it leads to. Prints each broken link;
exits 1 when there is one."""

import os
import re
import sys
from typing import List, Set

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def without_code(text: str) -> str:
    """The text with fenced blocks and inline code left out."""
    text = re.sub(r"^(\s*)(`{3,}).*?^\1\2\s*$", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path: str) -> Set[str]:
    """The anchors a Markdown renderer gives the page's headings."""
    found: Set[str] = set()
    with open(path, encoding="utf-8") as f:
        for line in without_code(f.read()).split("\n"):
            heading = HEADING.match(line)
            if heading:
                title = re.sub(r"[^\w\- ]", "", heading.group(1).lower())
                found.add(title.replace(" ", "-"))
    return found


def broken_links(page: str) -> List[str]:
    problems = []
    with open(page, encoding="utf-8") as f:
        text = without_code(f.read())
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue  # http:, https:, mailto:
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(resolved):
            problems.append(f"{page}: {target}: no such file")
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            problems.append(f"{page}: {target}: no heading '{anchor}' there")
    return problems


def main() -> int:
    pages: List[str] = []
    for path in sys.argv[1:]:
        if os.path.isdir(path):
            pages += sorted(os.path.join(path, n) for n in os.listdir(path) if n.endswith(".md"))
        else:
            pages.append(path)
    problems = [p for page in pages for p in broken_links(page)]
    for problem in problems:
        print(problem)
    print(f"{len(pages)} pages, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
