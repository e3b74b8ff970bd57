#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vantorel/reports/report_file.hpp"

namespace {

namespace fs = std::filesystem;
using vantorel::reports::write_report_file;

class ReportFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("report-file-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Everything in the folder, so that a leftover temporary file shows.
    // A FIFO at `relative` with a second name under "keep/", through which release() can always
    // reach it: a reader blocked in open() waits for a writer, and a writer that never came (the
    // FIFO replaced) would leave it blocked for good.
    void make_fifo(const std::string& relative) {
        ASSERT_EQ(::mkfifo(at(relative).c_str(), 0600), 0);
        fs::create_directories(at("keep"));
        fs::create_hard_link(at(relative), at("keep/fifo"));
    }
    void release_fifo_reader() const {
        const int fd = ::open(at("keep/fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    std::vector<std::string> names(const std::string& relative = "") const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / relative)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root_;
};

TEST_F(ReportFile, CreatesMissingFoldersAndWritesTheWholeText) {
    const std::string big(20000, 'x');  // beyond any write buffer
    for (const std::string& text : {std::string(), std::string("{\"a\":1}"), big}) {
        ASSERT_EQ(write_report_file(at("out/a/b.json"), text), std::nullopt);
        EXPECT_EQ(read(at("out/a/b.json")), text);
        EXPECT_EQ(names("out/a"), std::vector<std::string>{"b.json"});
    }
}

TEST_F(ReportFile, ReplacesAnOlderReportWhole) {
    std::ofstream(at("r.html")) << std::string(5000, 'o');
    ASSERT_EQ(write_report_file(at("r.html"), "new"), std::nullopt);
    EXPECT_EQ(read(at("r.html")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"r.html"});
}

TEST_F(ReportFile, ARegularFileIsReplacedByANewOneWithItsMode) {
    std::ofstream(at("r.json")) << "old";
    ASSERT_EQ(::chmod(at("r.json").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(at("r.json").c_str(), &before), 0);
    ASSERT_EQ(write_report_file(at("r.json"), "new"), std::nullopt);
    struct stat after {};
    ASSERT_EQ(::stat(at("r.json").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read(at("r.json")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"r.json"});
}

// A save that fails part-way (here the file size limit, as a full disk would) leaves the previous
// report whole and nothing of its own, whether the path is the file or a link to it.
TEST_F(ReportFile, AFailedSaveLeavesThePreviousReportWhole) {
    fs::create_directories(at("real"));
    std::ofstream(at("real/r.json")) << "previous";
    fs::create_symlink(at("real/r.json"), at("link.json"));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit lowered{4096, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const auto direct = write_report_file(at("real/r.json"), std::string(20000, 'n'));
    const auto linked = write_report_file(at("link.json"), std::string(20000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(direct, "Failed to write to file " + at("real/r.json") + ": File too large (os error 27)");
    EXPECT_EQ(linked, "Failed to write to file " + at("link.json") + ": File too large (os error 27)");
    EXPECT_EQ(read(at("real/r.json")), "previous");
    EXPECT_EQ(names(), (std::vector<std::string>{"link.json", "real"}));
    EXPECT_EQ(names("real"), std::vector<std::string>{"r.json"});
}

// /dev/fd/N names a file that a process has open: replacing it would leave that process writing
// to a file no name reaches, so it is written in place.
TEST_F(ReportFile, AFileReachedThroughAnOpenDescriptorIsWrittenInPlace) {
    std::ofstream(at("log.txt")) << "old";
    const int fd = ::open(at("log.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    const auto error = write_report_file("/dev/fd/" + std::to_string(fd), "new");
    struct stat after {};
    ASSERT_EQ(::stat(at("log.txt").c_str(), &after), 0);
    ::close(fd);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read(at("log.txt")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"log.txt"});
}

void on_signal(int) {}

// A write blocked on a pipe nobody reads: each signal that cuts it short asks `interrupted`, which
// lets it go on twice and stops it the third time.
TEST_F(ReportFile, ASignalStopsABlockedWriteWhenTheCallerSaysSo) {
    make_fifo("pipe");
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: the blocked write returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int reader_fd = -1;
    std::thread reader([&] { reader_fd = ::open(at("pipe").c_str(), O_RDONLY); });
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int asked = 0;
    const auto error = write_report_file(at("pipe"), std::string(1 << 20, 'p'), [&] { return ++asked == 3; });
    done = true;
    interrupter.join();
    release_fifo_reader();
    reader.join();
    if (reader_fd >= 0) ::close(reader_fd);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(error, "Failed to write to file " + at("pipe") + ": Interrupted system call (os error 4)");
}

TEST_F(ReportFile, ALinkKeepsPointingAtTheReplacedReport) {
    fs::create_directories(at("real"));
    std::ofstream(at("real/r.json")) << "old";
    fs::create_symlink(at("real/r.json"), at("link.json"));
    ASSERT_EQ(write_report_file(at("link.json"), "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(at("link.json")));
    EXPECT_EQ(read(at("real/r.json")), "new");
    EXPECT_EQ(names("real"), std::vector<std::string>{"r.json"});
}

TEST_F(ReportFile, FailuresNameThePathAndLeaveNothingBehind) {
    std::ofstream(at("plain")) << "file";
    fs::create_directories(at("folder"));
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"", "Failed to create file : No such file or directory (os error 2)"},
        {at("plain/child.json"), "Failed to create file " + at("plain/child.json") + ": Not a directory (os error 20)"},
        {at("folder"), "Failed to create file " + at("folder") + ": Is a directory (os error 21)"},
        {at("a") + std::string(1, '\0') + "b",
         "Failed to create file " + at("a") + std::string(1, '\0') + "b: file name contains an interior NUL byte"},
        // As open() refuses it, before any name of it is walked.
        {root_.string() + std::string(PATH_MAX, '/') + "r.json", "Failed to create file " + root_.string() +
                                                                     std::string(PATH_MAX, '/') +
                                                                     "r.json: File name too long (os error 36)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_report_file(c.path, "text"), c.expected);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_EQ(read(at("plain")), "file");
}

TEST_F(ReportFile, AnExistingFileIsWrittenInPlaceKeepingItsModeAndLinks) {
    std::ofstream(at("r.json")) << std::string(5000, 'o');
    ASSERT_EQ(::chmod(at("r.json").c_str(), 0600), 0);
    fs::create_hard_link(at("r.json"), at("other-name.json"));
    struct stat before {};
    ASSERT_EQ(::stat(at("r.json").c_str(), &before), 0);
    for (const std::string& text : {std::string("new"), std::string(20000, 'n')}) {
        ASSERT_EQ(write_report_file(at("r.json"), text), std::nullopt);
        struct stat after {};
        ASSERT_EQ(::stat(at("r.json").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_TRUE(read(at("other-name.json")) == text) << "the other name still shows the older text";
        EXPECT_EQ(names(), (std::vector<std::string>{"other-name.json", "r.json"}));
    }
}

TEST_F(ReportFile, AFifoReaderGetsTheWholeText) {
    make_fifo("pipe");
    const std::string text(200000, 'p');  // more than a pipe holds at once
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(at("pipe").c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    });
    const auto error = write_report_file(at("pipe"), text);
    release_fifo_reader();
    reader.join();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes received";
    EXPECT_TRUE(fs::is_fifo(at("pipe")));
    EXPECT_EQ(names(), (std::vector<std::string>{"keep", "pipe"}));
}

TEST_F(ReportFile, AWriteThatFailsPartWayNamesThePath) {
    // The reader leaves without reading: the writer gets EPIPE once the pipe is full.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    make_fifo("pipe");
    std::thread reader([&] {
        const int fd = ::open(at("pipe").c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
    });
    const auto error = write_report_file(at("pipe"), std::string(1 << 20, 'p'));
    release_fifo_reader();
    reader.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(error, "Failed to write to file " + at("pipe") + ": Broken pipe (os error 32)");
}

TEST_F(ReportFile, AReadOnlyFolderRefusesANewFileButItsWritableFileIsWritten) {
    fs::create_directories(at("locked"));
    std::ofstream(at("locked/r.json")) << "old";
    fs::permissions(at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const auto kept = write_report_file(at("locked/r.json"), "new");
    const auto refused = write_report_file(at("locked/new.json"), "new");
    fs::permissions(at("locked"), fs::perms::owner_all);
    EXPECT_EQ(kept, std::nullopt);
    EXPECT_EQ(read(at("locked/r.json")), "new");
    if (::geteuid() != 0) {  // root writes into read-only folders
        EXPECT_EQ(refused, "Failed to create file " + at("locked/new.json") + ": Permission denied (os error 13)");
    }
}

// Another process changes the old report while the new one is synced: the report has what the old
// one had when the new one took its name, as a file written through open() would.
TEST_F(ReportFile, AChangeMadeToTheOldFileWhileTheNewOneIsSyncedIsKept) {
    struct Case {
        const char* what;
        std::function<int(const char*)> change;
    };
    const Case cases[] = {
        {"chmod", [](const char* path) { return ::chmod(path, 0600); }},
        {"attribute taken off", [](const char* path) { return ::removexattr(path, "user.origin"); }},
        {"attribute changed", [](const char* path) { return ::setxattr(path, "user.origin", "b", 1, 0); }},
        {"chown", [](const char* path) { return ::geteuid() == 0 ? ::chown(path, 65534, 65534) : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = at("r.json");
        std::ofstream(path) << "old";
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        if (::setxattr(path.c_str(), "user.origin", "a", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
        struct stat changed {};
        char origin[8] = {};
        ssize_t origin_size = -1;
        ASSERT_EQ(write_report_file(path, "new", {},
                                    [&] {
                                        ASSERT_EQ(c.change(path.c_str()), 0);
                                        ASSERT_EQ(::stat(path.c_str(), &changed), 0);
                                        origin_size = ::getxattr(path.c_str(), "user.origin", origin, sizeof origin);
                                    }),
                  std::nullopt);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, changed.st_ino);
        EXPECT_EQ(after.st_mode, changed.st_mode);
        EXPECT_EQ(after.st_uid, changed.st_uid);
        EXPECT_EQ(after.st_gid, changed.st_gid);
        char kept[8] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "user.origin", kept, sizeof kept), origin_size);
        EXPECT_EQ(std::string(kept), std::string(origin));
        EXPECT_EQ(read(path), "new");
        EXPECT_EQ(names(), std::vector<std::string>{"r.json"});
        fs::remove(path);
    }
}

// A link that another user put in a sticky folder everybody can write to (as /tmp) is not followed,
// whatever the system's setting for such links: nobody can point a save at a file of their choosing.
// The process's own link there is followed as anywhere else.
TEST_F(ReportFile, ALinkOfAnotherUserInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the link to another user";
    fs::create_directories(at("shared"));
    ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
    std::ofstream(at("victim")) << "root's own";
    fs::create_symlink(at("victim"), at("shared/r.json"));
    ASSERT_EQ(::lchown(at("shared/r.json").c_str(), 65534, 65534), 0);
    EXPECT_EQ(write_report_file(at("shared/r.json"), "new"),
              "Failed to create file " + at("shared/r.json") + ": Permission denied (os error 13)");
    EXPECT_EQ(read(at("victim")), "root's own");
    ASSERT_EQ(::lchown(at("shared/r.json").c_str(), 0, 0), 0);
    EXPECT_EQ(write_report_file(at("shared/r.json"), "new"), std::nullopt);
    EXPECT_EQ(read(at("victim")), "new");
    EXPECT_TRUE(fs::is_symlink(at("shared/r.json")));
    EXPECT_EQ(names("shared"), std::vector<std::string>{"r.json"});
}

// A name as long as a folder allows still gets a new file renamed over it: the temporary name is
// cut short, never in the middle of a UTF-8 character.
TEST_F(ReportFile, ALongNameIsStillReplacedWhole) {
    std::string accented;
    for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";
    for (const std::string& name : {std::string(255, 'r'), accented + "x"}) {
        std::ofstream(at(name)) << "old";
        struct stat before {};
        ASSERT_EQ(::stat(at(name).c_str(), &before), 0);
        ASSERT_EQ(write_report_file(at(name), "new"), std::nullopt);
        struct stat after {};
        ASSERT_EQ(::stat(at(name).c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(read(at(name)), "new");
        EXPECT_EQ(names(), std::vector<std::string>{name});
        fs::remove(at(name));
    }
}

}  // namespace

// The folders of the path are walked one name at a time, links read as the kernel reads them
// ("x/.." is the parent of where x leads), missing folders made where the walk stands.
TEST_F(ReportFile, TheFoldersOfThePathAreReachedAsTheKernelReachesThem) {
    fs::create_directories(at("real/sub"));
    fs::create_directory_symlink("real", at("relative"));
    fs::create_directory_symlink(at("real"), at("absolute"));
    fs::create_directory_symlink("real/sub", at("deep"));
    fs::create_directory_symlink("relative", at("chain"));
    fs::create_directory_symlink("loop", at("loop"));
    // As with mkdir -p, no folder is made where a link leads nowhere.
    fs::create_directory_symlink("missing/sub", at("dangling"));
    struct Case {
        std::string path;
        std::string written;  // where the text lands, or the error's reason
    };
    const Case cases[] = {
        {"relative/r1.json", "real/r1.json"},
        {"absolute/new/r2.json", "real/new/r2.json"},
        {"deep/../r3.json", "real/r3.json"},
        {"chain/./sub//r4.json", "real/sub/r4.json"},
        {"loop/r5.json", "Too many levels of symbolic links (os error 40)"},
        {"relative/r1.json/r6.json", "Not a directory (os error 20)"},
        {"dangling/new/r7.json", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const auto error = write_report_file(at(c.path), "text " + c.path);
        if (c.written.find("(os error") != std::string::npos) {
            EXPECT_EQ(error, "Failed to create file " + at(c.path) + ": " + c.written);
        } else {
            EXPECT_EQ(error, std::nullopt) << c.path;
            EXPECT_EQ(read(at(c.written)), "text " + c.path);
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"absolute", "chain", "dangling", "deep", "loop", "real", "relative"}));
    EXPECT_EQ(names("real"), (std::vector<std::string>{"new", "r1.json", "r3.json", "sub"}));
}
