#pragma once
// Writing a finished report to disk, leaving what open(path, "w") and a write would leave, or the
// previous report whole. The path is walked one name at a time from a descriptor, missing folders
// made on the way, every symbolic link read and held to the sticky-folder rule: a link that another
// user put in a sticky folder others can write to (/tmp) is not followed, wherever it stands in the
// path, whatever the system's setting. A regular file with no other name, which the process could
// open for writing as open(path, "w") would, and a name where nothing is yet, get a new file beside
// them, created exclusively under an unguessable name, synced, and renamed over them once complete
// in the same folder: a save that fails, or a crash of the machine, leaves the previous report whole
// and no file of its own. The new file takes the old one's mode less the set-ID bits, its extended
// attributes (its ACL among them) exactly but file capabilities, which a write clears, its inode
// flags and project, and its owner only while the name still holds the file examined; what
// changes on the old file until the new one has its name (a chmod, an ACL entry taken off, a chown)
// is carried to the new one, and a change the process cannot make gives the old file its name
// back, written in place, with what changed on the name meanwhile; where that cannot be made on the
// old file either, the new file keeps the name, restricted, and the save fails (EPERM). A path of PATH_MAX bytes or
// more is refused, as open() refuses it. Everything else is written in place: a pipe or a device gets the text as a
// stream, a file with hard links keeps them, and so does a file whose owner, attributes or flags cannot be kept, a file
// in a folder the process may not write to, and any file in an append-only folder (where a new report is made
// directly). Where no file can be made beside it for lack of room, a file that holds anything is
// left whole and the save fails. A regular file written in place is left as it was when the write
// fails (but for one the process may not read, whose old bytes cannot be kept to be put back).
//
//   if (auto error = write_report_file("out/a/coverage.json", text)) raise OSError(*error);
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::reports {

// None on success, else the message: "Failed to create file {path}: {reason}" when a folder or
// the file cannot be created or opened (or the path holds a NUL or is empty), "Failed to write to
// file {path}: {reason}" when writing a text of 8192 bytes or more fails, "Failed to flush data to
// file {path}: {reason}" when a shorter text (held in the write buffer until then) cannot be
// written or the file cannot be closed. A system error's reason reads "{description} (os error
// {number})".
//
// `interrupted` is asked whenever a call is cut short by a signal: on EINTR, and after a write
// that took only part of the text (which is how a signal ends a write that made progress). False
// goes on, true gives up with the message of a write or open that failed with EINTR, for a caller
// whose signal handler raised. Without it every such call is made again.
//
// `synced`, where given, is called when a new file that is to replace the old one is complete on
// the disk, just before it takes the name: where a test changes the old file as another process
// could while the new one is synced.
using Interrupted = std::function<bool()>;
using Synced = std::function<void()>;
std::optional<std::string> write_report_file(std::string_view path, std::string_view text,
                                             const Interrupted& interrupted = {}, const Synced& synced = {});

}  // namespace vantorel::reports
