"""Report methods: argument checks before the map is touched, and report files on disk."""

import json
import os
import pathlib
import resource
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from vantorel_community import CoverageMap

DOCUMENT = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/items": {
            "get": {
                "parameters": [{"name": "n", "in": "query", "schema": {"type": "integer", "minimum": 1}}],
                "responses": {"200": {"description": "ok"}},
            }
        }
    },
}


@pytest.fixture
def coverage():
    return CoverageMap.from_dict(DOCUMENT)


def without_time(report):
    report = dict(report)
    report.pop("generated_at")
    return report


def test_save_json_report_creates_missing_folders(coverage, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert coverage.save_json_report(output_file="out/a/b.json") is None
    written = json.loads((tmp_path / "out" / "a" / "b.json").read_text())
    assert without_time(written) == without_time(json.loads(coverage.generate_json_report()))
    assert sorted(p.name for p in (tmp_path / "out" / "a").iterdir()) == ["b.json"]


@pytest.mark.parametrize(
    "arguments, name, first_line",
    [
        ({}, "coverage.html", "<!DOCTYPE html>"),
        ({"format": "json"}, "coverage.json", '{"$schema"'),
        ({"format": "markdown"}, "coverage.md", "<!-- vantorel-coverage-report -->"),
    ],
)
def test_save_report_writes_the_default_file_of_its_format(coverage, tmp_path, monkeypatch, arguments, name, first_line):
    monkeypatch.chdir(tmp_path)
    coverage.save_report(**arguments)
    assert (tmp_path / name).read_text().startswith(first_line)


def test_save_report_replaces_an_older_report_whole(coverage, tmp_path):
    target = tmp_path / "r.json"
    target.write_text("x" * 100000)
    coverage.save_report(output_file=str(target), format="json", title="ignored")
    assert json.loads(target.read_text())["version"] == "1.0"
    assert [p.name for p in tmp_path.iterdir()] == ["r.json"]


def test_generate_report_json_ignores_the_title(coverage):
    assert without_time(json.loads(coverage.generate_report(format="json", title="T"))) == without_time(
        json.loads(coverage.generate_json_report())
    )


@pytest.mark.parametrize(
    "output_file, start",
    [("", "Failed to create file : "), (".", "Failed to create file .: "), ("a\0b", "Failed to create file a\0b: ")],
)
def test_a_file_that_cannot_be_created_raises_oserror_with_the_path(coverage, tmp_path, monkeypatch, output_file, start):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(OSError) as raised:
        coverage.save_json_report(output_file=output_file)
    assert str(raised.value).startswith(start)
    assert list(tmp_path.iterdir()) == []


def test_a_parent_that_is_a_file_raises_and_keeps_the_file(coverage, tmp_path):
    (tmp_path / "plain").write_text("keep")
    with pytest.raises(OSError, match=r"^Failed to create file .*plain/r\.md: Not a directory \(os error 20\)$"):
        coverage.save_markdown_report(output_file=str(tmp_path / "plain" / "r.md"))
    assert (tmp_path / "plain").read_text() == "keep"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda c: c.generate_report(format="JSON"), ValueError, "Unknown format `JSON`; expected one of: html, json, markdown"),
        (lambda c: c.save_report(format="pdf"), ValueError, "Unknown format `pdf`; expected one of: html, json, markdown"),
        (
            lambda c: c.generate_markdown_report(columns=[]),
            ValueError,
            "`columns` is empty; expected one or more of: parameters, keywords, responses, examples",
        ),
        (
            lambda c: c.generate_markdown_report(columns=["keywords", "gaps"]),
            ValueError,
            "Unknown column `gaps`; expected one of: parameters, keywords, responses, examples",
        ),
        (
            lambda c: c.generate_text_report(width=80, show_missing=["keyword"]),
            ValueError,
            "Unknown report item `keyword`; expected one of: parameter",
        ),
        (
            lambda c: c.generate_text_report(),
            TypeError,
            "CoverageMap.generate_text_report() missing 1 required keyword argument: 'width'",
        ),
    ],
)
def test_argument_errors_raise_before_anything_is_done(coverage, tmp_path, monkeypatch, call, error, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as raised:
        call(coverage)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda c: c.save_json_report(output_file=pathlib.Path("x.json")), "output_file"),
        (lambda c: c.generate_markdown_report(columns="keywords"), "columns"),
        (lambda c: c.generate_markdown_report(columns=["keywords", 3]), "columns"),
        (lambda c: c.generate_markdown_report(is_pull_request=1), "is_pull_request"),
        (lambda c: c.generate_markdown_report(weak_threshold="0.5"), "weak_threshold"),
        (lambda c: c.generate_text_report(width="80"), "width"),
        (lambda c: c.generate_text_summary(colored=None), "colored"),
        (lambda c: c.generate_report(format=None), "format"),
    ],
)
def test_wrongly_typed_arguments_raise_typeerror_noted_with_their_name(coverage, call, name):
    with pytest.raises(TypeError) as raised:
        call(coverage)
    assert raised.value.__notes__ == [f"while processing '{name}'"]


def test_negative_width_overflows(coverage):
    with pytest.raises(OverflowError) as raised:
        coverage.generate_text_report(width=-1)
    assert raised.value.__notes__ == ["while processing 'width'"]


def test_accepted_markdown_and_text_options(coverage):
    keywords_only = coverage.generate_markdown_report(columns=["Keywords", "keywords"], weak_threshold=5)
    assert keywords_only.startswith("<!-- vantorel-coverage-report -->")
    assert coverage.generate_markdown_report() != keywords_only
    assert isinstance(coverage.generate_text_report(width=100, show_missing=["PARAMETER"]), str)
    assert coverage.generate_text_report(width=100, show_missing=[]) == coverage.generate_text_report(width=100)
    summary = coverage.generate_text_summary(colored=False)
    assert summary.splitlines()[0].startswith("Operations") and not summary.endswith("\n")


