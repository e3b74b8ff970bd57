"""FastAPI's own test suite, tracked, on two module builds: every exchange whose verdict or keyword rows differ.

Runs FastAPI 0.167.0's test suite (from its sdist) three times, each in its own pytest process: untracked,
then tracked with the module of --before, then with the module of --after. Tracked, every Starlette/FastAPI
`TestClient` is tracked (`coverage.httpx.track_client`) by a `CoverageMap` built from its own app's
`app.openapi()` at its first request, and each exchange (each `_send_single_request`: a redirect leg is one)
is written to a JSONL file keyed by test node id, index of the exchange within the test, method and URL, with
what the map counted for it: the operation or unmatched reason, each parameter's and body's verdict and its
keyword rows (valid and invalid counts the exchange added, and the rows it failed), values cut short, the
response status. The diff lists every exchange whose record differs between the builds, and every test whose
pytest outcome tracking changed (tracked beside untracked, for each build).

    python tools/fastapi_suite.py --before /work/main/build/py/python --after build/py/python

The module's `vantorel_community.cpython-3XY-*.so` names the CPython it needs; the tool makes a venv of that
CPython (found beside /work/main/.venv's, under ~/.pyenv/versions, or on PATH as python3.XY; --python to give
one) under build/fastapi-suite/, with tools/fastapi_suite_requirements.txt and FastAPI from the sdist, and
unpacks the suite there: both are reused by later runs, and so is a run whose tool, module files and tests
are those of an earlier one (a module's records follow from them; --fresh runs it again). Each run's files
stay in build/fastapi-suite/runs/, a folder per module (exchanges-*.jsonl, outcomes.jsonl, pytest.log), with
the diff's lists in full.

The report lists a keyword row only until it is covered (seen on each side it can take), so a tracked map
that met earlier exchanges hides the rows they covered: its difference around an exchange gives the operation,
status and unmatched reason, and the exchange is recorded again into two maps of its own, through the httpx
integration's `record` (its rows: counts, or "covered" for a row the exchange itself covered) and through
`CoverageMap.record` under a label, whose `covered_by` gives each parameter's and body's verdict as a whole.
"""

import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import time
from json import dumps as _dumps, loads as _loads  # held apart from tests that patch json.dumps

ROOT = pathlib.Path(__file__).resolve().parent.parent
HERE = pathlib.Path(__file__).resolve().parent
REQUIREMENTS = HERE / "fastapi_suite_requirements.txt"
VERSION = "0.167.0"
SDIST = f"fastapi-{VERSION}.tar.gz"

# The plugin's side: set by the driver in the pytest process's environment.
MODE_VAR = "FASTAPI_SUITE_MODE"  # "tracked" or "untracked"
OUT_VAR = "FASTAPI_SUITE_OUT"  # the run's folder
MODULE_VAR = "FASTAPI_SUITE_MODULE"  # the module's folder, checked against what was imported


# ----------------------------------------------------------------------------------------------------------
# The pytest plugin (loaded with -p fastapi_suite in the suite's process)


def _report_state(coverage):
    """The map's counts, keyed flat: operation hits, per target its hits, cut values and keyword rows,
    response hits, unmatched groups, dropped requests, partial-count warnings."""
    state = {}
    for op in coverage.operation_reports():
        where = f"{op['method']} {op['path']}"
        state[("op", where)] = op.get("hits", 0)
        for target in op.get("parameters", []):
            name = target.get("name", target.get("media_type", ""))
            tid = f"{target['location']}:{name}"
            state[("target", where, tid)] = (target.get("hits", 0), target.get("cut_short", 0))
            for row in target.get("keywords", []):
                state[("row", where, tid, row["schema_path"])] = (row.get("valid", 0), row.get("invalid", 0))
        for response in op.get("responses", []):
            state[("response", where, response["status"])] = response.get("hits", 0)
            for body in response.get("bodies", []):
                state[("response_body", where, response["status"], body["media_type"])] = body.get("hits", 0)
                tid = f"response:{response['status']}:{body['media_type']}"
                for row in body.get("keywords", []):
                    state[("row", where, tid, row["schema_path"])] = (row.get("valid", 0), row.get("invalid", 0))
    for group in coverage.unmatched_requests():
        state[("unmatched", group["method"], group["path"], group["reason"])] = group["count"]
    state[("dropped",)] = coverage.dropped_requests()
    for diagnostic in coverage.diagnostics():
        if diagnostic.get("kind") == "partial_counts":
            state[("partial", _dumps(diagnostic.get("at"), sort_keys=True))] = diagnostic.get("values")
    return state


