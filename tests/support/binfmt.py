"""The kernel's handler that runs programs of another architecture through qemu-user
(binfmt_misc), switched on for the steps that need it and put back as it was after them: the
handler is the machine's, shared by every process on it.

    handler(name)          a context: `name` (e.g. "qemu-aarch64", a file of qemu-user-static in
                           /usr/share/binfmts) is registered and enabled inside it; on leaving,
                           what it changed is undone (entry removed or disabled again, the
                           binfmt_misc file system unmounted if it was not mounted before)
    state(name)            what the machine has now: (mounted, registered, enabled), to compare
    register_line(fields)  the line that /proc/sys/fs/binfmt_misc/register takes for a format
                           read by read_format(path) from a file of /usr/share/binfmts

The handler is registered with the F flag (qemu-user-static's `fix_binary yes`): the kernel
opens qemu when it is registered, so the handler works in chroots and user namespaces, where
qemu's path does not exist.
"""

import subprocess
from contextlib import contextmanager
from pathlib import Path

MOUNT = Path("/proc/sys/fs/binfmt_misc")
FORMATS = Path("/usr/share/binfmts")


def read_format(path):
    """The fields of a binfmt-support format file: one `key value` a line."""
    fields = {}
    for line in Path(path).read_text().splitlines():
        key, _, value = line.strip().partition(" ")
        if key:
            fields[key] = value.strip()
    return fields


def register_line(name, fields):
    """The kernel's line for a format: :name:type:offset:magic:mask:interpreter:flags."""
    if "magic" not in fields or "interpreter" not in fields:
        raise ValueError("format %s has no magic or no interpreter" % name)
    flags = ""
    for key, flag in [("preserve", "P"), ("credentials", "C"), ("fix_binary", "F")]:
        if fields.get(key) == "yes":
            flags += flag
    return ":%s:M:%s:%s:%s:%s:%s" % (name, fields.get("offset", "0"), fields["magic"],
                                     fields.get("mask", ""), fields["interpreter"], flags)


def mounted():
    for line in Path("/proc/self/mounts").read_text().splitlines():
        parts = line.split()
        if len(parts) > 2 and parts[1] == str(MOUNT) and parts[2] == "binfmt_misc":
            return True
    return False


def state(name):
    """(mounted, registered, enabled) of the handler `name` on this machine."""
    if not mounted():
        return (False, False, False)
    entry = MOUNT / name
    if not entry.exists():
        return (True, False, False)
    return (True, True, entry.read_text().splitlines()[0] == "enabled")


def flags(name):
    for line in (MOUNT / name).read_text().splitlines():
        if line.startswith("flags:"):
            return line.split(":", 1)[1].strip()
    return ""


@contextmanager
def handler(name):
    was_mounted, was_registered, was_enabled = state(name)
    if not was_mounted:
        subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", str(MOUNT)], check=True)
    try:
        if not was_registered:
            line = register_line(name, read_format(FORMATS / name))
            (MOUNT / "register").write_text(line)
        elif not was_enabled:
            (MOUNT / name).write_text("1")
        try:
            if "F" not in flags(name):
                raise RuntimeError("the handler %s is registered without the F flag, so it cannot"
                                   " run programs in a chroot; register it with fix_binary"
                                   % name)
            yield
        finally:
            if not was_registered:
                (MOUNT / name).write_text("-1")
            elif not was_enabled:
                (MOUNT / name).write_text("0")
    finally:
        if not was_mounted:
            subprocess.run(["umount", str(MOUNT)], check=True)
