#!/usr/bin/python3
"""Refuses an include that goes up the library's layers.

    scripts/check-layers.py <src dir> <layers file>
    scripts/check-layers.py --self-test <src dir> <layers file>

The layers file (written by src/CMakeLists.txt) names, a line each, a layer and the layers it links. A source
in src/postrix/LAYER may include "postrix/OTHER/..." only when OTHER is LAYER itself or a layer it links,
directly or through another. Includes that climb out of their folder ("../") are refused too, since they
would slip past this check. Prints one line for each offence and exits 1 when there is any.

--self-test copies the tree, adds an include of the top library layer's header to a header of the bottom
layer, and passes only when the check then fails naming that line: a check that cannot fail is no check.
"""
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def read_layers(path):
    links = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, _, rest = line.partition(":")
            links[name.strip()] = rest.split()
    # Each layer may use what it links and what those link in turn.
    reach = {}
    for name in links:
        seen, todo = set(), list(links[name])
        while todo:
            layer = todo.pop()
            if layer not in seen:
                seen.add(layer)
                todo.extend(links.get(layer, []))
        reach[name] = seen | {name}
    return links, reach


def offences(src, layers_file):
    links, reach = read_layers(layers_file)
    found = []
    root = os.path.join(src, "postrix")
    for layer in sorted(os.listdir(root)):
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in links:
            found.append("%s: a folder that is no layer of src/CMakeLists.txt" % folder)
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    where = "%s:%d" % (path, number)
                    if ".." in target.split("/"):
                        found.append("%s: %s climbs out of its folder; include it as postrix/LAYER/NAME.h"
                                     % (where, target))
                        continue
                    parts = target.split("/")
                    if len(parts) >= 3 and parts[0] == "postrix":
                        used = parts[1]
                        if used not in links:
                            found.append("%s: %s names no layer" % (where, target))
                        elif used not in reach[layer]:
                            found.append("%s: layer %s includes %s, a header of layer %s, which %s does not link"
                                         % (where, layer, target, used, layer))
    return found


def self_test(src, layers_file):
    links, reach = read_layers(layers_file)
    bottom = min(links, key=lambda name: len(reach[name]))
    top = max((name for name in links if name != "cli"), key=lambda name: len(reach[name]))
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "src")
        shutil.copytree(src, copy)
        folder = os.path.join(copy, "postrix", bottom)
        header = sorted(name for name in os.listdir(folder) if name.endswith(".h"))[0]
        upper = sorted(name for name in os.listdir(os.path.join(copy, "postrix", top)) if name.endswith(".h"))[0]
        with open(os.path.join(folder, header), "a") as f:
            f.write('#include "postrix/%s/%s"\n' % (top, upper))
        if offences(src, layers_file):
            print("the tree itself does not pass; run the check without --self-test first")
            return 1
        found = offences(copy, layers_file)
        wanted = "layer %s includes postrix/%s/%s" % (bottom, top, upper)
        if len(found) == 1 and wanted in found[0]:
            print("refused as it should be: " + found[0].replace(copy, "src"))
            return 0
        print("an upward include of postrix/%s/%s in %s/%s was not refused as expected: %s"
              % (top, upper, bottom, header, found))
        return 1


def main(argv):
    if len(argv) == 4 and argv[1] == "--self-test":
        return self_test(argv[2], argv[3])
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 64
    found = offences(argv[1], argv[2])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