def _exchange_record(before, after):
    """What the map counted between two states: one exchange's share."""
    record = {"operation": None, "unmatched": None, "dropped": 0, "targets": {}, "responses": {}, "partial": []}

    def minus(new, old, size):
        old = old if old is not None else (0,) * size
        return [a - b for a, b in zip(new, old)]

    def target(where, tid):
        return record["targets"].setdefault(f"{where} {tid}", {"rows": {}, "at": [where, tid]})

    changed = [(key, before.get(key), value) for key, value in after.items() if before.get(key) != value]
    for key, old, new in sorted(changed, key=lambda item: repr(item[0])):
        kind = key[0]
        if kind == "op":
            record["operation"] = key[1]
        elif kind == "target":
            hits, cut = minus(new, old, 2)
            entry = target(key[1], key[2])
            entry["hits"] = hits
            if cut:
                entry["cut_short"] = cut
        elif kind == "row":
            counts = minus(new, old, 2)
            if any(counts):  # a row no check has reached yet is new with no count
                target(key[1], key[2])["rows"][key[3]] = counts
        elif kind == "response":
            record["status"] = key[2]
        elif kind == "response_body" and new != (old or 0):
            record["responses"][f"{key[2]} {key[3]}"] = new - (old or 0)
        elif kind == "unmatched":
            record["unmatched"] = key[3]
        elif kind == "dropped":
            record["dropped"] = new - (old or 0)
        elif kind == "partial":
            record["partial"].append(key[1])
    record["failing"] = sorted(
        f"{entry['at'][1]}{path}"
        for entry in record["targets"].values()
        for path, (_, bad) in entry["rows"].items()
        if bad
    )
    return record


class _Sent:
    """An httpx request as `CoverageMap.record` reads one."""

    def __init__(self, request):
        self.method = request.method
        self.url = str(request.url)
        self.headers = request.headers
        try:
            self.body = request.content
        except Exception:  # a stream the client has sent: the tracking records it without a body too
            self.body = None


class _Received:
    def __init__(self, response):
        self.status_code = response.status_code
        self.elapsed = 0.0
        self.headers = response.headers
        try:
            self.body = response.content
        except Exception:  # a body the test did not read
            self.body = None


def _rows_alone(empty, after):
    """A fresh map's targets after one exchange: the counts of each row still listed, and "covered" for a
    row the report no longer lists (it lists a keyword only until it is covered: seen on each side it can
    take)."""
    targets = {}
    for key, zero in empty.items():
        if key[0] != "row":
            continue
        where, tid, path = key[1:]
        now = after.get(key)
        if now is None:
            counts = "covered"
        elif now != zero:
            counts = [a - b for a, b in zip(now, zero)]
        else:
            continue
        targets.setdefault(f"{where} {tid}", {"rows": {}, "at": [where, tid]})["rows"][path] = counts
    for key, value in after.items():
        if key[0] == "target" and value != empty.get(key):
            entry = targets.setdefault(f"{key[1]} {key[2]}", {"rows": {}, "at": [key[1], key[2]]})
            entry["hits"], cut = value
            if cut:
                entry["cut_short"] = cut
    return targets


