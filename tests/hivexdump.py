#!/usr/bin/python3
"""Print the key tree of a hive as hivex sees it, for the tests to compare.

One JSON object per line, keys in pre-order (each key before its subkeys,
subkeys in the order hivex gives them):
    {"node": handle, "path": [name, ...], "values": [[name, type], ...]}
"node" is hivex's handle of the key, used only to tell one key record from
another where two lists name the same key. "path" runs from the root key's name down to the key's own name; names are
hivex's text (8-bit names decoded as Latin-1, default values with the empty
name). Strings are written with ASCII escapes, so NUL characters and
characters outside the BMP survive the trip.

Exit status: 0 when the whole tree was walked, 2 when hivex refuses the
file, 3 when hivex stops with an error part way through the walk (nothing
printed before the failure is then worth comparing), 4 when python3-hivex
is not installed.
"""

import json
import os
import sys

try:
    import hivex
except ImportError:
    sys.exit(4)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: hivexdump.py HIVE\n")
        return 1
    try:
        h = hivex.Hivex(sys.argv[1])
        root = h.root()
    except Exception as e:  # hivex raises RuntimeError with the errno text
        sys.stderr.write("hivex refuses the file: %s\n" % e)
        sys.stderr.flush()
        # The binding's destructor fails noisily on a handle that never
        # opened; leave without running it.
        os._exit(2)

    out = sys.stdout
    try:
        # Iterative, so that a deep hive does not meet Python's recursion limit.
        pending = [(root, [h.node_name(root)])]
        while pending:
            node, path = pending.pop()
            values = [[h.value_key(v), h.value_type(v)[0]] for v in h.node_values(node)]
            out.write(json.dumps({"node": node, "path": path, "values": values}, ensure_ascii=True))
            out.write("\n")
            children = h.node_children(node)
            for child in reversed(children):
                pending.append((child, path + [h.node_name(child)]))
    except Exception as e:
        sys.stderr.write("hivex stops while walking: %s\n" % e)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
