#!/usr/bin/env python3
"""Fails when a layer's header declares a KV_ operation that include/kv/operations.h does not.

Every KV_ operation belongs to the public API; one declared only inside a layer would be hidden
from programs on libkv. Usage: operations_are_public.py SOURCE_DIR
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
decl = re.compile(r"^[A-Za-z_][\w:<>&\* ]*?\s+(KV_\w+)\s*\(", re.M)
public = set(decl.findall((root / "include/kv/operations.h").read_text().replace("KV_EXPORT ", "")))
missing = []
for layer in ("runtime", "model", "errors", "comm"):
    for header in sorted((root / layer).glob("*.h")):
        for name in decl.findall(header.read_text()):
            if name not in public:
                missing.append(f"{header.relative_to(root)}: {name}")
if missing:
    print("declared inside a layer only:\n  " + "\n  ".join(missing))
    sys.exit(1)
print(f"{len(public)} operations, all public")