def _alone(coverage_map, document, exchange, record):
    """The exchange's keyword rows and verdicts, read on its own. A map that tracked earlier exchanges no
    longer lists the rows they covered, so the tracked map's difference gives the operation, status and
    unmatched reason, and the exchange is recorded again into two maps of its own: through the httpx
    integration's `record` (the rows), and through `CoverageMap.record` under a label, whose `covered_by`
    gives each parameter's and body's verdict (a tracked client's exchanges carry no label).
    `recorded_again_agrees` says whether the two counted the same rows."""
    request, response = exchange.pop("request"), exchange.pop("response", None)
    record["targets"], record["failing"] = {}, []
    if request is None:
        record["verdict"] = "recorded late"
        return
    maps = []
    for road in ("httpx", "record"):
        alone = coverage_map.from_dict(document)
        empty = _report_state(alone)
        try:
            if road == "httpx":
                alone.httpx.record(request, response)
            else:
                alone.record(_Sent(request), None if response is None else _Received(response), labels="x")
        except Exception as error:  # a websocket's upgrade request: no map can hold ws://
            record["verdict"] = f"{road} record raised {type(error).__name__}"
            return
        maps.append((alone, _rows_alone(empty, _report_state(alone))))
    (_, targets), (labelled, again) = maps
    record["targets"] = targets
    record["recorded_again_agrees"] = {k: v["rows"] for k, v in targets.items()} == {
        k: v["rows"] for k, v in again.items()
    }
    sides = []
    for entry in targets.values():
        where, tid = entry.pop("at")
        method, path = where.split(" ", 1)
        location, _, name = tid.partition(":")
        if location == "response":
            continue
        element = {"location": location, ("media_type" if location == "body" else "name"): name}
        try:
            entry["verdict"] = labelled.covered_by(method, path, **element).get("x", "not reached")
        except ValueError:
            entry["verdict"] = "unknown"
        sides.append(entry["verdict"])
    record["failing"] = sorted(
        f"{entry_key.rsplit(' ', 1)[1]}{path}"
        for entry_key, entry in targets.items()
        for path, counts in entry["rows"].items()
        if counts != "covered" and counts[1]
    )
    record["verdict"] = (
        ("invalid" if any(side in ("invalid", "both") for side in sides) else "valid" if sides else None)
        or (record["unmatched"] and f"unmatched {record['unmatched']}")
        or ("dropped" if record["dropped"] else None)
        or ("counted" if record["operation"] else "nothing recorded")
    )


