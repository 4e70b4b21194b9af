#!/usr/bin/env python3
"""Checks that every include follows the libraries' link direction.

Each source folder builds one library (kt_library) or program, and its
CMakeLists.txt links the libraries below it. A source file may include headers
of its own folder and of the folders whose libraries its folder links, directly
or through them; anything else (an include up the layers, or sideways) is
reported, as is a cycle among the libraries.

  scripts/check-layers.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

FRONT_FOLDERS = ("tests", "bench", "fuzz", "build", "packaging", "docs", "scripts", "sigrok")
TARGET = re.compile(r"(?:kt_library|add_library|add_executable)\(\s*([A-Za-z0-9_.-]+)")
LINKS = re.compile(r"target_link_libraries\(\s*([A-Za-z0-9_.-]+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def source_folders(root):
    for cmake in sorted(root.rglob("CMakeLists.txt")):
        folder = cmake.parent.relative_to(root)
        if folder == pathlib.Path(".") or folder.parts[0] in FRONT_FOLDERS:
            continue
        yield folder, cmake.read_text()


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    folder_of = {}   # target -> folder
    targets_of = {}  # folder -> its targets
    links = {}       # target -> targets it links
    for folder, text in source_folders(root):
        for name in TARGET.findall(text):
            folder_of[name] = folder
            targets_of.setdefault(folder, []).append(name)
        for name, rest in LINKS.findall(text):
            links.setdefault(name, set()).update(
                word for word in rest.split() if word not in ("PUBLIC", "PRIVATE", "INTERFACE"))

    def reachable(target, seen):
        for lib in links.get(target, ()):
            if lib in folder_of and lib not in seen:
                seen.add(lib)
                reachable(lib, seen)
        return seen

    problems = []
    for target in folder_of:
        if target in reachable(target, set()):
            problems.append(f"{target} links itself through a cycle")

    folders = set(targets_of)
    for folder, targets in targets_of.items():
        allowed = {folder}
        for target in targets:
            allowed |= {folder_of[lib] for lib in reachable(target, set())}
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp", ".in"):
                continue
            for include in INCLUDE.findall(path.read_text(errors="replace")):
                included = pathlib.Path(include).parent
                if included in folders and included not in allowed:
                    problems.append(f"{path.relative_to(root)}: includes {include}, "
                                    f"but {folder} does not link {included}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"{len(folders)} folders: every include follows the link direction")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
