#!/usr/bin/python3
"""Checks the arrows between the libraries of src/: every quoted include of a source file names a
header of its own library or of a library it links (directly or through others), never one above.

The libraries and their links are read from the tessarix_library(...) calls of src/**/CMakeLists.txt,
so the check follows the build without a second list to keep. A module (tessarix_module(...), loaded by
the program at run time) counts as a library whose USES are its links; no library may link a module,
nor include its headers. It also checks that src/CMakeLists.txt adds every library after all the
libraries it links.

The order of src/CMakeLists.txt is the order of the layers. A folder of src/ (with the libraries of
its subfolders, such as server/ with server/http) stands where its first library is added: no source
includes a header of a folder that stands above its own, so no two folders include each other, even
where the links alone would allow it. And the layer diagram of README.md (the block under "Which
library may include which") names the libraries' folders exactly in that order, top first."""
import pathlib
import re
import sys

SRC = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")

LIBRARY = re.compile(r"tessarix_(library|module)\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_libraries():
    """Directory (relative to src) -> (library name, linked tessarix libraries), and the names of
    the modules among them."""
    libraries = {}
    modules = set()
    for cmake in SRC.rglob("CMakeLists.txt"):
        for kind, name, body in LIBRARY.findall(cmake.read_text()):
            section = "DEPS" if kind == "library" else "USES"
            deps = re.search(rf"\b{section}\b(.*?)(?:\b[A-Z]+\b\s|$)", body, re.S)
            linked = set(re.findall(r"\btessarix_(\w+)", deps.group(1))) if deps else set()
            libraries[cmake.parent.relative_to(SRC).as_posix()] = (name, linked)
            if kind == "module":
                modules.add(name)
    return libraries, modules


def module_link_faults(libraries, modules):
    """Modules are loaded, never linked: no library names one among its links."""
    return [f"{name} links the module {dep}, which only the program loads"
            for name, linked in libraries.values() for dep in sorted(linked & modules)]


def reachable(libraries):
    links = {name: linked for name, linked in libraries.values()}
    closure = {}

    def visit(name, seen):
        for dep in links.get(name, ()):
            if dep not in seen:
                seen.add(dep)
                visit(dep, seen)
        return seen

    for name in links:
        closure[name] = visit(name, {name})
    return closure


def owner(path, libraries):
    """The library whose directory holds `path` (the deepest one)."""
    parts = pathlib.PurePosixPath(path).parts
    for depth in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:depth])
        if folder in libraries:
            return libraries[folder][0]
    return None


def order_faults(libraries):
    """Each library's directory added after the directories of every library it links."""
    added = added_folders()
    position = {}
    for index, folder in enumerate(added):
        for directory, (name, _) in libraries.items():
            if directory == folder or directory.startswith(folder + "/"):
                position.setdefault(name, index)
    faults = []
    for name, linked in libraries.values():
        for dep in sorted(linked):
            if dep in position and name in position and position[dep] >= position[name]:
                faults.append(f"src/CMakeLists.txt: {name} is added before {dep}, which it links")
    return faults


def added_folders():
    return re.findall(r"add_subdirectory\((\S+)\)", (SRC / "CMakeLists.txt").read_text())


def top_folder(path):
    return pathlib.PurePosixPath(path).parts[0]


def folder_faults(includes):
    """`includes`: (source, included) pairs between libraries. A top folder stands where its first
    library is added; an include into a folder that stands higher goes up, and a pair of folders
    that include each other is named once more as such."""
    standing = {}
    for index, folder in enumerate(added_folders()):
        standing.setdefault(top_folder(folder), index)
    faults = []
    seen = set()
    for source, included in includes:
        here, there = top_folder(source), top_folder(included)
        if here == there or here not in standing or there not in standing:
            continue
        seen.add((here, there))
        if standing[there] > standing[here]:
            faults.append(f"{source}: includes {included}, and {there}/ stands above {here}/ "
                          "in src/CMakeLists.txt")
    for here, there in sorted(seen):
        if here < there and (there, here) in seen:
            faults.append(f"{here}/ and {there}/ include each other")
    return faults


def diagram_faults():
    """The README's layer diagram, top first, against src/CMakeLists.txt, bottom first."""
    readme = SRC.parent / "README.md"
    if not readme.exists():
        return [f"{readme}: no README beside src/"]
    block = re.search(r"^#+ Which library may include which\n.*?^```\n(.*?)^```", readme.read_text(),
                      re.S | re.M)
    if block is None:
        return ["README.md: no layer diagram under \"Which library may include which\""]
    drawn = [line.strip(" \u2502\u251c\u2514\u2500").split()[0]
             for line in block.group(1).splitlines() if line.strip(" \u2502")]
    built = list(reversed(added_folders()))
    if drawn == built:
        return []
    return ["README.md: the layer diagram draws " + " > ".join(drawn) +
            "; src/CMakeLists.txt builds " + " > ".join(built)]


def main():
    libraries, modules = read_libraries()
    closure = reachable(libraries)
    faults = order_faults(libraries) + module_link_faults(libraries, modules)
    between = []
    for source in sorted(SRC.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        relative = source.relative_to(SRC).as_posix()
        library = owner(relative, libraries)
        if library is None:
            continue
        for included in INCLUDE.findall(source.read_text()):
            target = owner(included, libraries)
            if target is not None and target not in closure[library]:
                faults.append(f"{relative}: includes {included} ({library} does not link {target})")
            if target is not None and target != library:
                between.append((relative, included))
    faults += folder_faults(between) + diagram_faults()
    for fault in faults:
        print(fault)
    print(f"{len(faults)} against the arrows" if faults else "every include and every library follows the arrows")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
