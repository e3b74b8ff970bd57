"""The `uncompilable_pattern` diagnostics of every OpenAPI document under a folder, one a line.

Each line is the document's path (relative to the folder), the pattern as JSON text, its schema
path and the diagnostic's position as JSON text, tab-separated, sorted; gzipped documents are read through a temporary copy. Run it against the
module of two commits and compare the outputs to see which patterns one refuses and the other takes:

    PYTHONPATH=build/py/python .venv/bin/python bench/pattern_refusals.py ../shared/testdata/openapi > after.tsv
    diff before.tsv after.tsv
"""

import argparse
import gzip
import json
import pathlib
import sys
import tempfile

import vantorel_community

SUFFIXES = (".json", ".yaml", ".yml")


def documents(root):
    for path in sorted(root.rglob("*")):
        if path.is_file() and (path.suffix in SUFFIXES or path.name.endswith(tuple(s + ".gz" for s in SUFFIXES))):
            yield path


def load(path):
    if path.suffix != ".gz":
        return vantorel_community.CoverageMap.from_path(path)
    with tempfile.TemporaryDirectory() as folder:
        copy = pathlib.Path(folder) / path.with_suffix("").name
        copy.write_bytes(gzip.decompress(path.read_bytes()))
        return vantorel_community.CoverageMap.from_path(copy)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path)
    args = parser.parse_args()
    lines = []
    for path in documents(args.folder):
        try:
            coverage = load(path)
        except Exception as error:  # a document the map cannot load at all is named, not counted
            print(f"{path}: not loaded: {error}", file=sys.stderr)
            continue
        for d in coverage.diagnostics():
            if d.get("kind") == "uncompilable_pattern":
                rel = path.relative_to(args.folder)
                at = json.dumps(d.get("at"), sort_keys=True)
                lines.append(f"{rel}\t{json.dumps(d.get('pattern'))}\t{d.get('schema_path')}\t{at}")
    for line in sorted(lines):
        print(line)
    print(f"{len(lines)} uncompilable_pattern diagnostics", file=sys.stderr)


if __name__ == "__main__":
    main()
