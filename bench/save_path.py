"""Report saves by the shape of their path: long runs of "./", and links whose targets are long.

A save walks the folders of its path one name at a time from a descriptor. Each name costs one
look-up, so that the walk costs what the path and the targets of its links hold; a walk that moved
the rest of the path for every name cost the square of it. A path the kernel refuses (PATH_MAX bytes
or more) is refused before any walk. Each row gives the best wall time of one `save_json_report`
of a small report, in a folder of its own under --folder, and how the save ended.

    PYTHONPATH=build/py/python .venv/bin/python bench/save_path.py [--repeat 3] [--folder build/bench-save] [--only TEXT]
"""

import argparse
import os
import pathlib
import shutil
import time

import vantorel_community

DOCUMENT = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {"/items": {"get": {"responses": {"200": {"description": "ok"}}}}},
}


def link_chain(folder, count, padding, first=False):
    """`count` links l0 -> l1 -> ... -> "." in `folder`, each target led by `padding` of "./", or
    ended by it when `first`: then every target is still to walk when the last link is read."""
    for i in range(count):
        following = f"l{i + 1}" if i + 1 < count else "."
        target = following + "/" + "./" * padding if first else "./" * padding + following
        (folder / f"l{i}").symlink_to(target)


CASES = [
    ("PATH_MAX - 1 bytes of ./", None, "./" * 2044 + "rr.json"),
    ("0.8 MB of ./", None, "./" * 400_000 + "r.json"),
    ("3.2 MB of ./", None, "./" * 1_600_000 + "r.json"),
    ("one link of 4 KB of ./", lambda folder: link_chain(folder, 1, 2040), "l0/r.json"),
    ("40 links of 4 KB of ./ (160 KB walked)", lambda folder: link_chain(folder, 40, 2040), "l0/r.json"),
    ("40 links of 4 KB of ./, walked after", lambda folder: link_chain(folder, 40, 2040, True), "l0/r.json"),
    ("41 links", lambda folder: link_chain(folder, 41, 0), "l0/r.json"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--folder", default="build/bench-save")
    parser.add_argument("--only", help="the rows whose name holds this text")
    args = parser.parse_args()
    coverage = vantorel_community.CoverageMap.from_dict(DOCUMENT)
    root = pathlib.Path(args.folder).resolve()
    print(f"{'path':<42} {'bytes':>10} {'best s':>10}  result")
    for name, make, path in CASES:
        if args.only and args.only not in name:
            continue
        folder = root / "case"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        if make is not None:
            make(folder)
        os.chdir(folder)
        best, result = float("inf"), ""
        for _ in range(args.repeat):
            start = time.perf_counter()
            try:
                coverage.save_json_report(output_file=path)
                result = "saved"
            except OSError as error:
                result = str(error)[str(error).rfind(": ") + 2 :]
            best = min(best, time.perf_counter() - start)
        os.chdir(root)
        print(f"{name:<42} {len(path):>10,} {best:>10.4f}  {result}")
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
