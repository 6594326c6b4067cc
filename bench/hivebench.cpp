// Measures the reader on one hive: `open` and `parse` (normal mode) and
// `parseDeleted` (deleted mode), each the best of several runs, with the
// keys and rows built and the peak memory one run adds to the process.
// Where the viewer library is built in, it also measures how long the key
// tree and value table views take to show what the reader built.
//
// Results go to standard output as "name: value" lines for run-bench.sh.
// Deleted mode writes one line per recovered key to standard output; during
// its runs standard output goes to /dev/null, so those lines cost only the
// write and do not mix with the results.
//
// Usage: hivebench [-n RUNS] HIVE

#include "hivereader.h"

#ifdef KORVELLE_BENCH_VIEWER
#include "nkview.h"
#include "vkview.h"

#include <QApplication>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// Peak memory that one piece of work adds to the process: the resident set
// is trimmed of freed heap first, its peak lowered to the current size
// (Linux 4.0 and later), and the peak read again after the work.
class PeakMemory
{
public:
    void start()
    {
        malloc_trim(0);
        m_baseKb = statusKb("VmRSS");
        m_baseFaults = minorFaults();
        std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
        m_known = f && std::fputs("5", f) >= 0;
        if (f && std::fclose(f) != 0)
            m_known = false;
    }
    // Growth in MiB, or a negative number where it cannot be known.
    double grownMb() const
    {
        if (!m_known || m_baseKb < 0)
            return -1;
        return double(statusKb("VmHWM") - m_baseKb) / 1024.0;
    }
    // Pages first touched since start(): on some virtual machines each costs
    // more than the work that touched it, which this count makes visible.
    long faults() const { return minorFaults() - m_baseFaults; }

private:
    static long minorFaults()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    long m_baseKb = -1;
    long m_baseFaults = 0;
    bool m_known = false;
};

// Standard output sent to /dev/null for as long as this lives.
class SilencedStdout
{
public:
    SilencedStdout()
    {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            ::close(devNull);
        }
    }
    ~SilencedStdout()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    SilencedStdout(const SilencedStdout &) = delete;
    SilencedStdout &operator=(const SilencedStdout &) = delete;

private:
    int m_saved = -1;
};

// What `cat FILE > /dev/null` does, without its process start: the whole
// file read through one 128 KiB buffer. The limit the free-cell scan is
// measured against, since the scan, too, passes over the whole file.
double readMs(const char *path)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    std::vector<char> chunk(128 * 1024);
    const double t0 = nowMs();
    while (::read(fd, chunk.data(), chunk.size()) > 0) {
    }
    const double ms = nowMs() - t0;
    ::close(fd);
    return ms;
}

struct TreeCounts
{
    std::uint64_t keys = 0;
    std::uint64_t rows = 0;
    PREGTREENODE mostValues = nullptr;
};

TreeCounts countTree(PREGTREENODE root)
{
    TreeCounts counts;
    std::vector<PREGTREENODE> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        PREGTREENODE node = pending.back();
        pending.pop_back();
        ++counts.keys;
        counts.rows += node->values.size();
        if (!counts.mostValues || node->values.size() > counts.mostValues->values.size())
            counts.mostValues = node;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
    return counts;
}

void printMs(const char *name, double ms)
{
    std::printf("%s: %.1f\n", name, ms);
}

void printMb(const char *name, double mb)
{
    if (mb < 0)
        std::printf("%s: n/a\n", name);
    else
        std::printf("%s: %.1f\n", name, mb);
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            path = argv[i];
    }
    if (!path || runs < 1) {
        std::fprintf(stderr, "usage: hivebench [-n RUNS] HIVE\n");
        return 2;
    }
