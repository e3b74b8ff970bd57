// Builds coverage maps from API documents.
//
//   map-build --check PATH...   every document under PATH (files or folders, .json/.yaml/.yml) is
//                               built twice; the two maps must agree route by route and target by
//                               target. Prints the problems found in the documents, by kind. Exit 1 when a
//                               document does not read or the two builds differ.
//   map-build --problems PATH... the same, listing every problem.
//   map-build --summary PATH... what each build decided, with a digest of every target's entries
//                               and schema: two runs of different code that print the same text
//                               built the same maps.
//   map-build --bench FILE...   one child process per document (FILE may be .gz, decompressed to
//                               a temporary folder first): read and build time, peak memory.
//   map-build --build FILE      one uncompressed document built in this process, as one --bench
//                               child does (for profilers that follow no fork).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/model/document_text.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/map_summary.hpp"

namespace {

namespace fs = std::filesystem;
using vantorel::recorders::build_coverage_map;
using vantorel::recorders::CoverageMap;
using vantorel::recorders::map_summary;

// Sums the method entries of every route path. A path with no methods adds zero.
std::size_t operation_count(const CoverageMap& map) {
    std::size_t operations = 0;
    for (const auto& entry : map.routes.paths) operations += entry.methods.size();
    return operations;
}

// Exact, case-sensitive match, so ".JSON" or ".json.gz" entries of a folder are skipped. Paths
// named directly are taken whatever their extension.
bool is_document(const fs::path& p) {
    const auto ext = p.extension().string();
    return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

enum class Mode { Check, Problems, Summary };

// Collects the documents, builds each one twice from a single read, and compares the two builds by
// their summaries. Counts per problem kind come from the first build only. Any failure makes the
// exit status 1.
int check(const std::vector<std::string>& args, Mode mode) {
    const bool list_problems = mode == Mode::Problems;
    std::vector<fs::path> files;
    for (const auto& a : args) {
        std::error_code ec;
        // Errors go to ec, so a path whose status cannot be read is taken as a file and is then
        // reported as not reading.
        if (fs::is_directory(a, ec)) {
            for (const auto& e : fs::recursive_directory_iterator(a, ec))
                if (e.is_regular_file() && is_document(e.path())) files.push_back(e.path());
        } else {
            files.emplace_back(a);
        }
    }
    // Sorting makes the output order independent of the order in which folders are iterated. A
    // path given twice is kept and checked twice.
    std::sort(files.begin(), files.end());
    // kinds counts problems per kind. documents_with counts the documents that have at least one
    // problem of that kind.
    std::map<std::string, std::size_t> kinds;
    std::map<std::string, std::size_t> documents_with;
    std::size_t failures = 0, operations_total = 0, problems_total = 0;
    for (const auto& file : files) {
        auto document = vantorel::model::read_document_file(file.string());
        if (!document.has_value()) {
            std::printf("FAIL %s: does not read\n", file.c_str());
            ++failures;
            continue;
        }
        const std::string location = file.string();
        // Both builds use the same parsed document and location, so any difference comes from the
        // build alone.
        const CoverageMap first = build_coverage_map(document.value(), std::nullopt, location);
        const CoverageMap second = build_coverage_map(document.value(), std::nullopt, location);
        // Only the first build is printed, with the second argument true. The comparison below
        // uses the form with false.
        if (mode == Mode::Summary) std::printf("document %s\n%s", file.c_str(), map_summary(first, true).c_str());
        if (map_summary(first, false) != map_summary(second, false)) {
            std::printf("FAIL %s: two builds differ\n", file.c_str());
            ++failures;
        }
        operations_total += operation_count(first);
        problems_total += first.problems.size();
        // seen counts each kind once per document. For example, three UnexpectedValue problems in
        // one document add 3 to kinds but 1 to documents_with.
        std::map<std::string, bool> seen;
        for (const auto& p : first.problems) {
            const std::string kind(vantorel::model::spec_problem_kind(p.problem));
            ++kinds[kind];
            if (!seen[kind]) ++documents_with[kind];
            seen[kind] = true;
            if (list_problems) {
                std::string detail;
                // Only these two problem kinds carry a detail. Every other kind prints an empty
                // text after the colon.
                if (const auto* v = p.problem.get_if<vantorel::model::problems::UnexpectedValue>())
                    detail = std::string(v->field) + " = " + v->value;
                if (const auto* v = p.problem.get_if<vantorel::model::problems::InvalidSchema>())
                    detail = v->error.message();
                std::printf("  %s %s %u %s: %s\n", file.filename().c_str(), p.path.c_str(), p.method, kind.c_str(),
                            detail.c_str());
            }
        }
    }
    // The document count includes the files that failed to read.
    std::printf("%zu documents, %zu operations, %zu problems\n", files.size(), operations_total, problems_total);
    for (const auto& [kind, n] : kinds)
        std::printf("  %-28s %6zu in %zu documents\n", kind.c_str(), n, documents_with[kind]);
    std::printf("%zu failures\n", failures);
    return failures == 0 ? 0 : 1;
}

// Read and build are timed separately on the steady clock. Peak memory comes from getrusage on the
// current process.
int bench_one(const std::string& path, const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    auto document = vantorel::model::read_document_file(path);
    if (!document.has_value()) {
        std::printf("%s: does not read\n", name.c_str());
        return 1;
    }
    const auto read = std::chrono::steady_clock::now();
    const CoverageMap map = build_coverage_map(document.value(), std::nullopt, path);
    const auto built = std::chrono::steady_clock::now();
    const std::size_t operations = operation_count(map);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    // File size is shown in decimal MB. ru_maxrss is taken as kilobytes, as Linux reports it, so
    // dividing by 1024 gives MiB.
    std::printf(
        "%s: %.1f MB, %zu paths, %zu operations, %zu problems; read %.2f s, build %.2f s, total %.2f s; "
        "peak resident %.0f MiB\n",
        name.c_str(), static_cast<double>(fs::file_size(path)) / 1e6, map.routes.paths.size(), operations,
        map.problems.size(), seconds(start, read), seconds(read, built), seconds(start, built),
        static_cast<double>(usage.ru_maxrss) / 1024.0);
    // Required because a --bench child leaves through _exit, which does not flush stdio. Without
    // this, output sent to a pipe or file would be lost.
    std::fflush(stdout);
    return 0;
}

int bench(const std::vector<std::string>& args) {
    // mkdtemp rewrites pattern in place, and dir points into it.
    char pattern[] = "/tmp/map-build-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    int status_all = 0;
    for (const auto& a : args) {
        std::string path = a;
        const std::string name = fs::path(a).filename().string();
        // "api.json.gz" becomes dir/api.json, so the reader still sees the inner extension.
        if (a.ends_with(".gz")) {
            path = std::string(dir) + "/" + fs::path(a).stem().string();
            const std::string command = "gzip -dc -- '" + a + "' > '" + path + "'";
            // The shell command quotes names with single quotes, so a name holding one is refused
            // before system runs.
            if (a.find('\'') != std::string::npos || std::system(command.c_str()) != 0) {
                std::printf("%s: cannot decompress\n", name.c_str());
                status_all = 1;
                continue;
            }
        }
        // One child per document keeps each peak memory figure and allocator state apart from the
        // others.
        const pid_t child = fork();
        // _exit skips the parent's atexit handlers and static destructors inside the child.
        if (child == 0) _exit(bench_one(path, name));
        int status = 0;
        waitpid(child, &status, 0);
        // A child that died from a signal or exited nonzero fails the whole run.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status_all = 1;
        // Only a decompressed copy is removed. The input files are left alone.
        if (path != a) fs::remove(path);
    }
    fs::remove_all(dir);
    return status_all;
}

}  // namespace

// Every flag but --build needs at least one path after it. --build takes exactly one and runs
// without forking. Anything else prints the usage and exits with 2.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--check") return check({args.begin() + 1, args.end()}, Mode::Check);
    if (args.size() >= 2 && args[0] == "--problems") return check({args.begin() + 1, args.end()}, Mode::Problems);
    if (args.size() >= 2 && args[0] == "--summary") return check({args.begin() + 1, args.end()}, Mode::Summary);
    if (args.size() >= 2 && args[0] == "--bench") return bench({args.begin() + 1, args.end()});
    if (args.size() == 2 && args[0] == "--build") return bench_one(args[1], fs::path(args[1]).filename().string());
    std::fprintf(
        stderr,
        "usage: map-build --check PATH... | --problems PATH... | --summary PATH... | --bench FILE... | --build FILE\n");
    return 2;
}
