"""HTML report size and time for the largest real documents, and how the size scales.

For graph.json and graph-beta.json (gzipped in ../shared/testdata/openapi/large; a document that
is absent is skipped): the map's build time, save_html_report's time and the page's size, and with
--browser the time headless Chromium (Playwright driving Debian's chromium) takes to load the page
and to open the operation with the most schema-viewer data. Then synthetic documents of N
operations whose request bodies each reach the same chain of M components: the page grows with
N + M, so the extra bytes per operation must not depend on M, nor those per component on N.

    PYTHONPATH=build/release/python .venv/bin/python bench/html_report.py [--browser] [--repeat 1]

Run it from a Release build; times vary with the machine's load.
"""

import argparse
import gzip
import os
import pathlib
import resource
import shutil
import tempfile
import time

import vantorel_community

ROOT = pathlib.Path(__file__).resolve().parents[1]
LARGE = ROOT.parent / "shared" / "testdata" / "openapi" / "large"
DOCUMENTS = ("graph.json.gz", "graph-beta.json.gz")
CHROMIUM = "/usr/bin/chromium"


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def page_load(path):
    """Seconds to the load event, and to open the operation with the largest viewer data."""
    try:
        from playwright.sync_api import sync_playwright
    except ImportError:
        return None
    if not os.access(CHROMIUM, os.X_OK):
        return None
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        context = browser.new_context(viewport={"width": 1300, "height": 1400})
        context.route("**/*", lambda route: route.continue_() if route.request.url.startswith("file:") else route.abort())
        page = context.new_page()
        errors = []
        page.on("pageerror", lambda error: errors.append(str(error)))
        start = time.perf_counter()
        page.goto(path.as_uri(), timeout=600_000)
        page.wait_for_load_state("load", timeout=600_000)
        loaded = time.perf_counter() - start
        label = page.evaluate(
            """() => {
                let best = null, size = -1;
                for (const e of document.querySelectorAll('.accordion')) {
                    let n = 0;
                    for (const v of e.querySelectorAll('.sv-lazy')) n += v.getAttribute('data-sv').length;
                    if (n > size) { size = n; best = e; }
                }
                return best ? best.querySelector('label').getAttribute('for') : null;
            }"""
        )
        opened = rows = None
        if label:
            # Timed in the page: the click, the view written from the table, and the layout after it.
            opened, rows = page.evaluate(
                f"""() => {{
                    const label = document.querySelector('label[for={label}]');
                    const start = performance.now();
                    label.click();
                    document.body.offsetHeight;
                    return [(performance.now() - start) / 1000, label.parentElement.querySelectorAll('.sv-row').length];
                }}"""
            )
        browser.close()
        return loaded, opened, rows, errors


def large_documents(args, scratch):
    print(f"{'document':<20} {'operations':>10} {'map s':>7} {'report s':>9} {'MB':>8} {'peak MB':>8}")
    for name in DOCUMENTS:
        source = LARGE / name
        if not source.is_file():
            print(f"{name:<20} skipped: {source} is absent")
            continue
        document = scratch / name[: -len(".gz")]
        with gzip.open(source, "rb") as zipped, open(document, "wb") as plain:
            shutil.copyfileobj(zipped, plain)
        start = time.perf_counter()
        coverage = vantorel_community.CoverageMap.from_path(str(document))
        built = time.perf_counter() - start
        page = scratch / (document.stem + ".html")
        best = float("inf")
        for _ in range(args.repeat):
            start = time.perf_counter()
            coverage.save_html_report(output_file=str(page))
            best = min(best, time.perf_counter() - start)
        operations = coverage.generate_json_report().count('"method":')
        size = page.stat().st_size / 1e6
        print(f"{name:<20} {operations:>10} {built:>7.2f} {best:>9.2f} {size:>8.1f} {peak_mb():>8.0f}")
        if args.browser:
            measured = page_load(page)
            if measured is None:
                print(f"{'':<20} browser skipped: Playwright or {CHROMIUM} is missing")
            else:
                loaded, opened, rows, errors = measured
                print(f"{'':<20} page loaded in {loaded:.2f} s; the largest viewer opened in {opened:.2f} s ({rows} rows)")
                if errors:
                    print(f"{'':<20} script errors: {errors[:3]}")
        del coverage
        document.unlink()
        page.unlink()


def chain(operations, components):
    schemas = {}
    for k in range(components):
        properties = {"name": {"type": "string", "minLength": k + 1}}
        if k + 1 < components:
            properties["next"] = {"$ref": f"#/components/schemas/C{k + 1}"}
        schemas[f"C{k}"] = {"type": "object", "properties": properties}
    body = {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/C0"}}}}
    paths = {f"/items{i}": {"post": {"requestBody": body, "responses": {"200": {"description": "ok"}}}} for i in range(operations)}
    return {"openapi": "3.0.3", "info": {"title": "chain", "version": "1"}, "paths": paths, "components": {"schemas": schemas}}


def scaling():
    print()
    print("N operations each reaching a chain of M components: page bytes")
    sizes = {}
    for n in (100, 200):
        for m in (10, 40):
            sizes[n, m] = len(vantorel_community.CoverageMap.from_dict(chain(n, m)).generate_html_report())
            print(f"N={n:<4} M={m:<3} {sizes[n, m]:>10}")
    for m in (10, 40):
        print(f"bytes per operation at M={m}: {(sizes[200, m] - sizes[100, m]) / 100:.0f}")
    for n in (100, 200):
        print(f"bytes per component at N={n}: {(sizes[n, 40] - sizes[n, 10]) / 30:.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--browser", action="store_true", help="also load each page in headless Chromium")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        large_documents(args, pathlib.Path(scratch))
    scaling()


if __name__ == "__main__":
    main()