class _Plugin:
    def __init__(self, config):
        self.mode = os.environ[MODE_VAR]
        self.out = pathlib.Path(os.environ[OUT_VAR])
        worker = os.environ.get("PYTEST_XDIST_WORKER")
        self.is_worker = worker is not None
        self.current = "<outside tests>"
        self.indexes = {}
        self.outcomes = {}
        self.counts = {"clients": 0, "tracked": 0, "untracked": {}}
        self.states = []  # of every tracked client
        self.file = None
        if self.mode == "tracked" and (self.is_worker or not _xdist_running(config)):
            self.file = open(self.out / f"exchanges-{worker or 'main'}.jsonl", "w", encoding="utf-8")
            self._install()

    # Tracking --------------------------------------------------------------------------------------------

    def _install(self):
        import vantorel_community
        from starlette.testclient import TestClient

        module_dir = pathlib.Path(os.environ[MODULE_VAR]).resolve()
        loaded = pathlib.Path(vantorel_community.__file__).resolve().parent
        if loaded != module_dir:
            raise RuntimeError(f"vantorel_community came from {loaded}, not {module_dir}")
        plugin = self
        send = TestClient.send

        def tracked_send(client, *args, **kwargs):
            if "_fastapi_suite" not in client.__dict__:
                plugin._track(client, vantorel_community.CoverageMap)
            return send(client, *args, **kwargs)

        tracked_send.__wrapped__ = send
        TestClient.send = tracked_send

    def _track(self, client, coverage_map):
        import warnings

        client.__dict__["_fastapi_suite"] = None
        self.counts["clients"] += 1
        app, reason = _fastapi_app(client.app)
        if app is None:
            self.counts["untracked"][reason] = self.counts["untracked"].get(reason, 0) + 1
            return
        # The document the app serves, made without leaving it cached: a test may change routes later.
        had = "openapi_schema" in app.__dict__
        kept = app.__dict__.get("openapi_schema")
        step = "openapi()"
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                document = app.openapi()
            document = _loads(_dumps(document, default=str))
            step = "from_dict"
            coverage = coverage_map.from_dict(document)
        except Exception as error:  # an app whose document does not build is a finding of its own test
            reason = f"{step} raised {type(error).__name__}: {str(error)[:200]} (in {self.current})"
            self.counts["untracked"][reason] = self.counts["untracked"].get(reason, 0) + 1
            return
        finally:
            if had:
                app.openapi_schema = kept
            else:
                app.__dict__.pop("openapi_schema", None)
                if getattr(app, "openapi_schema", None) is not None:
                    app.openapi_schema = None
        coverage.httpx.track_client(client)
        self.counts["tracked"] += 1
        state = {
            "coverage": coverage,
            "document": document,
            "last": _report_state(coverage),
            "pending": [],
            "map": coverage_map,
        }
        client.__dict__["_fastapi_suite"] = state
        inner = client.__dict__["_send_single_request"]
        plugin = self

        self.states.append(state)

        def send_single_request(request):
            plugin._catch_up(state)
            key = plugin._key(request)
            exchange = {"key": key, "request": request}
            state["pending"].append(exchange)
            try:
                response = inner(request)
            except BaseException as error:
                exchange["raised"] = type(error).__name__
                plugin._settle(state)
                raise
            exchange["response"] = response
            if response.is_closed:
                plugin._settle(state)
            else:
                close = response.close

                def closing():
                    try:
                        return close()
                    finally:
                        if state["pending"]:
                            plugin._settle(state)

                response.close = closing
            return response

        client.__dict__["_send_single_request"] = send_single_request

    def _index(self):
        index = self.indexes.get(self.current, 0)
        self.indexes[self.current] = index + 1
        return index

    def _key(self, request):
        return [self.current, self._index(), request.method, str(request.url)]

    def _catch_up(self, state):
        """Settles an exchange still waiting, or files what the map counted since the last settling with no
        exchange waiting (a response never closed, recorded when collected) as one of its own."""
        if state["pending"]:
            self._settle(state)
        elif _report_state(state["coverage"]) != state["last"]:
            state["pending"].append({"key": [self.current, self._index(), "-", "recorded late"], "request": None})
            self._settle(state)

    def _settle(self, state):
        """Gives what the map counted since the last settling to the oldest exchange still waiting."""
        now = _report_state(state["coverage"])
        exchange = state["pending"].pop(0)
        record = _exchange_record(state["last"], now)
        state["last"] = now
        _alone(state["map"], state["document"], exchange, record)
        record = {"kind": "exchange", **exchange, **record}
        self.file.write(_dumps(record, sort_keys=True) + "\n")

    # Outcomes ---------------------------------------------------------------------------------------------

    def pytest_collectstart(self, collector):
        self.current = f"<collecting {collector.nodeid}>"

    def pytest_runtest_logstart(self, nodeid, location):
        self.current = nodeid

    def pytest_runtest_logfinish(self, nodeid, location):
        # A response the test left open and unclosed is settled with its test, with what was counted by then.
        for state in self.states:
            while state["pending"]:
                self._settle(state)
        self.current = f"<after {nodeid}>"

    def pytest_runtest_logreport(self, report):
        if self.is_worker:
            return
        outcome = report.outcome
        if hasattr(report, "wasxfail"):
            outcome = "xfailed" if report.skipped else "xpassed"
        elif report.when != "call" and report.failed:
            outcome = "error"
        elif report.when != "call" and report.passed:
            outcome = None
        previous = self.outcomes.get(report.nodeid)
        if outcome and (previous in (None, "passed") or outcome == "error"):
            self.outcomes[report.nodeid] = outcome

    def pytest_sessionfinish(self, session):
        if self.file is not None:
            for state in self.states:
                self._catch_up(state)
            self.file.write(_dumps({"kind": "clients", **self.counts}, sort_keys=True) + "\n")
            self.file.close()
        if not self.is_worker:
            with open(self.out / "outcomes.jsonl", "w", encoding="utf-8") as out:
                for nodeid, outcome in sorted(self.outcomes.items()):
                    out.write(_dumps({"nodeid": nodeid, "outcome": outcome}) + "\n")