def test_html_title_defaults_to_the_product_name(coverage, tmp_path):
    assert "<title>Vantorel Report" in coverage.generate_report()
    coverage.save_html_report(output_file=str(tmp_path / "r.html"), title="Pets & co")
    page = (tmp_path / "r.html").read_text()
    assert "Pets &amp; co" in page and "Vantorel Report" not in page


def release_fifo_reader(keep):
    try:
        os.close(os.open(keep, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass  # no reader waits


def fifo_reader(path, keep):
    """A thread that reads the FIFO at `path` to its end; `release()` frees a reader still waiting
    for a writer (through `keep`, a second name of the FIFO), so every wait stays bounded."""
    received = bytearray()

    def read():
        fd = os.open(path, os.O_RDONLY)
        try:
            while chunk := os.read(fd, 65536):
                received.extend(chunk)
        finally:
            os.close(fd)

    def release():
        release_fifo_reader(keep)
        thread.join(timeout=30)
        assert not thread.is_alive()

    thread = threading.Thread(target=read, daemon=True)
    thread.start()
    return received, release


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "pipe"
    os.mkfifo(path)
    (tmp_path / "keep").mkdir()
    os.link(path, tmp_path / "keep" / "pipe")
    return path


@pytest.mark.parametrize(
    "save",
    [
        lambda c, f: c.save_html_report(output_file=f),
        lambda c, f: c.save_json_report(output_file=f),
        lambda c, f: c.save_markdown_report(output_file=f),
        lambda c, f: c.save_report(output_file=f, format="markdown"),
    ],
)
def test_a_fifo_reader_gets_the_report_and_the_fifo_stays(coverage, fifo, save):
    received, release = fifo_reader(str(fifo), str(fifo.parent / "keep" / "pipe"))
    save(coverage, str(fifo))
    release()
    assert received.decode().startswith(("<!DOCTYPE html>", '{"$schema"', "<!-- vantorel-coverage-report -->"))
    assert fifo.is_fifo()
    assert sorted(p.name for p in fifo.parent.iterdir()) == ["keep", "pipe"]


def test_a_reader_that_leaves_early_gives_the_write_error(fifo):
    import os
    import threading

    # A report far larger than the write buffer and than what a pipe holds.
    many = dict(DOCUMENT, paths={f"/items{i}": DOCUMENT["paths"]["/items"] for i in range(300)})
    coverage = CoverageMap.from_dict(many)
    thread = threading.Thread(target=lambda: os.close(os.open(fifo, os.O_RDONLY)), daemon=True)
    thread.start()
    try:
        with pytest.raises(OSError) as raised:
            coverage.save_json_report(output_file=str(fifo))
    finally:
        release_fifo_reader(str(fifo.parent / "keep" / "pipe"))
        thread.join(timeout=30)
    assert str(raised.value) == f"Failed to write to file {fifo}: Broken pipe (os error 32)"


def test_an_existing_file_is_written_in_place(coverage, tmp_path):
    """Its mode, its other names and the links to it all see the new report; nothing is put in its place."""
    target = tmp_path / "results" / "coverage.md"
    target.parent.mkdir()
    target.write_text("old report")
    target.chmod(0o600)
    os.link(target, tmp_path / "other-name.md")
    (tmp_path / "link.md").symlink_to(target)
    before = target.stat()
    coverage.save_markdown_report(output_file=str(tmp_path / "link.md"))
    after = target.stat()
    expected = coverage.generate_markdown_report()
    assert (after.st_ino, stat.S_IMODE(after.st_mode)) == (before.st_ino, 0o600)
    assert (tmp_path / "other-name.md").read_text() == expected
    assert (tmp_path / "link.md").is_symlink()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.md", "other-name.md", "results"]
    assert [p.name for p in target.parent.iterdir()] == ["coverage.md"]


# A report far larger than the write buffer and than what a pipe holds.
MANY_PATHS = dict(DOCUMENT, paths={f"/items{i}": DOCUMENT["paths"]["/items"] for i in range(300)})


def every_name(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def regular_file(tmp_path):
    target = tmp_path / "r.json"
    target.write_text("old report")
    target.chmod(0o640)
    return target, target


def symbolic_link(tmp_path):
    target = tmp_path / "real" / "r.json"
    target.parent.mkdir()
    target.write_text("old report")
    target.chmod(0o640)
    (tmp_path / "link.json").symlink_to(target)
    return tmp_path / "link.json", target


def hard_link(tmp_path):
    target = tmp_path / "r.json"
    target.write_text("old report")
    target.chmod(0o640)
    os.link(target, tmp_path / "other-name.json")
    return target, tmp_path / "other-name.json"


def absent(tmp_path):
    return tmp_path / "out" / "r.json", tmp_path / "out" / "r.json"


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize(
    ("make", "replaced"),
    [(regular_file, True), (symbolic_link, True), (hard_link, False), (absent, True)],
    ids=["regular file", "symbolic link", "hard link", "absent"],
)
def test_a_regular_file_is_replaced_whole_and_a_file_with_other_names_written_in_place(
    coverage, tmp_path, make, replaced
):
    """A new file beside the report, renamed over it: it keeps the old one's mode, the path stays
    a link where it was one, and nothing else is left in the folder. A file with hard links keeps
    them: it is written in place, so that every name shows the new report."""
    output, target = make(tmp_path)
    existed = target.exists()
    before = target.stat() if existed else None
    names = every_name(tmp_path) if existed else sorted([*every_name(tmp_path), "out", "out/r.json"])
    coverage.save_json_report(output_file=str(output))
    after = target.stat()
    assert without_time(json.loads(target.read_text())) == without_time(json.loads(coverage.generate_json_report()))
    assert stat.S_IMODE(after.st_mode) == (0o640 if existed else 0o666 & ~umask())
    if existed:
        assert (after.st_ino != before.st_ino) == replaced
    assert output.is_symlink() == (make is symbolic_link)
    assert every_name(tmp_path) == names


@pytest.mark.parametrize("make", [regular_file, symbolic_link], ids=["regular file", "symbolic link"])
def test_a_save_that_fails_midway_leaves_the_previous_report_whole(tmp_path, make):
    coverage = CoverageMap.from_dict(MANY_PATHS)
    output, target = make(tmp_path)
    coverage.save_json_report(output_file=str(output))
    previous = target.read_bytes()
    names = every_name(tmp_path)
    # Beyond this size a write fails with EFBIG (Python ignores SIGXFSZ), as on a full disk.
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, hard))
    try:
        with pytest.raises(OSError) as raised:
            coverage.save_json_report(output_file=str(output))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    assert str(raised.value) == f"Failed to write to file {output}: File too large (os error 27)"
    assert target.read_bytes() == previous
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert every_name(tmp_path) == names


def test_a_device_is_written_in_place(coverage):
    before = os.stat("/dev/null")
    coverage.save_html_report(output_file="/dev/null")
    after = os.stat("/dev/null")
    assert stat.S_ISCHR(after.st_mode) and (after.st_ino, after.st_rdev) == (before.st_ino, before.st_rdev)
    assert [name for name in os.listdir("/dev") if name.startswith(".null")] == []


INTERRUPTED_SAVE = """
import fcntl, os, signal
from vantorel_community import CoverageMap

document = {json}
coverage = CoverageMap.from_dict(document)
# Nobody reads this pipe: the save blocks once it is full.
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
raised = []

def interrupt(signum, frame):
    # The first SIGINT alone raises, so that later ones cannot end the process outside the try.
    if not raised:
        raised.append(signum)
        raise KeyboardInterrupt

signal.signal(signal.SIGINT, interrupt)
print("saving", flush=True)
try:
    coverage.save_json_report(output_file=f"/dev/fd/{{write_end}}")
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


WRITE_SYSCALL = {"x86_64": "1", "aarch64": "64"}.get(os.uname().machine)


def blocked_in_write(pid):
    try:
        with open(f"/proc/{pid}/syscall") as current:
            return current.read().split()[0] == WRITE_SYSCALL
    except (OSError, IndexError):
        return False


@pytest.mark.skipif(WRITE_SYSCALL is None, reason="the write system call's number on this machine is not known here")
def test_ctrl_c_stops_a_save_blocked_on_a_pipe():
    script = INTERRUPTED_SAVE.format(json=repr(MANY_PATHS))
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 20
    try:
        assert process.stdout.readline() == "saving\n"
        # Ctrl-C once the save is blocked writing, not before: a signal that comes earlier is
        # handled before the call, or only marks the handler due while the report is rendered.
        while process.poll() is None and not blocked_in_write(process.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        while process.poll() is None and time.monotonic() < deadline:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                pass
    finally:
        if process.poll() is None:
            process.kill()
        out, err = process.communicate(timeout=30)
    assert (process.returncode, out, err) == (0, "KeyboardInterrupt\n", "")


def nobody():
    import pwd

    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


@pytest.fixture
def shared_folder():
    """A folder under /tmp that another user can reach (the test's own tmp_path is root's alone)."""
    import shutil
    import tempfile

    folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-shared-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


# Another user's process in a folder both can write to: it keeps its own file at the report's name and
# swaps it for a link to a file of root's and back, as fast as it can, until told to stop.
def swap_for_a_link(folder, report, victim, stop, ready):
    uid, gid = nobody()
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
    own, link = folder / ".own", folder / ".link"
    deadline = time.monotonic() + 60
    first = True
    while not stop.exists() and time.monotonic() < deadline:
        for step in (own.touch, lambda: os.symlink(victim, link)):
            try:
                step()
            except OSError:
                pass  # left from the round before
        for name in (link, own):
            try:
                os.rename(name, report)
            except OSError:
                pass  # a file of root's is in its place (the folder is sticky)
        if first:
            os.write(ready, b"r")
            first = False


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root, to act as another user")
def test_a_save_never_hands_a_file_to_the_user_who_swaps_the_report_for_a_link(coverage, shared_folder, tmp_path):
    """Root saves into a sticky folder that everybody can write to, like /tmp, while another user swaps
    their own file at the report's name for a link to a file of root's: that file never changes owner
    or content, whichever entry the save finds."""
    import warnings

    shared_folder.chmod(0o1777)
    victim = tmp_path / "victim"
    victim.write_text("root's own")
    victim.chmod(0o600)
    report, stop = shared_folder / "r.json", shared_folder / "stop"
    ready_read, ready_write = os.pipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with threads: the child runs only os calls
        child = os.fork()
    if child == 0:
        status = 1
        try:
            swap_for_a_link(shared_folder, report, victim, stop, ready_write)
            status = 0
        finally:
            os._exit(status)
    os.close(ready_write)
    saved = refused = 0
    try:
        assert os.read(ready_read, 1) == b"r"
        for _ in range(1000):
            try:
                coverage.save_json_report(output_file=str(report))
                saved += 1
            except OSError as error:
                # Refused where the link of the other user is found (it is not followed), or where
                # the name changed under every examination.
                assert str(error).startswith(f"Failed to create file {report}: ")
                refused += 1
    finally:
        stop.touch()
        os.close(ready_read)
        _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    after = victim.stat()
    assert (after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)) == (0, 0, 0o600)
    assert victim.read_text() == "root's own"
    assert [p.name for p in shared_folder.iterdir() if p.name.endswith(".tmp")] == []
    assert saved + refused == 1000


SAVE_AS = """
import json, os, sys
from vantorel_community import CoverageMap

folder, row, user = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
coverage = CoverageMap.from_dict(json.loads(sys.argv[4]))
if user is not None:
    os.setgroups([])
    os.setgid(user[1])
    os.setuid(user[0])
name = "r" * 250 + ".json" if row == "long name" else "r.json"
target = os.path.join(folder, name)
with open(target, "w") as old:
    old.write("old report")
if row == "read-only file":
    os.chmod(target, 0o444)
if row == "temporary names taken":
    # What another process can lay in the save's way: the names that its process id and a count
    # would give, as files and as links to a file of theirs.
    with open(os.path.join(folder, "theirs"), "w") as theirs:
        theirs.write("theirs")
    for n in range(16):
        taken = os.path.join(folder, f".{name}.{os.getpid()}-{n}.tmp")
        if n % 2:
            os.symlink("theirs", taken)
        else:
            with open(taken, "w") as file:
                file.write("taken")
before = os.stat(target).st_ino
try:
    coverage.save_json_report(output_file=target)
    error = None
except OSError as raised:
    error = str(raised)
with open(target) as report:
    start = report.read(10)
print(json.dumps({"error": error, "replaced": os.stat(target).st_ino != before, "start": start}))
"""


def save_as_another_process(folder, row, user):
    """The save in a process of its own: as `user` (uid, gid) where given, and with the count behind
    the temporary names the previous writer chose from at its start."""
    folder.chmod(0o755)
    if user is not None:
        os.chown(folder, *user)
    result = subprocess.run(
        [sys.executable, "-c", SAVE_AS, str(folder), row, json.dumps(user), json.dumps(DOCUMENT)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize(
    "row, error, replaced, start",
    [
        # open(path, "w") refuses a file its owner made read-only, and so does the save.
        ("read-only file", "Failed to create file {}: Permission denied (os error 13)", False, "old report"),
        # Taken names and a name near the longest the folder allows: still a new file, renamed over.
        ("temporary names taken", None, True, '{"$schema"'),
        ("long name", None, True, '{"$schema"'),
    ],
)
def test_a_save_replaces_only_a_file_the_user_could_open_and_finds_a_free_temporary_name(
    shared_folder, row, error, replaced, start
):
    user = nobody() if os.geteuid() == 0 else None  # root may write a read-only file: act as a user
    before = {p.name for p in shared_folder.iterdir()}
    result = save_as_another_process(shared_folder, row, user)
    target = next(p for p in shared_folder.iterdir() if p.name.startswith("rrr") or p.name == "r.json")
    assert result == {"error": error and error.format(target), "replaced": replaced, "start": start}
    others = sorted({p.name for p in shared_folder.iterdir()} - before - {target.name})
    if row == "temporary names taken":
        assert len(others) == 17 and (shared_folder / "theirs").read_text() == "theirs"
        assert sorted(p.read_text() for p in shared_folder.glob(".r.json.*.tmp")) == ["taken"] * 8 + ["theirs"] * 8
    else:
        assert others == []


# POSIX ACLs in the kernel's own form (the system.posix_acl_* attributes), so that no acl tools are
# needed: a version, then (tag, permissions, id) entries in tag order.
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xFFFFFFFF


def acl(*entries):
    import struct

    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, permissions, user) for tag, permissions, user in entries)


# The owner may read and write, the user nobody (65534) may read, the group and the others nothing.
NOBODY_READS = acl((ACL_USER_OBJ, 6, NO_ID), (ACL_USER, 4, 65534), (ACL_GROUP_OBJ, 0, NO_ID), (ACL_MASK, 4, NO_ID),
                   (ACL_OTHER, 0, NO_ID))
# A folder's default ACL that lets nobody read what is made in it.
NOBODY_READS_BY_DEFAULT = acl((ACL_USER_OBJ, 7, NO_ID), (ACL_USER, 4, 65534), (ACL_GROUP_OBJ, 5, NO_ID),
                              (ACL_MASK, 7, NO_ID), (ACL_OTHER, 0, NO_ID))


def attributes(path):
    return {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))}


def set_attribute(path, name, value):
    import errno

    try:
        os.setxattr(path, name, value)
    except OSError as error:
        if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            pytest.skip(f"the file system of {path} keeps no {name}")
        raise


def file_with_an_acl(folder):
    """The report's own ACL and an attribute of the user's: the new file carries both."""
    target = folder / "r.json"
    target.write_text("old report")
    target.chmod(0o640)
    set_attribute(target, "user.origin", b"ci")
    set_attribute(target, "system.posix_acl_access", NOBODY_READS)
    return target


def file_in_a_folder_with_a_default_acl(folder):
    """A report made before its folder took a default ACL has none: the save gives it none either."""
    target = folder / "r.json"
    target.write_text("old report")
    target.chmod(0o640)
    set_attribute(folder, "system.posix_acl_default", NOBODY_READS_BY_DEFAULT)
    return target


def new_file_in_a_folder_with_a_default_acl(folder):
    """A new report gets what open() gives a new file there: the folder's default ACL."""
    set_attribute(folder, "system.posix_acl_default", NOBODY_READS_BY_DEFAULT)
    return folder / "r.json"


@pytest.mark.parametrize(
    "make", [file_with_an_acl, file_in_a_folder_with_a_default_acl, new_file_in_a_folder_with_a_default_acl]
)
def test_a_saved_report_has_the_acl_and_attributes_that_a_write_through_open_leaves(coverage, tmp_path, make):
    folder = tmp_path / "reports"
    folder.mkdir()
    target = make(folder)
    if target.exists():
        expected = (stat.S_IMODE(target.stat().st_mode), attributes(target))
    else:
        with open(folder / "by-open.json", "w"):
            pass
        expected = (stat.S_IMODE((folder / "by-open.json").stat().st_mode), attributes(folder / "by-open.json"))
        os.unlink(folder / "by-open.json")
    names = sorted({*every_name(folder), "r.json"})
    coverage.save_json_report(output_file=str(target))
    assert (stat.S_IMODE(target.stat().st_mode), attributes(target)) == expected
    assert target.read_text().startswith('{"$schema"')
    assert every_name(folder) == names


@pytest.mark.parametrize(
    ("kind", "mode"),
    [("regular file", 0o6755), ("regular file", 0o2640), ("file with another name", 0o6755)],
    ids=["setuid and setgid", "setgid", "written in place"],
)
def test_saving_over_a_set_id_file_clears_set_user_and_group_id(coverage, tmp_path, kind, mode):
    """As a write through open() does (for root too here): the new report is not a set-ID program."""
    target = tmp_path / "r.json"
    target.write_text("old report")
    if kind == "file with another name":
        os.link(target, tmp_path / "other")
    target.chmod(mode)
    coverage.save_json_report(output_file=str(target))
    assert stat.S_IMODE(target.stat().st_mode) == mode & 0o777
    assert target.read_text().startswith('{"$schema"')


@pytest.fixture
def small_file_system():
    """A tmpfs of its own, with room for 16 inodes and 512 KiB, mounted by the test (as root) where
    another user can reach it."""
    import shutil
    import tempfile

    folder = pathlib.Path(tempfile.mkdtemp(prefix="vantorel-mount-"))
    folder.chmod(0o755)
    try:
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=512k,nr_inodes=16,mode=0755", "vantorel-test", str(folder)],
            capture_output=True,
            timeout=30,
        )
    except (OSError, subprocess.SubprocessError) as error:
        pytest.skip(f"cannot mount a file system here: {error}")
    if mounted.returncode != 0:
        folder.rmdir()
        pytest.skip(f"cannot mount a file system here: {mounted.stderr.decode(errors='replace').strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True, timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


def use_up(folder, inodes, blocks):
    import errno

    (folder / "filler").touch()
    count = 0
    try:
        while inodes:
            (folder / f"filler{count}").touch()
            count += 1
    except OSError as error:
        assert error.errno == errno.ENOSPC
    if blocks:
        with open(folder / "filler", "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"x" * 4096)
            except OSError as error:
                assert error.errno == errno.ENOSPC


@pytest.mark.parametrize(
    ("previous", "inodes", "blocks", "error"),
    [
        # Written in place, a save that a signal or a crash stops part-way leaves a report part old
        # and part new: the old report is left whole and the save fails.
        ("report", True, True, "Failed to create file {}: No space left on device (os error 28)"),
        ("report", True, False, "Failed to create file {}: No space left on device (os error 28)"),
        ("report", False, True, "Failed to write to file {}: No space left on device (os error 28)"),
        # Nothing to lose: written in place as open() would.
        ("empty file", True, False, None),
    ],
    ids=["no inode and no block", "no inode", "no block", "no inode, empty file"],
)
def test_on_a_full_disk_a_save_keeps_the_previous_report(
    small_file_system, previous, inodes, blocks, error
):
    coverage = CoverageMap.from_dict(MANY_PATHS)
    target = small_file_system / "r.json"
    if previous == "report":
        coverage.save_json_report(output_file=str(target))
    else:
        target.write_text("" if previous == "empty file" else previous)
    before, inode = target.read_bytes(), target.stat().st_ino
    use_up(small_file_system, inodes=inodes, blocks=blocks)
    names = every_name(small_file_system)
    if error is None:
        coverage.save_json_report(output_file=str(target))
        assert without_time(json.loads(target.read_text())) == without_time(json.loads(coverage.generate_json_report()))
    else:
        with pytest.raises(OSError) as raised:
            coverage.save_json_report(output_file=str(target))
        assert str(raised.value) == error.format(target)
        assert target.read_bytes() == before
    assert target.stat().st_ino == inode
    assert every_name(small_file_system) == names


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root, to give a link to another user")
@pytest.mark.parametrize(
    ("owner", "output", "followed"),
    [
        ("nobody", "reports/r.json", False),
        # Missing folders are not made through it either.
        ("nobody", "reports/new/r.json", False),
        ("nobody", "reports/../reports/r.json", False),
        # The user's own link, and the folder owner's, are followed.
        ("root", "reports/new/r.json", True),
    ],
)
def test_a_folder_link_that_another_user_put_in_a_sticky_folder_is_not_followed(
    coverage, shared_folder, tmp_path, owner, output, followed
):
    """A link planted as a folder of the path (/tmp/reports -> a folder of root's) is held to the
    same rule as the last name: root's report there is not replaced, nothing is made there."""
    shared_folder.chmod(0o1777)
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "r.json").write_text("root's own")
    link = shared_folder / "reports"
    link.symlink_to(victim)
    if owner == "nobody":
        os.lchown(link, *nobody())
    names = every_name(victim)
    path = shared_folder / output
    if followed:
        coverage.save_json_report(output_file=str(path))
        assert (victim / "new" / "r.json").read_text().startswith('{"$schema"')
    else:
        with pytest.raises(OSError) as raised:
            coverage.save_json_report(output_file=str(path))
        assert str(raised.value) == f"Failed to create file {path}: Permission denied (os error 13)"
        assert every_name(victim) == names and (victim / "r.json").read_text() == "root's own"


SAVE_IN_PLACE_AS = """
import json, os, sys
from vantorel_community import CoverageMap

target, user = sys.argv[1], json.loads(sys.argv[2])
coverage = CoverageMap.from_dict(json.loads(sys.argv[3]))
os.setgroups([])
os.setgid(user[1])
os.setuid(user[0])
try:
    coverage.save_json_report(output_file=target)
    print("saved")
except OSError as error:
    print(error)
"""


@pytest.mark.parametrize(
    ("previous", "full", "result"),
    [
        # The new report needs room the disk has not: the save fails before the old one is touched.
        ("old report", True, "Failed to write to file {}: No space left on device (os error 28)"),
        # The old report's room is enough for the new one, full disk or not.
        ("report", True, "saved"),
        ("old report", False, "saved"),
    ],
    ids=["no room", "room of the old report", "room"],
)
def test_a_report_written_in_place_is_kept_whole_when_the_disk_is_full(small_file_system, previous, full, result):
    """A user's report in a folder it may not write to (root's) is written in place, as open() would:
    its room is set aside first, so that a full disk leaves it whole."""
    coverage = CoverageMap.from_dict(MANY_PATHS)
    folder = small_file_system / "reports"
    folder.mkdir()
    target = folder / "r.json"
    if previous == "report":
        coverage.save_json_report(output_file=str(target))
    else:
        target.write_text(previous)
    os.chown(target, *nobody())
    before, inode = target.read_bytes(), target.stat().st_ino
    use_up(small_file_system, inodes=False, blocks=full)
    done = subprocess.run(
        [sys.executable, "-c", SAVE_IN_PLACE_AS, str(target), json.dumps(nobody()), json.dumps(MANY_PATHS)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, result.format(target) + "\n", "")
    assert target.stat().st_ino == inode
    if result == "saved":
        assert without_time(json.loads(target.read_text())) == without_time(json.loads(coverage.generate_json_report()))
    else:
        assert target.read_bytes() == before


FS_IOC_GETFLAGS, FS_IOC_SETFLAGS = 0x80086601, 0x40086602
FS_SYNC_FL, FS_APPEND_FL, FS_NODUMP_FL, FS_NOATIME_FL = 0x8, 0x20, 0x40, 0x80


def inode_flags(path, add=0, remove=0):
    """The file's inode flags (chattr), changed first when asked; a skip where its file system keeps none."""
    import array
    import fcntl

    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        flags = array.array("i", [0])
        try:
            fcntl.ioctl(descriptor, FS_IOC_GETFLAGS, flags, True)
            if add or remove:
                flags[0] = (flags[0] | add) & ~remove
                fcntl.ioctl(descriptor, FS_IOC_SETFLAGS, flags, False)
        except OSError as error:
            pytest.skip(f"the file system of {path} keeps no inode flags: {error}")
        return flags[0]
    finally:
        os.close(descriptor)


# File capabilities granting cap_net_raw (version 2 of the kernel's form), which a write takes off.
CAPABILITIES = bytes.fromhex("01000002") + (1 << 13).to_bytes(4, "little") + bytes(12)


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root, to set these")
@pytest.mark.parametrize("other_name", [False, True], ids=["replaced", "written in place"])
def test_a_saved_report_keeps_its_inode_flags_and_loses_its_file_capabilities(coverage, tmp_path, other_name):
    """As a write through open(): chattr's nodump, noatime and sync stay; the kernel takes file
    capabilities off a file written, so the new report is granted none."""
    target = tmp_path / "r.json"
    target.write_text("old report")
    if other_name:
        os.link(target, tmp_path / "other")
    set_attribute(target, "user.origin", b"ci")
    set_attribute(target, "security.capability", CAPABILITIES)
    carried = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL
    inode_flags(target, add=carried)
    coverage.save_json_report(output_file=str(target))
    assert attributes(target) == {"user.origin": b"ci"}
    assert inode_flags(target) & carried == carried
    assert target.read_text().startswith('{"$schema"')


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root, for chattr +a")
@pytest.mark.parametrize("previous", [None, "old report"], ids=["new report", "over a report"])
def test_a_save_into_an_append_only_folder_writes_as_open_does(coverage, tmp_path, previous):
    """Files may be made in such a folder but none renamed or removed: the report is made or written
    in place there, and no temporary file is left that nobody could take away."""
    folder = tmp_path / "drop"
    folder.mkdir()
    target = folder / "r.json"
    if previous is not None:
        target.write_text(previous)
    inode_flags(folder, add=FS_APPEND_FL)
    try:
        coverage.save_json_report(output_file=str(target))
        assert every_name(folder) == ["r.json"]
        assert target.read_text().startswith('{"$schema"')
    finally:
        inode_flags(folder, remove=FS_APPEND_FL)


@pytest.fixture(
    params=[("ext3", 1100), ("ext3", 300_000), ("btrfs", 1100), ("btrfs", 300_000)],
    ids=["ext3, shorter report", "ext3, longer report", "btrfs, shorter report", "btrfs, longer report"],
)
def full_image(request, tmp_path):
    """A file system of `kind` in an image the test makes and mounts (as root), holding a report of
    `size` bytes with another hard link (written in place), filled to the last block once the mount
    is checked but for 64 KiB. The new report has 185 KB."""
    import shutil

    kind, size = request.param
    make = {
        "ext3": ["mkfs.ext4", "-q", "-F", "-m", "0", "-O", "^extent,^flex_bg", "-t", "ext3"],
        "btrfs": ["mkfs.btrfs", "-q", "-f", "--mixed"],
    }[kind]
    if os.geteuid() != 0 or shutil.which(make[0]) is None:
        pytest.skip(f"needs root and {make[0]}")
    image, folder = tmp_path / "image", tmp_path / "mounted"
    folder.mkdir()
    with open(image, "wb") as blank:
        blank.truncate((4 if kind == "ext3" else 32) << 20)
    made = subprocess.run([*make, str(image)], capture_output=True, timeout=60)
    mounted = made.returncode == 0 and subprocess.run(
        ["mount", "-o", "loop", str(image), str(folder)], capture_output=True, timeout=60
    ).returncode == 0
    # Never fill a folder that is not the mount just made.
    if not mounted or not os.path.ismount(folder):
        pytest.skip(f"cannot make and mount {kind} here")
    try:
        target = folder / "r.json"
        target.write_bytes(b"old report " * (size // 11))
        os.link(target, folder / "other")
        # Room for part of the new report, given back once the rest is taken.
        (folder / "spare").write_bytes(b"s" * 65536)
        with open(folder / "filler", "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"x" * 65536)
            except OSError:
                pass
        for count in range(64):  # what is left in smaller pieces
            try:
                with open(folder / f"filler{count}", "wb", buffering=0) as filler:
                    while True:
                        filler.write(b"x" * 4096)
            except OSError:
                pass
        os.sync()
        (folder / "spare").unlink()
        os.sync()
        yield target
    finally:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True, timeout=60)


def test_a_report_written_in_place_on_a_full_disk_is_kept_whole_where_no_room_can_be_set_aside(full_image):
    """ext3 sets no room aside and btrfs writes every change to new blocks: the text beyond the old
    one goes first and the head over it only where that cannot fail part-way (where the old report's
    blocks take it), else the old bytes go back."""
    before = full_image.read_bytes()
    coverage = CoverageMap.from_dict(MANY_PATHS)
    if len(before) > 185_000 and "btrfs" not in subprocess.run(
        ["stat", "-f", "-c", "%T", str(full_image)], capture_output=True, text=True
    ).stdout:
        coverage.save_json_report(output_file=str(full_image))
        assert without_time(json.loads(full_image.read_text())) == without_time(
            json.loads(coverage.generate_json_report())
        )
    else:
        with pytest.raises(OSError) as raised:
            coverage.save_json_report(output_file=str(full_image))
        assert "No space left on device (os error 28)" in str(raised.value)
        assert full_image.read_bytes() == before
    assert (full_image.parent / "other").read_bytes() == full_image.read_bytes()


@pytest.fixture
def reflinked_xfs(tmp_path):
    """An XFS image with reflinks, made and mounted by the test (as root); its smallest size is 300 MB,
    sparse, and it is filled by setting room aside, not by writing it."""
    import shutil

    if os.geteuid() != 0 or shutil.which("mkfs.xfs") is None:
        pytest.skip("needs root and mkfs.xfs")
    image, folder = tmp_path / "image", tmp_path / "mounted"
    folder.mkdir()
    with open(image, "wb") as blank:
        blank.truncate(320 << 20)
    made = subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", str(image)], capture_output=True, timeout=60)
    mounted = made.returncode == 0 and subprocess.run(
        ["mount", "-o", "loop", str(image), str(folder)], capture_output=True, timeout=60
    ).returncode == 0
    # Never fill a folder that is not the mount just made.
    if not mounted or not os.path.ismount(folder):
        pytest.skip("cannot make and mount XFS here")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True, timeout=60)


def leave_free(folder, free):
    """Takes all the file system's room but about `free` bytes, with set-aside (unwritten) blocks."""
    os.sync()
    taken = 0
    for step in (1 << 24, 1 << 20, 1 << 16, 1 << 12):
        while True:
            left = os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize
            if left - step < free:
                break
            try:
                descriptor = os.open(folder / f"filler{taken}", os.O_WRONLY | os.O_CREAT, 0o600)
            except OSError:
                break
            try:
                os.posix_fallocate(descriptor, 0, step)
            except OSError:
                break
            finally:
                os.close(descriptor)
            taken += 1


@pytest.mark.parametrize(
    ("room", "saved"),
    # The new report is half the old one, whose blocks it shares with a reflinked copy: written in
    # place, as open() writes it, it needs room for itself only (the save was refused, as unsharing
    # the old head at once took more), and without that room the old report is left whole.
    [(60_000, True), (-100_000, False)],
    ids=["room for the new report", "no room"],
)
def test_a_reflinked_report_on_a_nearly_full_disk_is_written_where_open_writes_it(reflinked_xfs, room, saved):
    coverage = CoverageMap.from_dict(MANY_PATHS)
    text = coverage.generate_json_report()
    target = reflinked_xfs / "r.json"
    target.write_text(text + " " * len(text))
    os.link(target, reflinked_xfs / "other")  # written in place
    subprocess.run(["cp", "--reflink=always", str(target), str(reflinked_xfs / "copy")], check=True, timeout=60)
    before = target.read_bytes()
    leave_free(reflinked_xfs, len(text) + room)
    if saved:
        coverage.save_json_report(output_file=str(target))
        assert without_time(json.loads(target.read_text())) == without_time(json.loads(text))
    else:
        with pytest.raises(OSError) as raised:
            coverage.save_json_report(output_file=str(target))
        assert "No space left on device (os error 28)" in str(raised.value)
        assert target.read_bytes() == before
    assert (reflinked_xfs / "other").read_bytes() == target.read_bytes()
    assert (reflinked_xfs / "copy").read_bytes() == before


# The save in a process of its own, as `user` (uid, gid) where given: when its new file is synced,
# just before it takes the name, it waits while this process changes the old file.
SAVE_WHILE_CHANGED = """
import json, os, sys
from vantorel_community import CoverageMap

target, user, synced, changed = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
if user is not None:
    os.setgroups([])
    os.setgid(user[1])
    os.setuid(user[0])

def wait_for_the_change():
    os.write(synced, b"s")
    assert os.read(changed, 1) == b"c"

coverage = CoverageMap.from_dict(json.loads(sys.argv[5]))
coverage._save_text_and_call_when_synced(target, "new report", wait_for_the_change)
"""


def save_while_changed(target, user, change):
    synced_read, synced_write = os.pipe()
    changed_read, changed_write = os.pipe()
    process = subprocess.Popen(
        [sys.executable, "-c", SAVE_WHILE_CHANGED, str(target), json.dumps(user), str(synced_write),
         str(changed_read), json.dumps(DOCUMENT)],
        pass_fds=(synced_write, changed_read),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    os.close(synced_write)
    os.close(changed_read)
    try:
        reached = os.read(synced_read, 1) == b"s"  # empty when the save ended without reaching its sync
        if reached:
            change(target)
            expected = permissions(target)
            os.write(changed_write, b"c")
        _, err = process.communicate(timeout=60)
    finally:
        os.close(synced_read)
        os.close(changed_write)
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (reached, process.returncode, err) == (True, 0, "")
    return expected


def permissions(path):
    info = path.stat()
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), attributes(path)


def plain_file(folder):
    target = folder / "r.json"
    target.write_text("old report")
    target.chmod(0o644)
    return target


def acl_without_nobody(target):
    # What setfacl -x u:nobody leaves: no named entry, so the kernel keeps it in the mode alone.
    set_attribute(target, "system.posix_acl_access", acl((ACL_USER_OBJ, 6, NO_ID), (ACL_GROUP_OBJ, 0, NO_ID),
                                                         (ACL_OTHER, 0, NO_ID)))


ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NEEDS_ROOT = pytest.mark.skipif(not ROOT, reason="needs root, to give a file to another user")


@pytest.mark.skipif(
    not hasattr(CoverageMap, "_save_text_and_call_when_synced"),
    reason="the module was built without -DVC_PYTHON_TEST_HOOKS=ON",
)
@pytest.mark.parametrize(
    ("prepare", "saver", "change"),
    [
        (plain_file, "self", lambda target: target.chmod(0o600)),
        (file_with_an_acl, "self", acl_without_nobody),
        (file_with_an_acl, "self", lambda target: os.removexattr(target, "user.origin")),
        pytest.param(plain_file, "self", lambda target: os.chown(target, *nobody()), marks=NEEDS_ROOT),
        # The user cannot give its new file to root: the old file keeps its name and takes the text.
        pytest.param(plain_file, "nobody", lambda target: os.chown(target, 0, 0), marks=NEEDS_ROOT),
        pytest.param(plain_file, "nobody", lambda target: target.chmod(0o600), marks=NEEDS_ROOT),
    ],
    ids=["chmod", "ACL entry taken off", "attribute taken off", "chown by root", "chown by root of a user's report",
         "chmod by root of a user's report"],
)
def test_a_permission_change_made_while_the_save_syncs_is_kept(shared_folder, prepare, saver, change):
    """Another process changes the report's permissions while the save syncs its new file: the saved
    report has them, as the file that open(path, "w") writes would."""
    user = nobody() if saver == "nobody" else None
    target = prepare(shared_folder)
    if user is not None:
        os.chown(shared_folder, *user)
        os.chown(target, *user)
    expected = save_while_changed(target, user, change)
    assert permissions(target) == expected
    assert target.read_text() == "new report"
    assert [p.name for p in shared_folder.iterdir()] == ["r.json"]


def link_chain(folder, count, padding):
    """`count` links l0 -> l1 -> ... -> "." in `folder`, each target led by `padding` of "./"."""
    for i in range(count):
        (folder / f"l{i}").symlink_to("./" * padding + (f"l{i + 1}" if i + 1 < count else "."))


PATH_MAX = os.pathconf("/", "PC_PATH_MAX")


@pytest.mark.parametrize(
    ("make", "path"),
    [
        (None, "./" * 2044 + "rr.json"),  # PATH_MAX - 1 bytes
        (None, "./" * 2045 + "r.json"),  # PATH_MAX bytes
        (None, "./" * 400_000 + "r.json"),
        (None, "r" * 256 + ".json"),
        (lambda folder: (folder / "sub").mkdir(), "sub/" + "./" * 2045 + "r.json"),
        # Where links lead, the names they add count toward no limit of the path's length.
        (lambda folder: link_chain(folder, 1, 2040), "l0/r.json"),
        (lambda folder: link_chain(folder, 40, 2040), "l0/r.json"),
        (lambda folder: link_chain(folder, 41, 0), "l0/r.json"),
        (lambda folder: (folder / "r.json").symlink_to("./" * 2040 + "r2.json"), "r.json"),
        (lambda folder: (folder / "r.json").symlink_to("missing/r.json"), "r.json"),
        pytest.param(
            lambda folder: (folder / "r.json").write_text("old"),
            "r.json/",
            marks=pytest.mark.xfail(
                strict=True,
                reason='the save walks "r.json/" as a folder and gives ENOTDIR, where open() creating a file gives '
                "EISDIR for a name that ends in a slash",
            ),
        ),
    ],
    ids=["PATH_MAX - 1 bytes", "PATH_MAX bytes", "0.8 MB", "a name of 256 bytes", "PATH_MAX bytes below a folder",
         "a link of 4 KB", "40 links of 4 KB", "41 links", "a file link of 4 KB", "a link into a missing folder",
         "a file with a slash"],
)
def test_a_save_target_is_refused_or_reached_as_open_refuses_or_reaches_it(coverage, tmp_path, monkeypatch, make, path):
    """The same target made twice, written once by open(path, "w") and once by a save: the same error
    (the save's message gives open()'s), or the text in the same place."""

    def outcome(folder, write):
        folder.mkdir()
        if make is not None:
            make(folder)
        before = {p: p.read_bytes() for p in folder.rglob("*") if p.is_file()}
        monkeypatch.chdir(folder)
        try:
            write()
        except OSError as error:
            return "refused", error
        return "written", sorted(
            str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file() and before.get(p) != p.read_bytes()
        )

    def by_open():
        with open(path, "w") as file:
            file.write("text")

    opened = outcome(tmp_path / "by-open", by_open)
    saved = outcome(tmp_path / "by-save", lambda: coverage.save_json_report(output_file=path))
    if opened[0] == "refused":
        number = opened[1].errno
        expected = f"Failed to create file {path}: {os.strerror(number)} (os error {number})"
        assert saved[0] == "refused" and str(saved[1]) == expected
    else:
        assert saved == opened
