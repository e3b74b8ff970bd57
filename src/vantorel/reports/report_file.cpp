#include "vantorel/reports/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantorel::reports {
namespace {

constexpr std::size_t kWriteBuffer = 8192;

std::string reason(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string failure(std::string_view what, std::string_view path, int error_number) {
    return std::string(what) + " " + std::string(path) + ": " + reason(error_number);
}

// mkdir -p with 0777 less the umask; folders that exist already are fine.
int create_folders(const std::string& folder) {
    std::string prefix;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        prefix.assign(folder, 0, slash);
        start = slash + 1;
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    return 0;
}

// A call cut short by a signal is made again unless `interrupted` says to give up (its signal
// handler raised): errno is then EINTR.
bool retry_after_signal(const Interrupted& interrupted) {
    if (errno != EINTR) return false;
    if (interrupted && interrupted()) {
        errno = EINTR;
        return false;
    }
    return true;
}

bool write_all(int fd, std::string_view text, const Interrupted& interrupted) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (retry_after_signal(interrupted)) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
        // A signal that comes once part of the text went out cuts the write short without EINTR:
        // its handler runs before the next write blocks again, perhaps for good.
        if (!text.empty() && interrupted && interrupted()) {
            errno = EINTR;
            return false;
        }
    }
    return true;
}

// Writes the whole text to `fd` and closes it; the message on failure. A text shorter than the
// write buffer is first written when the buffer is flushed, so its failure reads as a flush.
std::optional<std::string> write_and_close(int fd, std::string_view path, std::string_view text,
                                           const Interrupted& interrupted) {
    if (!write_all(fd, text, interrupted)) {
        const int error = errno;
        ::close(fd);
        const bool buffered = text.size() < kWriteBuffer;
        return failure(buffered ? "Failed to flush data to file" : "Failed to write to file", path, error);
    }
    if (::close(fd) != 0) return failure("Failed to flush data to file", path, errno);
    return std::nullopt;
}

// Where a report replaces the one before it whole: the file a regular file's path names (through
// symbolic links) when it has no other name, or the path itself when nothing is there yet. None
// where the text must go in place: a FIFO, a device, a file with hard links, a dangling link, and
// a file reached through /proc (/dev/stdout, /dev/fd/N), whose links name a file another process
// has open, so that replacing it would take the file from under that process.
struct Replacement {
    std::string target;
    bool existed = false;
    struct stat info {};
};

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file at the end of the symbolic links from `path`, as a path in its real folder.
std::optional<std::string> resolve_links(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        char* resolved = ::realpath(folder_of(path).c_str(), nullptr);
        if (resolved == nullptr) return std::nullopt;
        std::string folder(resolved);
        std::free(resolved);
        if (folder == "/proc" || folder.starts_with("/proc/")) return std::nullopt;
        const std::size_t slash = path.rfind('/');
        const std::string here =
            (folder == "/" ? "" : folder) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
        struct stat own {};
        if (::lstat(here.c_str(), &own) != 0) return std::nullopt;
        if (!S_ISLNK(own.st_mode)) return here;
        std::string link(static_cast<std::size_t>(own.st_size > 0 ? own.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(here.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(length));
        path = link.starts_with('/') ? link : folder + "/" + link;
    }
    return std::nullopt;
}

std::optional<Replacement> replacement_for(const std::string& path) {
    Replacement out;
    if (::stat(path.c_str(), &out.info) != 0) {
        struct stat own {};
        if (errno != ENOENT || ::lstat(path.c_str(), &own) == 0) return std::nullopt;
        out.target = path;
        return out;
    }
    if (!S_ISREG(out.info.st_mode) || out.info.st_nlink != 1) return std::nullopt;
    std::optional<std::string> target = resolve_links(path);
    if (!target) return std::nullopt;
    out.target = std::move(*target);
    out.existed = true;
    return out;
}

// A new file beside `target`, with the old file's mode and owner when it replaces one (0666 less
// the umask otherwise); -1 where none can be made so, and the report is then written in place.
int create_beside(const Replacement& replacement, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = replacement.target.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = replacement.target.substr(0, base) + "." + replacement.target.substr(base) + "." +
               std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (!replacement.existed) return fd;
        struct stat made {};
        const mode_t mode = replacement.info.st_mode & 07777;
        const bool same_owner =
            ::fstat(fd, &made) == 0 && made.st_uid == replacement.info.st_uid && made.st_gid == replacement.info.st_gid;
        if ((same_owner || ::fchown(fd, replacement.info.st_uid, replacement.info.st_gid) == 0) &&
            ::fchmod(fd, mode) == 0) {
            return fd;
        }
        ::close(fd);
        ::unlink(name.c_str());
        return -1;
    }
    return -1;
}

// Removes the new file unless it was renamed over the target.
class Beside {
public:
    explicit Beside(std::string name) : name_(std::move(name)) {}
    ~Beside() {
        if (!kept_) ::unlink(name_.c_str());
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    const std::string& name() const noexcept { return name_; }
    void keep() noexcept { kept_ = true; }

private:
    std::string name_;
    bool kept_ = false;
};

}  // namespace

std::optional<std::string> write_report_file(std::string_view path_view, std::string_view text,
                                             const Interrupted& interrupted) {
    if (path_view.find('\0') != std::string_view::npos) {
        return "Failed to create file " + std::string(path_view) + ": file name contains an interior NUL byte";
    }
    if (path_view.empty()) return failure("Failed to create file", path_view, ENOENT);
    const std::string path(path_view);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int error = create_folders(path.substr(0, slash))) {
            return failure("Failed to create file", path, error);
        }
    }
    // A regular file is replaced whole: the text goes to a new file beside it, renamed over it
    // once complete, so that a save that fails leaves the previous report and readers never see
    // a cut one.
    if (const std::optional<Replacement> replacement = replacement_for(path)) {
        std::string name;
        if (const int fd = create_beside(*replacement, name); fd >= 0) {
            Beside beside(std::move(name));
            if (auto error = write_and_close(fd, path, text, interrupted)) return error;
            if (::rename(beside.name().c_str(), replacement->target.c_str()) == 0) {
                beside.keep();
                return std::nullopt;
            }
            // A target that cannot be renamed over (a file mounted at its path) is written in place.
        }
    }
    // Everything else is opened where it stands, links followed: a pipe's reader, a device or a
    // file with other names gets the text; nothing is put in the path's place.
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0) {
        if (!retry_after_signal(interrupted)) return failure("Failed to create file", path, errno);
    }
    return write_and_close(fd, path, text, interrupted);
}

}  // namespace vantorel::reports
