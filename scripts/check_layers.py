#!/usr/bin/env python3
"""Fails on an include that points up the layer order of docs/layers.md.

Each quoted include of core/src and shell/src is resolved the way the compiler finds it
(the including file's folder, then the target's include folders) and the layers of both
ends compared. A GTK, GDK, WebKit or JavaScriptCore header is included only in the
window's gtk/ folder. One line per include that goes up or sideways, or that brings in a
toolkit header elsewhere; exit status 1 when any. Tests and tools may include anything and
are not read.
"""
import os
import re
import sys

# Each layer with the layers directly below it; a layer may include everything it reaches
# through these, and nothing else.
BELOW = {
    "errors": [],
    "util": [],
    "encoding": ["errors", "util"],
    "platform": ["encoding"],
    "files": ["platform"],
    "json": ["files"],
    "product": ["json"],
    "envelope": ["json"],
    "state": ["product", "envelope"],
    "api": ["state"],
    "catalogue": ["api"],
    "auth": ["catalogue"],
    "update": ["catalogue"],
    "install": ["auth", "update"],
    "app": ["install"],
    "bin": ["app"],
    "shell/src": ["app"],
    "shell/src/window/config": ["shell/src"],
    "shell/src/window/bridge": ["shell/src/window/config"],
    "shell/src/window/gtk": ["shell/src/window/bridge"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
# The toolkit's headers, which need (or draw on) a display. GdkPixbuf is not among them:
# it is a library of its own that decodes images without one, and the bridge uses it so.
TOOLKIT = re.compile(r'^(gtk|gdk|webkit2|webkit|JavaScriptCore|jsc)/|^gdkx\.h$')
TOOLKIT_LAYER = "shell/src/window/gtk"


def reachable(layer):
    seen, todo = set(), list(BELOW[layer])
    while todo:
        below = todo.pop()
        if below not in seen:
            seen.add(below)
            todo.extend(BELOW[below])
    return seen


def layer_of(path):
    """The layer of a file given relative to the root, or None outside the layers."""
    parts = path.split("/")
    if parts[:2] == ["core", "src"] and len(parts) > 3:
        return parts[2] if parts[2] in BELOW else "core/src/" + parts[2]
    if parts[:3] == ["shell", "src", "window"]:
        return "/".join(parts[:4]) if len(parts) > 4 else "shell/src/window"
    if parts[:2] == ["shell", "src"]:
        return "shell/src"
    return None


def search_folders(layer):
    if layer.startswith("shell/src/window/"):
        return ["shell/src/window", "shell/src", "core/src"]
    if layer == "shell/src":
        return ["shell/src", "core/src"]
    return ["core/src"]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    allowed = {layer: reachable(layer) for layer in BELOW}
    violations = []
    for top in ("core/src", "shell/src"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".h", ".cc")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                layer = layer_of(path)
                if layer not in BELOW:
                    violations.append(f"{path}: folder {layer} has no place in the layer order")
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as text:
                    lines = text.read().splitlines()
                for number, line in enumerate(lines, 1):
                    system = SYSTEM_INCLUDE.match(line)
                    if system and TOOLKIT.match(system.group(1)) and layer != TOOLKIT_LAYER:
                        violations.append(f"{path}:{number}: {layer} includes <{system.group(1)}> "
                                          f"(toolkit headers belong in {TOOLKIT_LAYER})")
                        continue
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    candidates = [os.path.dirname(path)] + search_folders(layer)
                    target = next((os.path.normpath(os.path.join(base, included))
                                   for base in candidates
                                   if os.path.isfile(os.path.join(root, base, included))), None)
                    if target is None:
                        continue  # generated at build time
                    target_layer = layer_of(target)
                    if target_layer == layer or target_layer in allowed[layer]:
                        continue
                    violations.append(f"{path}:{number}: {layer} includes {target} "
                                      f"({target_layer} is not below {layer})")
    for violation in violations:
        print(f"layers: {violation}")
    if violations:
        print(f"layers: {len(violations)} include(s) against the order in docs/layers.md")
        return 1
    print("layers: every include points down the order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