def _xdist_running(config):
    return getattr(config.option, "numprocesses", None) not in (None, 0, "0")


def _fastapi_app(app):
    """The FastAPI application a client's ASGI app is or wraps (middleware keep theirs in `app`)."""
    from fastapi import FastAPI

    for _ in range(8):
        if isinstance(app, FastAPI):
            return app, None
        app = getattr(app, "app", None)
        if app is None:
            break
    return None, "not a FastAPI app"


def pytest_configure(config):
    if os.environ.get(MODE_VAR):
        config.pluginmanager.register(_Plugin(config), "fastapi_suite_run")
        config.pluginmanager.register(_scheduling(), "fastapi_suite_scheduling")


def _scheduling():
    """xdist's scheduling by file, but with the tests of one `xdist_group` on one worker, as the suite's own
    loadgroup run keeps them (they share files in the working folder): a module-level client then meets its
    exchanges in the same order on every run, which its counts depend on."""
    import pytest

    class Scheduling:
        @pytest.hookimpl(tryfirst=True)
        def pytest_xdist_make_scheduler(self, config, log):
            from xdist.scheduler import LoadGroupScheduling

            class FileOrGroup(LoadGroupScheduling):
                def _split_scope(self, nodeid):
                    scope = super()._split_scope(nodeid)
                    return nodeid.split("::", 1)[0] if scope == nodeid else scope

            return FileOrGroup(config, log)

    return Scheduling()


# ----------------------------------------------------------------------------------------------------------
# The driver


def module_tag(module_dir):
    found = sorted(pathlib.Path(module_dir).glob("vantorel_community.cpython-*.so"))
    if len(found) != 1:
        sys.exit(f"fastapi_suite: {module_dir} holds {len(found)} vantorel_community.cpython-*.so; it needs one")
    match = re.match(r"vantorel_community\.cpython-(\d)(\d+)", found[0].name)
    return f"{match.group(1)}.{match.group(2)}"


def find_python(version, given):
    if given:
        return given
    candidates = []
    main = pathlib.Path("/work/main/.venv/bin/python")
    if main.exists():
        candidates.append(main.resolve())
    candidates += sorted(pathlib.Path.home().glob(f".pyenv/versions/{version}.*/bin/python{version}"), reverse=True)
    which = shutil.which(f"python{version}")
    if which:
        candidates.append(pathlib.Path(which))
    for candidate in candidates:
        try:
            said = subprocess.run(
                [
                    str(candidate),
                    "-c",
                    "import sys; print('%d.%d' % sys.version_info[:2]); print(sys.prefix == sys.base_prefix)",
                ],
                capture_output=True,
                text=True,
                timeout=30,
            ).stdout.split()
        except OSError:
            continue
        if said and said[0] == version and said[1] == "True":
            return str(candidate)
    sys.exit(
        f"fastapi_suite: the module is built for CPython {version}, and no python{version} was found "
        f"(looked beside /work/main/.venv, in ~/.pyenv/versions, on PATH): give one with --python"
    )


def ensure_venv(work, python, version):
    venv = work / f"venv-{version}"
    stamp = venv / "fastapi-suite.stamp"
    wanted = hashlib.sha256(REQUIREMENTS.read_bytes() + VERSION.encode()).hexdigest()
    if stamp.exists() and stamp.read_text() == wanted:
        return venv
    if venv.exists():
        shutil.rmtree(venv)
    print(f"fastapi_suite: making {venv} from {python}", flush=True)
    subprocess.run([python, "-m", "venv", str(venv)], check=True)
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "-q"]
    subprocess.run(pip + ["-r", str(REQUIREMENTS)], check=True)
    subprocess.run(pip + ["--no-deps", str(sdist(work, venv))], check=True)
    stamp.write_text(wanted)
    return venv


