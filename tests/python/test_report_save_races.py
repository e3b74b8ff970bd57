"""A report save while another process changes the report at the moment the save's new file takes
its name (just before, just after), or kills the save there: a preloaded library stops the save's
process at its rename and waits while this process makes the change."""

import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading

import pytest

NOBODY = (65534, 65534)

pytestmark = pytest.mark.skipif(
    not sys.platform.startswith("linux") or not hasattr(os, "geteuid") or os.geteuid() != 0,
    reason="needs Linux and root, to change a user's report as root",
)

# Stops the process at the rename that puts a file at the name SAVE_NAME, before and after it: each
# stop writes to the FIFO `<SAVE_STOP>.<when>` and waits for a byte on `<SAVE_STOP>.<when>.go`.
PRELOAD = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int stopped[2];
static void stop(int after) {
    const char *base = getenv("SAVE_STOP");
    if (!base || stopped[after]++) return;
    char path[4096];
    snprintf(path, sizeof path, "%s.%s", base, after ? "after" : "before");
    int fd = open(path, O_WRONLY);
    if (fd < 0) return;
    (void)!write(fd, "x", 1);
    close(fd);
    snprintf(path, sizeof path, "%s.%s.go", base, after ? "after" : "before");
    char c;
    fd = open(path, O_RDONLY);
    if (fd >= 0) { (void)!read(fd, &c, 1); close(fd); }
    if (after && getenv("SAVE_KILL")) raise(SIGKILL);
}
static int ours(const char *path, unsigned flags) {
    const char *name = getenv("SAVE_NAME"), *slash = strrchr(path, '/');
    return name && flags != 1 /* RENAME_NOREPLACE: a new report */ && strcmp(slash ? slash + 1 : path, name) == 0;
}
int renameat2(int od, const char *op, int nd, const char *np, unsigned flags) {
    static int (*real)(int, const char *, int, const char *, unsigned);
    if (!real) real = dlsym(RTLD_NEXT, "renameat2");
    int hit = ours(np, flags);
    if (hit) stop(0);
    int r = real(od, op, nd, np, flags), e = errno;
    if (hit && r == 0) stop(1);
    errno = e;
    return r;
}
int renameat(int od, const char *op, int nd, const char *np) { return renameat2(od, op, nd, np, 0); }
"""

SAVER = r"""
import json, os, re, sys
from vantorel_community import CoverageMap
target, user = sys.argv[1], json.loads(sys.argv[2])
coverage = CoverageMap.from_dict({"openapi": "3.0.0", "info": {"title": "t", "version": "1"}, "paths": {}})
if user is not None:
    os.setgroups([])
    os.setgid(user[1])
    os.setuid(user[0])
try:
    coverage.save_json_report(output_file=target)
    print(json.dumps(None))
except OSError as e:  # the errno the message names: "... (os error N)"
    print(json.dumps(int(re.search(r"\(os error (\d+)\)", str(e)).group(1))))