#ifdef KORVELLE_BENCH_VIEWER
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif

    std::printf("hive: %s\n", path);
    std::printf("runs: %d\n", runs);

    // Normal mode. The first run is also the one whose memory is measured:
    // the process is as fresh as it will be.
    double bestOpen = 0, bestParse = 0, bestTotal = 0, parsePeak = -1;
    long parseFaults = 0;
    TreeCounts normal;
    std::uint64_t scanned = 0;
    for (int run = 0; run < runs; ++run) {
        PeakMemory peak;
        peak.start();
        auto reader = std::make_unique<HiveReader>();
        const double t0 = nowMs();
        if (!reader->open(path)) {
            std::printf("open: failed\n");
            return 1;
        }
        const double t1 = nowMs();
        reader->parse();
        const double t2 = nowMs();
        if (run == 0) {
            parsePeak = peak.grownMb();
            parseFaults = peak.faults();
            normal = countTree(reader->rootNode);
            scanned = std::min<std::uint64_t>(std::uint64_t(reader->hiveBinsDataSize()),
                                              reader->imageSize() - 0x1000);
        }
        if (run == 0 || t2 - t0 < bestTotal) {
            bestTotal = t2 - t0;
            bestOpen = t1 - t0;
            bestParse = t2 - t1;
        }
    }
    printMs("open_ms", bestOpen);
    printMs("parse_ms", bestParse);
    printMs("open_parse_ms", bestTotal);
    std::printf("keys: %llu\n", static_cast<unsigned long long>(normal.keys));
    std::printf("rows: %llu\n", static_cast<unsigned long long>(normal.rows));
    printMb("parse_peak_mb", parsePeak);
    std::printf("open_parse_page_faults: %ld\n", parseFaults);

    // Deleted mode, on a reader opened beforehand: the scan alone is timed.
    double bestDeleted = 0, deletedPeak = -1;
    long deletedFaults = 0;
    std::uint64_t deletedRows = 0, nkRows = 0;
    for (int run = 0; run < runs; ++run) {
        auto reader = std::make_unique<HiveReader>();
        if (!reader->open(path))
            return 1;
        PeakMemory peak;
        peak.start();
        double ms;
        {
            SilencedStdout silenced;
            const double t0 = nowMs();
            reader->parseDeleted();
            ms = nowMs() - t0;
        }
        if (run == 0) {
            deletedPeak = peak.grownMb();
            deletedFaults = peak.faults();
            deletedRows = reader->rootNode ? reader->rootNode->values.size() : 0;
            nkRows = 0;
            if (reader->rootNode)
                for (const REGVALUENODE *row : reader->rootNode->values)
                    nkRows += row->type == QLatin1String("NK");
        }
        if (run == 0 || ms < bestDeleted)
            bestDeleted = ms;
    }
    printMs("deleted_ms", bestDeleted);
    std::printf("deleted_rows: %llu\n", static_cast<unsigned long long>(deletedRows));
    std::printf("deleted_nk_rows: %llu\n", static_cast<unsigned long long>(nkRows));
    std::printf("deleted_vk_rows: %llu\n", static_cast<unsigned long long>(deletedRows - nkRows));
    std::printf("scanned_mb: %.1f\n", double(scanned) / (1024.0 * 1024.0));
    std::printf("scan_mb_per_s: %.0f\n", bestDeleted > 0 ? double(scanned) / (1024.0 * 1024.0) / (bestDeleted / 1e3) : 0.0);
    printMb("deleted_peak_mb", deletedPeak);
    double bestRead = readMs(path);  // the first read warms the cache
    for (int run = 0; run < runs; ++run)
        bestRead = std::min(bestRead, readMs(path));
    printMs("read_ms", bestRead);
    std::printf("deleted_page_faults: %ld\n", deletedFaults);

#ifdef KORVELLE_BENCH_VIEWER
    // The views, as a load and a click would drive them: showNK of the whole
    // tree, then a second load of the same hive into the same view; showVK
    // of the key with the most values and of the deleted root. Timed once
    // each, since a load cannot be undone but by unloading everything.
    {
        HiveReader first, second, deleted;
        if (!first.open(path) || !second.open(path) || !deleted.open(path))
            return 1;
        first.parse();
        second.parse();
        {
            SilencedStdout silenced;
            deleted.parseDeleted();
        }
        NKView nkView(nullptr);
        VKView vkView(nullptr);
        const auto timed = [](const std::function<void()> &work, double &peakMb) {
            PeakMemory peak;
            peak.start();
            const double t0 = nowMs();
            work();
            const double ms = nowMs() - t0;
            peakMb = peak.grownMb();
            return ms;
        };
        double nkPeak, nk2Peak, vkPeak, vk2Peak, vkDeletedPeak;
        const double nkMs = timed([&] { nkView.showNK(first.rootNode); }, nkPeak);
        const double nk2Ms = timed([&] { nkView.showNK(second.rootNode); }, nk2Peak);
        const PREGTREENODE most = countTree(first.rootNode).mostValues;
        const double vkMs = timed([&] { vkView.showVK(most); }, vkPeak);
        const double vk2Ms = timed([&] { vkView.showVK(most); }, vk2Peak);
        const double vkDeletedMs = timed([&] { vkView.showVK(deleted.rootNode); }, vkDeletedPeak);
        printMs("shownk_ms", nkMs);
        printMb("shownk_peak_mb", nkPeak);
        printMs("shownk_second_ms", nk2Ms);
        std::printf("most_values: %zu\n", most ? most->values.size() : std::size_t(0));
        printMs("showvk_most_ms", vkMs);
        printMs("showvk_most_second_ms", vk2Ms);
        printMb("showvk_most_peak_mb", vkPeak);
        printMs("showvk_deleted_ms", vkDeletedMs);
        printMb("showvk_deleted_peak_mb", vkDeletedPeak);
        vkView.vk_unload();
        nkView.nk_unload();
    }
#else
    std::printf("viewer: not built\n");
#endif
    return 0;
}
