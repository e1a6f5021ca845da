#!/usr/bin/env python3
"""Fails when a layer's header declares a KV_ operation, or one that include/kv/operations.h lacks.

Every KV_ operation belongs to the public API and is declared once, in include/kv/operations.h:
a layer's header includes that one instead of declaring its operations again, so the two can
never drift apart. Usage: operations_are_public.py SOURCE_DIR
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
decl = re.compile(r"^[A-Za-z_][\w:<>&\* ]*?\s+(KV_\w+)\s*\(", re.M)
public = set(decl.findall((root / "include/kv/operations.h").read_text().replace("KV_EXPORT ", "")))
again = []
for layer in ("platform", "base", "runtime", "model", "errors", "comm"):
    for header in sorted((root / layer).rglob("*.h")):
        for name in decl.findall(header.read_text()):
            where = "again" if name in public else "only"
            again.append(f"{header.relative_to(root)}: {name} (declared here {where})")
if again:
    print("declared inside a layer; declare it in include/kv/operations.h alone:\n  " +
          "\n  ".join(again))
    sys.exit(1)
print(f"{len(public)} operations, all public, each declared once")