"""


@pytest.fixture(scope="module")
def preload():
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the preloaded library")
    where = tempfile.mkdtemp(prefix="vantorel-preload-")
    os.chmod(where, 0o755)
    with open(os.path.join(where, "stop.c"), "w") as f:
        f.write(PRELOAD)
    library = os.path.join(where, "stop.so")
    subprocess.run([compiler, "-shared", "-fPIC", "-o", library, os.path.join(where, "stop.c"), "-ldl"], check=True)
    yield library
    shutil.rmtree(where, ignore_errors=True)


@pytest.fixture
def folder():
    """A folder that nobody can write to and root can change things in, under /tmp."""
    where = tempfile.mkdtemp(prefix="vantorel-race-")
    os.chmod(where, 0o755)
    os.mkdir(os.path.join(where, "stops"), 0o755)
    os.mkdir(os.path.join(where, "saves"))
    os.chown(os.path.join(where, "saves"), *NOBODY)
    yield where
    shutil.rmtree(where, ignore_errors=True)


def save_with_changes(preload, folder, target, user, before=None, after=None, kill=False):
    """Saves `target` in a process of its own as `user` (None: root), stopped at its rename while this
    process makes `before` and `after`; the errno the save raised (None when it did not)."""
    stops = os.path.join(folder, "stops", "s")
    for when in ("before", "after"):
        for fifo in (f"{stops}.{when}", f"{stops}.{when}.go"):
            os.mkfifo(fifo, 0o666)
            os.chmod(fifo, 0o666)

    def serve(when, change):
        with open(f"{stops}.{when}") as f:
            if not f.read():
                return  # the save ended without reaching this point
        if change is not None:
            change(target)
        with open(f"{stops}.{when}.go", "w") as f:
            f.write("g")

    servers = [threading.Thread(target=serve, args=a, daemon=True) for a in (("before", before), ("after", after))]
    for server in servers:
        server.start()
    env = dict(os.environ, LD_PRELOAD=preload, SAVE_NAME=os.path.basename(target), SAVE_STOP=stops)
    if kill:
        env["SAVE_KILL"] = "1"
    done = subprocess.run([sys.executable, "-c", SAVER, target, json.dumps(user)], env=env, capture_output=True,
                          text=True, timeout=60)
    for when in ("before", "after"):  # lets a server that was never reached go
        try:
            os.close(os.open(f"{stops}.{when}", os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
    for server in servers:
        server.join(10)
    if kill:
        assert done.returncode == -9, done.stderr
        return None
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 1, 2, 4, 0x10, 0x20
NO_ID = 0xFFFFFFFF
ACCESS_ACL = "system.posix_acl_access"


def acl(*entries):
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in sorted(entries))


def acl_for(uid, named):
    """rw for the owner, `named` for `uid`, r for the group and others."""
    return acl((ACL_USER_OBJ, 6, NO_ID), (ACL_USER, named, uid), (ACL_GROUP_OBJ, 4, NO_ID), (ACL_MASK, 6, NO_ID),
               (ACL_OTHER, 4, NO_ID))


def users_report(path, with_acl=False):
    with open(path, "w") as f:
        f.write("old report")
    os.chown(path, *NOBODY)
    os.chmod(path, 0o644)
    if with_acl:
        try:
            os.setxattr(path, ACCESS_ACL, acl_for(1234, 6))
        except OSError as e:
            pytest.skip(f"no ACL here: {e}")


def named_entry(path):
    """The permissions of uid 1234's ACL entry; None without one."""
    try:
        data = os.getxattr(path, ACCESS_ACL)
    except OSError:
        return None
    for at in range(4, len(data), 8):
        tag, permissions, uid = struct.unpack_from("<HHI", data, at)
        if tag == ACL_USER and uid == 1234:
            return permissions
    return None


def chown_to_root(path):
    os.chown(path, 0, 0)


# A change made on the name once the save's file holds it is never lost to giving the name back to
# the old file: where the saver cannot make on the file that ends with the name what changed on the
# other (root took a user's report), the save fails, and the report is left readable by nobody whom
# either change shut out.
RACES = [
    # id, ACL, before, after, (uid, gid, mode, uid 1234's ACL entry, errno)
    ("root takes a user's report", False, chown_to_root, None, (0, 0, 0o644, None, None)),
    ("root takes a user's report, then chmod 600 on the name", False, chown_to_root,
     lambda p: os.chmod(p, 0o600), (65534, 65534, 0o600, None, 1)),
    ("root takes a user's report, then an ACL entry goes from the name", True, chown_to_root,
     lambda p: os.setxattr(p, ACCESS_ACL, acl_for(1234, 0)), (65534, 65534, 0o664, 0, 1)),
    ("root gives a user's report to group root, then chmod 600 on the name", False,
     lambda p: os.chown(p, NOBODY[0], 0), lambda p: os.chmod(p, 0o600), (65534, 0, 0o600, None, None)),
    ("chmod 600 by root on the name", False, None, lambda p: os.chmod(p, 0o600),
     (65534, 65534, 0o600, None, None)),
]


@pytest.mark.parametrize(("with_acl", "before", "after", "expected"), [r[1:] for r in RACES], ids=[r[0] for r in RACES])
def test_a_change_made_on_the_name_while_a_user_saves_is_never_lost(preload, folder, with_acl, before, after,
                                                                    expected):
    saves = os.path.join(folder, "saves")
    target = os.path.join(saves, "r.json")
    users_report(target, with_acl)
    error = save_with_changes(preload, folder, target, NOBODY, before, after)
    info = os.stat(target)
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), named_entry(target), error) == expected
    with open(target) as f:
        assert f.read().startswith("{")
    assert os.listdir(saves) == ["r.json"]


def test_root_killed_once_its_file_has_the_name_leaves_the_new_report_alone(preload, folder):
    target = os.path.join(folder, "saves", "r.json")
    users_report(target)
    save_with_changes(preload, folder, target, None, kill=True)
    with open(target) as f:
        assert f.read().startswith("{")
    assert os.listdir(os.path.join(folder, "saves")) == ["r.json"]