def sdist(work, venv):
    path = work / SDIST
    if not path.exists():
        print(f"fastapi_suite: downloading {SDIST}", flush=True)
        subprocess.run(
            [
                str(venv / "bin" / "python"),
                "-m",
                "pip",
                "download",
                "-q",
                "--no-deps",
                "--no-binary",
                ":all:",
                f"fastapi=={VERSION}",
                "-d",
                str(work),
            ],
            check=True,
        )
    return path


def ensure_suite(work, venv):
    suite = work / f"fastapi-{VERSION}"
    if not (suite / "tests").is_dir():
        with tarfile.open(sdist(work, venv)) as archive:
            archive.extractall(work, filter="data")
    return suite


def run_suite(work, venv, suite, name, mode, module_dir, jobs, tests, extra):
    out = work / "runs" / name
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    env = dict(os.environ)
    paths = ["docs_src", str(HERE)]
    if module_dir:
        paths.append(str(pathlib.Path(module_dir).resolve()))
        env[MODULE_VAR] = str(pathlib.Path(module_dir).resolve())
    env["PYTHONPATH"] = os.pathsep.join(paths)
    env[MODE_VAR] = mode
    env[OUT_VAR] = str(out)
    env.pop("_VANTOREL_XDIST", None)
    command = [
        str(venv / "bin" / "python"),
        "-m",
        "pytest",
        *tests,
        "-p",
        "fastapi_suite",
        "-q",
        "-p",
        "no:cacheprovider",
        "-o",
        "console_output_style=classic",
    ]
    if jobs > 1:
        command += ["-n", str(jobs), "--dist", "loadgroup"]  # scheduled by file or group: see _scheduling
    command += extra
    print(f"fastapi_suite: {name}: {' '.join(command[1:])}", flush=True)
    started = time.monotonic()
    with open(out / "pytest.log", "w") as log:
        result = subprocess.run(command, cwd=suite, env=env, stdout=log, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - started
    tail = (out / "pytest.log").read_text(errors="replace").strip().splitlines()[-1:]
    print(f"fastapi_suite: {name}: {seconds:.0f} s, pytest exit {result.returncode}: {' '.join(tail)}", flush=True)
    (out / "run.json").write_text(
        json.dumps(
            {
                "seconds": seconds,
                "exit": result.returncode,
                "module": module_dir,
                "fingerprint": fingerprint(module_dir, tests + extra),
            }
        )
    )
    return out


def fingerprint(module_dir, selection):
    """What a run's records follow from: this tool, the module's files and the tests chosen."""
    digest = hashlib.sha256(pathlib.Path(__file__).read_bytes())
    for path in sorted(pathlib.Path(module_dir).iterdir()) if module_dir else []:
        if path.name.startswith(("vantorel_community.", "_vantorel_community_helpers")):
            digest.update(path.name.encode() + path.read_bytes())
    digest.update("\0".join(selection).encode())
    return digest.hexdigest()


def reusable(run, module_dir, selection):
    try:
        kept = json.loads((run / "run.json").read_text())
    except (OSError, ValueError):
        return False
    return kept.get("fingerprint") == fingerprint(module_dir, selection) and (run / "outcomes.jsonl").exists()


def run_name(module_dir):
    """A run's folder, named after the module's, so that the runs of several builds stay side by side."""
    return "tracked" + re.sub(r"[^A-Za-z0-9.]+", "-", str(pathlib.Path(module_dir).resolve()))


def load_outcomes(run):
    with open(run / "outcomes.jsonl", encoding="utf-8") as lines:
        return {row["nodeid"]: row["outcome"] for row in map(json.loads, lines)}


def load_exchanges(run):
    exchanges, clients = {}, {"clients": 0, "tracked": 0, "untracked": {}}
    for path in sorted(run.glob("exchanges-*.jsonl")):
        with open(path, encoding="utf-8") as lines:
            for row in map(json.loads, lines):
                if row["kind"] == "clients":
                    clients["clients"] += row["clients"]
                    clients["tracked"] += row["tracked"]
                    for reason, n in row["untracked"].items():
                        clients["untracked"][reason] = clients["untracked"].get(reason, 0) + n
                    continue
                key = tuple(row.pop("key"))
                row.pop("kind")
                exchanges[key] = row
    return exchanges, clients


def changed_outcomes(untracked, tracked):
    """Tests whose outcome differs, with a test only one run has shown as missing."""
    return sorted(
        (nodeid, untracked.get(nodeid, "missing"), tracked.get(nodeid, "missing"))
        for nodeid in set(untracked) | set(tracked)
        if untracked.get(nodeid) != tracked.get(nodeid)
    )


def differing(before, after):
    """Exchanges in both runs whose records differ, and the keys only one run has."""
    changed = sorted(key for key in before.keys() & after.keys() if before[key] != after[key])
    return changed, sorted(before.keys() - after.keys()), sorted(after.keys() - before.keys())


def show(record):
    """One exchange's record, briefly: verdict, failing rows, and the targets' rows."""
    parts = [f"verdict {record['verdict']}", f"operation {record['operation']}", f"status {record.get('status')}"]
    if record.get("raised"):
        parts.append(f"raised {record['raised']}")
    if record["failing"]:
        parts.append("failing " + ", ".join(record["failing"]))
    return "; ".join(parts)


def row_changes(before, after):
    lines = []
    for target in sorted(set(before["targets"]) | set(after["targets"])):
        old = before["targets"].get(target, {"rows": {}})
        new = after["targets"].get(target, {"rows": {}})
        for path in sorted(set(old["rows"]) | set(new["rows"])):
            if old["rows"].get(path) != new["rows"].get(path):
                lines.append(f"      {target} {path}: {old['rows'].get(path)} -> {new['rows'].get(path)}")
        for field in ("verdict", "hits", "cut_short"):
            if old.get(field) != new.get(field):
                lines.append(f"      {target} {field}: {old.get(field)} -> {new.get(field)}")
    for field in ("status", "responses", "unmatched", "dropped", "partial", "raised"):
        if before.get(field) != after.get(field):
            lines.append(f"      {field}: {before.get(field)} -> {after.get(field)}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", required=True, help="the folder of one build's module (build/py/python)")
    parser.add_argument("--after", required=True, help="the folder of the other build's module")
    parser.add_argument("--work", default=str(ROOT / "build" / "fastapi-suite"), help="venv, suite and runs")
    parser.add_argument("--python", help="the CPython the modules are built for (found when not given)")
    parser.add_argument("--jobs", type=int, default=3, help="pytest-xdist workers (default 3)")
    parser.add_argument(
        "--fresh",
        action="store_true",
        help="run again what an earlier run of the same tool, module files and tests would give",
    )
    parser.add_argument("--list", type=int, default=50, help="changed exchanges to show (default 50)")
    parser.add_argument("--tests", nargs="+", default=["tests"], help="the suite's paths to run (default tests)")
    parser.add_argument("pytest_args", nargs="*", help="more pytest arguments, after --")
    args = parser.parse_args()

    work = pathlib.Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    versions = {module_tag(args.before), module_tag(args.after)}
    if len(versions) != 1:
        sys.exit(
            f"fastapi_suite: the two modules are built for different CPythons ({', '.join(sorted(versions))}): "
            "build both for one"
        )
    [version] = versions
    venv = ensure_venv(work, find_python(version, args.python), version)
    suite = ensure_suite(work, venv)

    # One untracked run per CPython and selection of tests, kept for later comparisons.
    selection = args.tests + args.pytest_args
    untracked_name = f"untracked-{version}" + (
        "" if selection == ["tests"] else "-" + hashlib.sha256("\0".join(selection).encode()).hexdigest()[:12]
    )
    suffix = untracked_name[len(f"untracked-{version}") :]
    untracked_dir = work / "runs" / untracked_name
    if args.fresh or not reusable(untracked_dir, None, selection):
        untracked_dir = run_suite(
            work, venv, suite, untracked_name, "untracked", None, args.jobs, args.tests, args.pytest_args
        )
    else:
        print(f"fastapi_suite: reusing {untracked_dir} (--fresh to run it again)")
    untracked = load_outcomes(untracked_dir)
    runs = {}
    for side, module in (("before", args.before), ("after", args.after)):
        run = work / "runs" / (run_name(module) + suffix)
        if args.fresh or not reusable(run, module, selection):
            run = run_suite(work, venv, suite, run.name, "tracked", module, args.jobs, args.tests, args.pytest_args)
        else:
            print(f"fastapi_suite: reusing {run}: the same tool, module files and tests (--fresh to run it again)")
        runs[side] = run

    print()
    outcomes_changed = 0
    results = {}
    for side, module in (("before", args.before), ("after", args.after)):
        tracked = load_outcomes(runs[side])
        exchanges, clients = load_exchanges(runs[side])
        results[side] = exchanges
        changed = changed_outcomes(untracked, tracked)
        outcomes_changed += len(changed)
        seconds = json.loads((runs[side] / "run.json").read_text())["seconds"]
        by_outcome = {}
        for outcome in tracked.values():
            by_outcome[outcome] = by_outcome.get(outcome, 0) + 1
        print(
            f"{side} ({module}): {len(tracked)} tests ({', '.join(f'{n} {o}' for o, n in sorted(by_outcome.items()))}), "
            f"{len(exchanges)} exchanges, {clients['tracked']} of {clients['clients']} clients tracked "
            f"{clients['untracked'] or ''}, {seconds:.0f} s"
        )
        print(f"  tests whose outcome tracking changed: {len(changed)}")
        for nodeid, old, new in changed:
            print(f"    {nodeid}: untracked {old}, tracked {new}")

    changed, only_before, only_after = differing(results["before"], results["after"])
    # Verdict changes first: they are what a user sees; then those whose rows alone changed.
    flipped = [key for key in changed if results["before"][key]["verdict"] != results["after"][key]["verdict"]]
    changed = flipped + [key for key in changed if key not in set(flipped)]
    print(
        f"\nexchanges in both runs: {len(results['before'].keys() & results['after'].keys())}; "
        f"changed: {len(changed)} ({len(flipped)} of them in verdict, the rest in keyword rows only); "
        f"only before: {len(only_before)}; only after: {len(only_after)}"
    )
    for key in changed[: args.list]:
        before, after = results["before"][key], results["after"][key]
        what = f"verdict {before['verdict']} -> {after['verdict']}" if key in flipped else "rows"
        print(f"  [{what}] {key[0]} #{key[1]} {key[2]} {key[3]}")
        print(f"    before: {show(before)}")
        print(f"    after:  {show(after)}")
        print("\n".join(row_changes(before, after)))
    for label, keys in (("only before", only_before), ("only after", only_after)):
        for key in keys[: args.list]:
            print(f"  {label}: {key[0]} #{key[1]} {key[2]} {key[3]}")
    summary = {
        "changed": [list(k) for k in changed],
        "verdict_changed": [list(k) for k in flipped],
        "only_before": [list(k) for k in only_before],
        "only_after": [list(k) for k in only_after],
        "outcomes_changed": outcomes_changed,
    }
    diff = work / "runs" / f"diff-{runs['before'].name}-vs-{runs['after'].name}.json"
    diff.write_text(json.dumps(summary, indent=1))
    print(f"\n(the lists in full: {diff})")
    return 1 if changed or only_before or only_after or outcomes_changed else 0


if __name__ == "__main__":
    sys.exit(main())
