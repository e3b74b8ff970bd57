#pragma once
// Writing a finished report to disk: missing parent folders are created, then the file at the path
// is created or truncated and written in place, following symbolic links. Nothing else is touched:
// a pipe or a device gets the text as a stream, an existing file keeps its mode, owner and hard
// links. A write that fails part-way leaves what was written.
//
//   if (auto error = write_report_file("out/a/coverage.json", text)) raise OSError(*error);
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
std::optional<std::string> write_report_file(std::string_view path, std::string_view text);

}  // namespace vantorel::reports
