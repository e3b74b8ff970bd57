#include "vantorel/reports/report_file.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::reports {
namespace {

constexpr std::size_t kWriteBuffer = 8192;
// Examinations of the path before a save gives up: each one is repeated only when what it examined
// changed under it (another save of the same report, or someone swapping entries in the folder).
constexpr int kRounds = 8;
constexpr int kMaxLinks = 40;

std::string reason(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string failure(std::string_view what, std::string_view path, int error_number) {
    return std::string(what) + " " + std::string(path) + ": " + reason(error_number);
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

// From the descriptor's offset, or at `at` when that is not negative.
bool write_all(int fd, std::string_view text, const Interrupted& interrupted, off_t at = -1) {
    while (!text.empty()) {
        const ssize_t written =
            at < 0 ? ::write(fd, text.data(), text.size()) : ::pwrite(fd, text.data(), text.size(), at);
        if (written < 0) {
            if (retry_after_signal(interrupted)) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
        if (at >= 0) at += static_cast<off_t>(written);
        // A signal that comes once part of the text went out cuts the write short without EINTR:
        // its handler runs before the next write blocks again, perhaps for good.
        if (!text.empty() && interrupted && interrupted()) {
            errno = EINTR;
            return false;
        }
    }
    return true;
}

std::string write_failure(std::string_view path, std::string_view text, int error_number) {
    const bool buffered = text.size() < kWriteBuffer;
    return failure(buffered ? "Failed to flush data to file" : "Failed to write to file", path, error_number);
}

// Writes the whole text to `fd` and closes it; the message on failure. A text shorter than the
// write buffer is first written when the buffer is flushed, so its failure reads as a flush. A new
// file that is to be put in place is `durable`: on the disk before it gets its name, so that a crash
// of the machine leaves one whole report or the other.
std::optional<std::string> write_and_close(int fd, std::string_view path, std::string_view text,
                                           const Interrupted& interrupted, bool durable = false) {
    if (!write_all(fd, text, interrupted)) {
        const int error = errno;
        ::close(fd);
        return write_failure(path, text, error);
    }
    if (durable && ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return failure("Failed to flush data to file", path, error);
    }
    if (::close(fd) != 0) return failure("Failed to flush data to file", path, errno);
    return std::nullopt;
}

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// How one examination of the path ended: with the save's result, or with a reason (an errno) to
// examine it again because what was examined changed under the save.
struct Outcome {
    std::optional<std::string> error;
    int again = 0;
    static Outcome done(std::optional<std::string> error) { return {std::move(error), 0}; }
    static Outcome retry(int error_number) { return {std::nullopt, error_number}; }
};

struct Save {
    const std::string& path;  // the caller's path: named in messages only
    std::string_view text;
    const Interrupted& interrupted;
    const Synced& synced;
    bool last_round = false;

    Outcome cannot_create(int error_number) const {
        return Outcome::done(failure("Failed to create file", path, error_number));
    }
};

// A temporary name beside `name`: unguessable, so that nobody can lay a file or a link there
// beforehand, and short enough for the folder however long `name` is.
std::string temporary_name(std::string_view name, bool with_name) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<std::uint64_t> counter{0};
        bits = (static_cast<std::uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1) ^
               static_cast<std::uint64_t>(::clock());
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    std::string out = ".";
    if (with_name) {
        // Room for ".", ".", the 16 digits and ".tmp" within NAME_MAX bytes, cut where no UTF-8
        // character is split.
        std::size_t keep = std::min<std::size_t>(name.size(), NAME_MAX - 22);
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        if (keep > 0) out.append(name.substr(0, keep)).append(".");
    }
    return out.append(hex).append(".tmp");
}

// A new file in `folder`, created exclusively (a name taken already, by a file or a link, is
// passed over); the error number when none can be made.
std::pair<Fd, int> create_temporary(int folder, std::string_view name, mode_t mode, std::string& made) {
    bool with_name = true;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = temporary_name(name, with_name);
        Fd fd(::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
        if (fd) return {std::move(fd), 0};
        error = errno;
        if (error == ENAMETOOLONG && with_name) {
            with_name = false;  // a file system whose names are shorter than NAME_MAX
        } else if (error != EEXIST && error != EINTR) {
            break;
        }
    }
    return {Fd(), error};
}

// Removes the temporary file unless it was renamed into place.
class Temporary {
public:
    Temporary(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~Temporary() { remove(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    const char* name() const noexcept { return name_.c_str(); }
    void keep() noexcept { kept_ = true; }
    void remove() noexcept {
        if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
        kept_ = true;
    }

private:
    int folder_;
    std::string name_;
    bool kept_ = false;
};

bool on_procfs(int fd) {
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The kernel's rule for links in sticky folders that others can write to (such as /tmp), kept
// whatever the system's setting: such a link is followed only when it is the process's own or
// the folder owner's, so that nobody can point a save at a file of their choosing.
bool may_follow(int folder, const struct stat& link) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return false;
    const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

std::optional<std::string> read_link(int link, const struct stat& info) {
    std::string text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The folder that `path` names from `start`, reached one name at a time as the kernel would,
// except that every link on the way is held to the sticky-folder rule, and, when `create`, a
// missing folder is made (0777 less the umask, or the parent's default ACL) where the walk stands,
// never through a link it refused, nor where a link's target names it: as with mkdir -p, a link
// that leads nowhere ends the walk (ENOENT). `links` counts the links followed, for the whole save.
// An empty descriptor with errno set when the walk fails.
Fd open_folder(int start, std::string_view path, bool create, int& links) {
    Fd folder(::openat(start, !path.empty() && path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The targets of the links being followed, the innermost last, each with where its walk stands;
    // beneath them the path itself. Each name is read once where it stands, never moved, so that the
    // walk costs what the path and the targets hold.
    std::vector<std::pair<std::string, std::size_t>> targets;
    std::size_t at = 0;
    while (folder) {
        const std::string_view rest = targets.empty() ? path : std::string_view(targets.back().first);
        std::size_t& from = targets.empty() ? at : targets.back().second;
        const std::size_t begin = std::min(rest.find_first_not_of('/', from), rest.size());
        if (begin == rest.size()) {
            if (targets.empty()) return folder;
            targets.pop_back();
            continue;
        }
        const std::size_t end = std::min(rest.find('/', begin), rest.size());
        from = end;
        const std::string name(rest.substr(begin, end - begin));
        const bool named_by_link = !targets.empty();
        if (name == ".") continue;
        Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && create && !named_by_link) {
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return Fd();
            next = Fd(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat info {};
        if (!next || ::fstat(next.get(), &info) != 0) return Fd();
        if (S_ISDIR(info.st_mode)) {
            folder = std::move(next);
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            errno = ENOTDIR;
            return Fd();
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return Fd();
        }
        if (on_procfs(folder.get())) {
            // A descriptor's link names an open folder, which only the kernel can follow.
            folder = Fd(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        if (!may_follow(folder.get(), info)) {
            errno = EACCES;
            return Fd();
        }
        errno = 0;
        std::optional<std::string> target = read_link(next.get(), info);
        if (!target) {
            if (errno == 0) errno = ENAMETOOLONG;
            return Fd();
        }
        if (!target->empty() && target->front() == '/') {
            folder = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        targets.emplace_back(std::move(*target), 0);
    }
    return Fd();
}

// The entry at `name` is still the regular file examined, with no other name.
bool still_examined(int folder, const std::string& name, const struct stat& examined, struct stat& now) {
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           now.st_nlink == 1 && now.st_dev == examined.st_dev && now.st_ino == examined.st_ino;
}

// A write through open() takes the set-user-ID and set-group-ID bits off the file it changes, for
// any writer here (the kernel leaves them to a privileged one).
void drop_set_id(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_ISUID | S_ISGID)) != 0) {
        ::fchmod(fd, info.st_mode & 07777 & ~(S_ISUID | S_ISGID));
    }
}

// Written where it stands, opened as open(path, "w") opens it: a pipe's reader, a device or a
// file with other names gets the text; nothing is put in its place. `follow` is false but where
// the kernel must follow the name itself (a descriptor's link under /proc).
Outcome open_in_place(const Save& save, int folder, const std::string& name, bool follow) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = -1;
    while ((fd = ::openat(folder, name.c_str(), flags, 0666)) < 0) {
        if (retry_after_signal(save.interrupted)) continue;
        const int error = errno;
        if (error == ELOOP && !follow && !save.last_round) return Outcome::retry(error);  // became a link
        return save.cannot_create(error);
    }
    drop_set_id(fd);
    return Outcome::done(write_and_close(fd, save.path, save.text, save.interrupted));
}

// Sets aside, with fallocate(`mode`), the blocks that the file's first `size` bytes will need
// when written over; false with errno when the file system has no room for them. One that cannot
// do it (ext3, NFSv3, ramfs) is taken at its word.
bool set_aside(const Save& save, int fd, int mode, off_t size) {
    while (::fallocate(fd, mode, 0, size) != 0) {
        if (retry_after_signal(save.interrupted)) continue;
        return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
    }
    return true;
}

// A file system that writes every change to new blocks (copy on write), so that writing over a
// file needs as much free room as the text, however much the file held.
bool copies_on_write(int fd) {
    constexpr std::int64_t kZfs = 0x2fc12fc1;
    constexpr std::int64_t kBcachefs = 0xca451a4e;
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return true;
    switch (static_cast<std::int64_t>(info.f_type)) {
        case BTRFS_SUPER_MAGIC:
        case NILFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case kZfs:
        case kBcachefs:
            return true;
        default:
            return false;
    }
}

// On a file system that copies on write: whether it has room for `size` bytes more, found by
// setting them aside past the end of the file (`old_size` bytes long) and giving them back, or from
// its free room where it cannot set room aside. False with errno when it has not.
bool room_for(int fd, std::size_t old_size, std::size_t size) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    const auto block = static_cast<std::size_t>(info.f_bsize > 0 ? info.f_bsize : 4096);
    const auto end = static_cast<off_t>((old_size + block - 1) / block * block);
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size + block)) == 0) {
        ::ftruncate(fd, static_cast<off_t>(old_size));
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return false;
    // The text's blocks and one more for what the file system records of them.
    if (static_cast<unsigned long long>(info.f_bavail) > (size + block - 1) / block + 1) return true;
    errno = ENOSPC;
    return false;
}

// The file's first `size` bytes, read through a descriptor of its own, so that a write over them
// that fails can put them back; none where the user may not read the file (or no memory is left).
std::optional<std::string> read_head(int fd, std::size_t size) {
    const Fd readable(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!readable) return std::nullopt;
    try {
        std::string head(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t read = ::pread(readable.get(), head.data() + got, size - got, static_cast<off_t>(got));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return std::nullopt;
            got += static_cast<std::size_t>(read);
        }
        return head;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The examined file, opened for writing, takes the text itself, and is left as it was when that
// fails. The part of the text beyond the old size goes first (a failure cuts the file back to it),
// then the head over the old bytes, kept in memory to be put back should that fail, and the file is
// cut to the text's length last. Writing over a file's own blocks needs no room but where they are
// shared with another file (a reflinked copy: unshared first) or the file system copies on write
// (btrfs: the free room is checked first). The file is synced before it is closed, as a file of the
// save's own is before its rename.
Outcome write_into(const Save& save, Fd writable) {
    struct stat info {};
    if (::fstat(writable.get(), &info) != 0) return save.cannot_create(errno);
    const int fd = writable.get();
    const std::size_t old_size = static_cast<std::size_t>(info.st_size);
    const std::size_t head = std::min(old_size, save.text.size());
    std::optional<std::string> previous;
    if (head > 0) {
        previous = read_head(fd, head);
        const auto length = static_cast<off_t>(head);
        if (!set_aside(save, fd, FALLOC_FL_KEEP_SIZE, length) ||
            !set_aside(save, fd, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, length)) {
            // No room to unshare the whole head at once (XFS unshares whole extents): where the old
            // bytes are kept, the write goes ahead as open()'s would, as what it changes has become
            // the file's own blocks, which take the old bytes back in place should it fail.
            const int error = errno;
            if (!previous || (error != ENOSPC && error != EDQUOT) || copies_on_write(fd)) {
                return Outcome::done(write_failure(save.path, save.text, error));
            }
        }
        if (copies_on_write(fd) && !room_for(fd, old_size, save.text.size())) {
            return Outcome::done(write_failure(save.path, save.text, errno));
        }
    }
    drop_set_id(fd);
    bool over_old = false;
    const auto give_back = [&](int error) {
        // Neither a signal nor the caller's handler stops this: the file would be left cut.
        if (over_old && previous) write_all(fd, *previous, {}, 0);
        while (::ftruncate(fd, static_cast<off_t>(old_size)) != 0 && errno == EINTR) {
        }
        return Outcome::done(write_failure(save.path, save.text, error));
    };
    if (save.text.size() > old_size &&
        !write_all(fd, save.text.substr(old_size), save.interrupted, static_cast<off_t>(old_size))) {
        return give_back(errno);
    }
    over_old = true;
    if (!write_all(fd, save.text.substr(0, head), save.interrupted, 0)) return give_back(errno);
    if (save.text.size() < old_size && ::ftruncate(fd, static_cast<off_t>(save.text.size())) != 0) {
        return give_back(errno);
    }
    // A FIFO or a terminal has nothing to sync.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return Outcome::done(failure("Failed to flush data to file", save.path, errno));
    if (::close(writable.release()) != 0)
        return Outcome::done(failure("Failed to flush data to file", save.path, errno));
    return Outcome::done(std::nullopt);
}

// The name took the new file: the folder's entry goes to the disk too, where the folder can be read.
void sync_folder(int folder) {
    const Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable) ::fsync(readable.get());
}

// Nothing at `name`: a new file of the process's own, put there once complete, and only while
// the name is still free. Made in the folder as open() makes one, so the folder's default ACL
// and the umask shape it alike.
Outcome create_new(const Save& save, int folder, const std::string& name) {
    std::string made;
    auto [fd, error] = create_temporary(folder, name, 0666, made);
    if (!fd) return save.cannot_create(error);
    Temporary temporary(folder, std::move(made));
    if (auto failed = write_and_close(fd.release(), save.path, save.text, save.interrupted, true)) {
        return Outcome::done(std::move(failed));
    }
    if (::renameat2(folder, temporary.name(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        temporary.keep();
        sync_folder(folder);
        return Outcome::done(std::nullopt);
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot rename without replacing: a new name is as exclusive.
        if (::linkat(folder, temporary.name(), folder, name.c_str(), 0) == 0) return Outcome::done(std::nullopt);
        if (errno != EEXIST) return open_in_place(save, folder, name, false);
    }
    if (errno == EEXIST && !save.last_round) return Outcome::retry(EEXIST);
    return save.cannot_create(errno);
}

// The names of a file's extended attributes that the process may see, each ended by a NUL; false
// when they cannot be read. A file system without them has none.
bool attribute_names(int fd, std::string& names) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) return true;
        const ssize_t listed = ::flistxattr(fd, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: one was added meanwhile
    }
    return false;
}

bool attribute_value(int fd, const char* name, std::string& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::fgetxattr(fd, name, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<std::size_t>(read));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// An attribute that the kernel takes off a file written through open(), as it takes the set-ID
// bits: file capabilities, which would grant the new report privileges.
bool cleared_by_a_write(std::string_view name) { return name == "security.capability"; }

constexpr std::string_view kAccessAcl = "system.posix_acl_access";

// What a new file takes from the file it replaces, and what the save watches on the old one until
// the new one has its name: the owner, the mode less the set-ID bits, and the extended attributes
// that the process may see (the access ACL among them), but those a write clears.
struct Permissions {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::map<std::string, std::string, std::less<>> attributes;
    bool operator==(const Permissions&) const = default;
};

// False when they cannot be read (a user's attributes of a file its owner may not read).
bool read_permissions(int fd, Permissions& out) {
    struct stat info {};
    std::string names;
    if (::fstat(fd, &info) != 0 || !attribute_names(fd, names)) return false;
    out.uid = info.st_uid;
    out.gid = info.st_gid;
    out.mode = info.st_mode & 07777 & ~(S_ISUID | S_ISGID);
    out.attributes.clear();
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        if (cleared_by_a_write(name)) continue;
        if (attribute_value(fd, name, value)) {
            out.attributes.emplace(name, value);
        } else if (errno != ENODATA) {  // ENODATA: taken off since it was listed
            return false;
        }
    }
    return true;
}

std::optional<std::string_view> attribute(const Permissions& permissions, std::string_view name) {
    const auto found = permissions.attributes.find(name);
    if (found == permissions.attributes.end()) return std::nullopt;
    return found->second;
}

void set_attribute(Permissions& permissions, std::string_view name, std::optional<std::string_view> value) {
    if (!value) {
        if (const auto found = permissions.attributes.find(name); found != permissions.attributes.end()) {
            permissions.attributes.erase(found);
        }
        return;
    }
    permissions.attributes.insert_or_assign(std::string(name), std::string(*value));
}

// Makes the file `fd`, which has `has`, have `want`. The owner first, as a change of owner may take
// mode bits off; the mode last, where an ACL just set agrees with it already. False when any part
// cannot be given.
bool give(int fd, const Permissions& has, const Permissions& want) {
    if ((want.uid != has.uid || want.gid != has.gid) && ::fchown(fd, want.uid, want.gid) != 0) return false;
    for (const auto& [name, value] : want.attributes) {
        if (attribute(has, name) != std::string_view(value) &&
            ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    for (const auto& entry : has.attributes) {
        const std::string& name = entry.first;
        if (!attribute(want, name) && ::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    return ::fchmod(fd, want.mode) == 0;
}

// What a file that has `has`, and was given `given`, is to have once what changed on another, read
// as `seen` and now `now`, is carried over: each part that changed there (the owner; the mode with
// the access ACL, which a chmod changes together; each other attribute) and is here still as it was
// given. A part changed here since was changed later, and stays.
Permissions merged(const Permissions& now, const Permissions& seen, const Permissions& has, const Permissions& given) {
    Permissions want = has;
    const auto moved = [&](const auto& part) { return part(now) != part(seen) && part(has) == part(given); };
    if (moved([](const Permissions& p) { return std::pair(p.uid, p.gid); })) {
        want.uid = now.uid;
        want.gid = now.gid;
    }
    if (moved([](const Permissions& p) { return std::pair(p.mode, attribute(p, kAccessAcl)); })) {
        want.mode = now.mode;
        set_attribute(want, kAccessAcl, attribute(now, kAccessAcl));
    }
    for (const Permissions* side : {&now, &seen}) {
        for (const auto& entry : side->attributes) {
            const std::string_view name = entry.first;
            if (name != kAccessAcl && moved([&](const Permissions& p) { return attribute(p, name); })) {
                set_attribute(want, name, attribute(now, name));
            }
        }
    }
    return want;
}

// Carries onto the file `to`, given `given`, what changes on the file `from` after it was `seen`,
// until a read finds `from` as the read before it (both records follow). False when either file
// cannot be read or a change cannot be made; `carried` tells whether any was.
bool carry_changes(int from, Permissions& seen, int to, Permissions& given, bool& carried) {
    for (int round = 0; round < kRounds; ++round) {
        Permissions now;
        if (!read_permissions(from, now)) return false;
        if (now == seen) return true;
        Permissions has;
        if (!read_permissions(to, has) || !give(to, has, merged(now, seen, has, given)) ||
            !read_permissions(to, given)) {
            return false;
        }
        seen = std::move(now);
        carried = true;
    }
    return true;
}

// The inode flags (chattr) that a file keeps when written through open() and that its owner may
// set: immutable and append-only are not among them, as such a file cannot be opened for writing.
constexpr int kCarriedFlags = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOW_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                              FS_SECRM_FL | FS_UNRM_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DAX_FL;

// Gives `to` the carried inode flags and the project of `from` (the new file may have taken others
// from its folder), before it holds anything: some are taken only by an empty file. False when
// they cannot be given; a file system without them has none.
bool copy_inode_flags(int from, int to) {
    int theirs = 0;
    int ours = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &theirs) == 0 && ::ioctl(to, FS_IOC_GETFLAGS, &ours) == 0) {
        const int wanted = (ours & ~kCarriedFlags) | (theirs & kCarriedFlags);
        if (wanted != ours && ::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0) return false;
    }
    struct fsxattr old_project {};
    struct fsxattr project {};
    if (::ioctl(from, FS_IOC_FSGETXATTR, &old_project) == 0 && ::ioctl(to, FS_IOC_FSGETXATTR, &project) == 0 &&
        project.fsx_projid != old_project.fsx_projid) {
        project.fsx_projid = old_project.fsx_projid;
        if (::ioctl(to, FS_IOC_FSSETXATTR, &project) != 0) return false;
    }
    return true;
}

// Carries what changed on the old file `from` to the new one `to` once the new one has the name: a
// change made before is carried, one made after lands on the new one. A change that found the old
// file before and waited for its lock (which the rename held) is let in first: a write of nothing
// takes the lock and leaves the file as it is.
bool carry_changes_after_rename(int from, Permissions& seen, int to, Permissions& given, bool& carried) {
    if (!carry_changes(from, seen, to, given, carried)) return false;
    [[maybe_unused]] const ssize_t nothing = ::pwrite(from, "", 0, 0);
    return carry_changes(from, seen, to, given, carried);
}

// The entry at `name` is the file `examined`.
bool holds(int folder, const char* name, const struct stat& examined) {
    struct stat now {};
    return ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == examined.st_dev &&
           now.st_ino == examined.st_ino;
}

// Whether this process may make on a file of its own any change that another may make on the old
// file: give it to any owner, change the mode and ACL of a file it does not own, read and set every
// extended attribute.
bool may_make_any_change() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int capability : {CAP_CHOWN, CAP_FOWNER, CAP_DAC_OVERRIDE, CAP_SYS_ADMIN}) {
        if ((data[capability / 32].effective & (1U << (capability % 32))) == 0) return false;
    }
    return true;
}

// The new file `to` keeps the name though a change made on the old file `from` cannot be made on it
// (an owner given by root to another user): giving the name back to the old file would lose a
// change made on the name since, and keeping the old file's owner on the new one is beyond the
// process. The new file takes the rest of what changed on the old one and keeps no permission bit
// that either file lacks now (only its owner's where the old file cannot be read), so that nobody
// whom either change shut out can read the report, and the save fails with the reason: the text is
// in place, the owner is not.
Outcome keep_restricted(const Save& save, int from, const Permissions& seen, int to, const Permissions& given,
                        int error) {
    Permissions has;
    Permissions old_now;
    if (read_permissions(to, has)) {
        Permissions want = has;
        if (read_permissions(from, old_now)) {
            want = merged(old_now, seen, has, given);
            want.uid = has.uid;
            want.gid = has.gid;
            want.mode &= old_now.mode & has.mode;
        } else {
            want.mode &= S_IRWXU;
        }
        if (!give(to, has, want)) ::fchmod(to, want.mode & S_IRWXU);
    } else {
        struct stat info {};
        if (::fstat(to, &info) == 0) ::fchmod(to, info.st_mode & S_IRWXU);
    }
    ::fsync(to);
    return save.cannot_create(error);
}

// The new file `to` has the name for good (renamed over the old one `from`): what changed on the old
// one is carried to it, and what cannot be is settled as keep_restricted settles it.
Outcome settle_at_name(const Save& save, int folder, int from, Permissions& seen, int to, Permissions& given,
                       bool carried) {
    const bool complete = carry_changes_after_rename(from, seen, to, given, carried);
    const int error = errno != 0 ? errno : EPERM;
    sync_folder(folder);
    if (!complete) return keep_restricted(save, from, seen, to, given, error);
    if (carried) ::fsync(to);
    return Outcome::done(std::nullopt);
}

// The old file (`writable`, at the temporary name) takes its name back from the new one (`held`) and
// the text in place. A change made on the name while the new file held it goes with the name: made on
// the old file first, and once more for one that found the name before it went back. Where that
// change cannot be made on the old file (root gave it to another user before), the new file keeps
// the name, as keep_restricted leaves it: giving the name back would undo that change.
Outcome give_back(const Save& save, int folder, const std::string& name, Temporary& temporary, Fd writable,
                  Permissions& seen, int held, Permissions& given, int error) {
    const auto swap = [&] { return ::renameat2(folder, temporary.name(), folder, name.c_str(), RENAME_EXCHANGE) == 0; };
    const auto keep_new = [&](int why) {
        temporary.remove();
        sync_folder(folder);
        return keep_restricted(save, writable.get(), seen, held, given, why);
    };
    Permissions new_now;
    Permissions old_now;
    if (!read_permissions(held, new_now)) return keep_new(errno);
    if (new_now != given) {
        if (!read_permissions(writable.get(), old_now) ||
            !give(writable.get(), old_now, merged(new_now, given, old_now, seen))) {
            return keep_new(errno != 0 ? errno : error);
        }
        given = std::move(new_now);
    }
    Permissions old_given;
    if (!read_permissions(writable.get(), old_given) || !swap()) return keep_new(errno != 0 ? errno : error);
    // A change that found the name before it went back, carried too, once its lock is free.
    [[maybe_unused]] const ssize_t nothing = ::pwrite(held, "", 0, 0);
    bool carried = false;
    if (!carry_changes(held, given, writable.get(), old_given, carried)) {
        // Back to the new file, which has the change; where even that fails the old one keeps the name.
        const int why = errno != 0 ? errno : error;
        if (swap()) return keep_new(why);
    }
    struct stat own {};
    if (::fstat(held, &own) != 0 || !holds(folder, temporary.name(), own)) {
        temporary.keep();  // another entry has taken the temporary name
    } else {
        temporary.remove();
    }
    return write_into(save, std::move(writable));
}

// A regular file with no other name, which the process could open for writing: a new file with
// its mode less the set-ID bits, its ACL and other extended attributes, its inode flags, and with
// its owner only while it is certain to be the file examined, renamed over it in the same folder.
// The old file is held until the new one has its name: what changed on it meanwhile (a chmod, an
// ACL entry taken off, a chown) is carried to the new one, so that the report has what the old file
// had when it was replaced. Where a file that open() would leave as it is cannot be made so, the
// examined file takes the text in place.
Outcome replace(const Save& save, int folder, const std::string& name, Fd writable, const struct stat& examined) {
    std::string made;
    auto [fd, error] = create_temporary(folder, name, 0600, made);
    if (!fd) {
        // A folder the user may not write to: open(path, "w") would write in place. A full file
        // system (no inode left, or no block for the inode) is left to fail here where the file holds
        // something to lose: written in place, a save that a signal or a crash stops part-way would
        // leave a report part old and part new, where the rename leaves one or the other whole.
        if (error == EACCES || error == EPERM || examined.st_size == 0) return write_into(save, std::move(writable));
        return save.cannot_create(error);
    }
    Temporary temporary(folder, std::move(made));
    if (!copy_inode_flags(writable.get(), fd.get())) return write_into(save, std::move(writable));
    if (!write_all(fd.get(), save.text, save.interrupted)) {
        return Outcome::done(write_failure(save.path, save.text, errno));
    }
    struct stat now {};
    if (!still_examined(folder, name, examined, now)) {
        if (!save.last_round) return Outcome::retry(ESTALE);
        return write_into(save, std::move(writable));
    }
    // `seen`: the old file's permissions as last read; `given`: the new file's as last made.
    Permissions seen;
    Permissions given;
    if (!read_permissions(writable.get(), seen) || !read_permissions(fd.get(), given) || !give(fd.get(), given, seen) ||
        !read_permissions(fd.get(), given)) {
        return write_into(save, std::move(writable));  // nothing changes hands, nobody gains access
    }
    if (::fsync(fd.get()) != 0) return Outcome::done(failure("Failed to flush data to file", save.path, errno));
    // Held past the close, where a file system reports a write that failed, to be given what changes
    // on the old file until the new one has its name.
    const Fd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (::close(fd.release()) != 0) return Outcome::done(failure("Failed to flush data to file", save.path, errno));
    bool carried = false;
    if (!held || !carry_changes(writable.get(), seen, held.get(), given, carried)) {
        return write_into(save, std::move(writable));
    }
    if (!still_examined(folder, name, examined, now)) {
        if (!save.last_round) return Outcome::retry(ESTALE);
        return write_into(save, std::move(writable));
    }
    if (save.synced) save.synced();
    if (may_make_any_change()) {
        // No change made on the old file is one this process cannot carry, so no give-back can be
        // needed: renamed over, the old file loses its name as the new one takes it, and a crash
        // leaves no file of the save's own.
        if (::renameat(folder, temporary.name(), folder, name.c_str()) != 0)
            return write_into(save, std::move(writable));
        temporary.keep();
        return settle_at_name(save, folder, writable.get(), seen, held.get(), given, carried);
    }
    // Swapped rather than renamed over, so that the old file can take its name back.
    if (::renameat2(folder, temporary.name(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT && !save.last_round) return Outcome::retry(ESTALE);
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
            return write_into(save, std::move(writable));  // a file mounted at its name
        }
        // A file system that cannot swap names (or a name emptied on every examination): what
        // changes on the old file from here on is carried as far as the process can.
        if (::renameat(folder, temporary.name(), folder, name.c_str()) != 0)
            return write_into(save, std::move(writable));
        temporary.keep();
        return settle_at_name(save, folder, writable.get(), seen, held.get(), given, carried);
    }
    if (!holds(folder, temporary.name(), examined)) {
        // Another entry took the name since it was examined: it has it back.
        if (::renameat2(folder, temporary.name(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
            temporary.keep();
            return Outcome::done(std::nullopt);
        }
        if (!save.last_round) return Outcome::retry(ESTALE);
        return write_into(save, std::move(writable));
    }
    // From the swap until the old file's temporary name goes, a process killed here leaves the old
    // report under that name: the window is the re-check below (four reads of the permissions and a
    // write of nothing, which waits for a change that holds the old file's lock), as the name is what
    // a give-back needs and a file with no name left cannot be given one again.
    if (!carry_changes_after_rename(writable.get(), seen, held.get(), given, carried)) {
        // A change that this process cannot make (the owner given by root to another user) or a file it
        // can no longer read: the old file takes its name back and the text in place, as open() would
        // have written it.
        const int error = errno != 0 ? errno : EPERM;
        return give_back(save, folder, name, temporary, std::move(writable), seen, held.get(), given, error);
    }
    temporary.remove();  // the old file, first: no give-back can be needed any more
    if (carried) ::fsync(held.get());
    sync_folder(folder);
    return Outcome::done(std::nullopt);
}

// A folder in which files may be made but none renamed or removed (chattr +a): a save there writes
// as open() would, as no file of its own could be put in place or taken away.
bool append_only(int folder) {
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
        return (info.stx_attributes & STATX_ATTR_APPEND) != 0;
    }
    const Fd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    return readable && ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Nothing at `name` in an append-only folder: the report is made there directly.
Outcome create_directly(const Save& save, int folder, const std::string& name) {
    int fd = -1;
    while ((fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          0666)) < 0) {
        if (retry_after_signal(save.interrupted)) continue;
        if (errno == EEXIST && !save.last_round) return Outcome::retry(EEXIST);
        return save.cannot_create(errno);
    }
    return Outcome::done(write_and_close(fd, save.path, save.text, save.interrupted));
}

// One examination of `name` in `folder`, following symbolic links one at a time.
Outcome save_at(const Save& save, Fd folder, std::string name) {
    int links = 0;
    for (;;) {
        // /dev/stdout and /dev/fd/N lead here: their links name a file another process has open,
        // which must be written where it is, as the kernel follows them.
        if (on_procfs(folder.get())) return open_in_place(save, folder.get(), name, true);
        Fd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) {
            if (errno == ENOENT) {
                if (append_only(folder.get())) return create_directly(save, folder.get(), name);
                return create_new(save, folder.get(), name);
            }
            return save.cannot_create(errno);
        }
        struct stat info {};
        if (::fstat(entry.get(), &info) != 0) return save.cannot_create(errno);
        if (S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks) return save.cannot_create(ELOOP);
            if (!may_follow(folder.get(), info)) return save.cannot_create(EACCES);
            errno = 0;
            const std::optional<std::string> target = read_link(entry.get(), info);
            if (!target) return save.cannot_create(errno != 0 ? errno : ENAMETOOLONG);
            const std::size_t slash = target->rfind('/');
            std::string leaf = slash == std::string::npos ? *target : target->substr(slash + 1);
            const std::string where = slash == std::string::npos ? "." : (slash == 0 ? "/" : target->substr(0, slash));
            if (leaf.empty() || leaf == "." || leaf == "..") {
                // A link to a folder (or to a name followed by "/"): nothing to write to.
                const Fd dir = open_folder(folder.get(), *target, false, links);
                return save.cannot_create(dir ? EISDIR : errno);
            }
            Fd next = open_folder(folder.get(), where, false, links);
            if (!next) return save.cannot_create(errno);
            folder = std::move(next);
            name = std::move(leaf);
            continue;
        }
        if (!S_ISREG(info.st_mode)) return open_in_place(save, folder.get(), name, false);
        // Opened for writing as open(path, "w") would (the same permission checks, no truncation):
        // a file the user could not open so is refused, never replaced.
        int fd = -1;
        while ((fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              0666)) < 0) {
            if (retry_after_signal(save.interrupted)) continue;
            if (errno == ELOOP && !save.last_round) return Outcome::retry(ELOOP);
            return save.cannot_create(errno);
        }
        Fd writable(fd);
        struct stat opened {};
        if (::fstat(writable.get(), &opened) != 0) return save.cannot_create(errno);
        if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            if (!save.last_round) return Outcome::retry(ESTALE);
            if (!S_ISREG(opened.st_mode)) return save.cannot_create(ESTALE);
            return write_into(save, std::move(writable));
        }
        // Its other names see the text.
        if (info.st_nlink != 1 || append_only(folder.get())) return write_into(save, std::move(writable));
        return replace(save, folder.get(), name, std::move(writable), info);
    }
}

}  // namespace

std::optional<std::string> write_report_file(std::string_view path_view, std::string_view text,
                                             const Interrupted& interrupted, const Synced& synced) {
    if (path_view.find('\0') != std::string_view::npos) {
        return "Failed to create file " + std::string(path_view) + ": file name contains an interior NUL byte";
    }
    if (path_view.empty()) return failure("Failed to create file", path_view, ENOENT);
    // Refused at once, as open(2) refuses it: no walk of a path the kernel would not take.
    if (path_view.size() >= PATH_MAX) return failure("Failed to create file", path_view, ENAMETOOLONG);
    const std::string path(path_view);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder_path = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int again = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Missing folders are made on the way, as mkdir -p would, through no link the save refuses.
        int links = 0;
        Fd folder = open_folder(AT_FDCWD, folder_path, true, links);
        if (!folder) return failure("Failed to create file", path, errno);
        if (name.empty()) {
            // A path ending in "/": open(2) gives the error.
            return open_in_place({path, text, interrupted, synced, true}, folder.get(), ".", false).error;
        }
        const Save save{path, text, interrupted, synced, round + 1 == kRounds};
        Outcome outcome = save_at(save, std::move(folder), name);
        if (outcome.again == 0) return std::move(outcome.error);
        again = outcome.again;
    }
    return failure("Failed to create file", path, again);
}

}  // namespace vantorel::reports
