#!/usr/bin/env python3
"""Fails when a relative link in the project's Markdown files points nowhere.

Checks every [text](target) whose target is not a URL: the file or folder must
exist, and a #fragment into a Markdown file must name one of its headings (as
GitHub makes anchors from headings).
    scripts/check-links.py [ROOT]
"""
import pathlib
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
FENCE = re.compile(r'^\s*(```|~~~)')


def anchors(markdown: pathlib.Path) -> set[str]:
    found = set()
    in_code = False
    for line in markdown.read_text(encoding='utf-8').splitlines():
        if FENCE.match(line):
            in_code = not in_code
        elif not in_code and line.startswith('#'):
            title = line.lstrip('#').strip().lower()
            title = re.sub(r'[^\w\- ]', '', title)
            found.add(title.replace(' ', '-'))
    return found


def links(markdown: pathlib.Path):
    in_code = False
    for number, line in enumerate(markdown.read_text(encoding='utf-8').splitlines(), 1):
        if FENCE.match(line):
            in_code = not in_code
            continue
        if in_code:
            continue
        for match in LINK.finditer(re.sub(r'`[^`]*`', '', line)):
            yield number, match.group(1)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.').resolve()
    broken = []
    files = [p for p in root.rglob('*.md') if 'build' not in p.relative_to(root).parts
             and not any(part.startswith('.') for part in p.relative_to(root).parts)]
    for markdown in sorted(files):
        for number, target in links(markdown):
            if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                continue  # a URL or mailto:
            path, _, fragment = target.partition('#')
            dest = (markdown.parent / path).resolve() if path else markdown
            where = f'{markdown.relative_to(root)}:{number}: {target}'
            if not dest.exists():
                broken.append(f'{where}: no such file')
            elif fragment and dest.suffix == '.md' and fragment not in anchors(dest):
                broken.append(f'{where}: no heading with that anchor')
    for line in broken:
        print(line, file=sys.stderr)
    print(f'{len(files)} Markdown files checked, {len(broken)} broken links')
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())
