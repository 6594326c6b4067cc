// libFuzzer target: arbitrary bytes as a hive file, loaded in both modes as
// the viewer loads them. The reader takes a path, so each input is written
// to one temporary file that this process reuses for every input.

#include "hivereader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

std::string inputPath;

void removeInputFile()
{
    if (!inputPath.empty())
        ::unlink(inputPath.c_str());
}

bool writeInput(const std::uint8_t *data, std::size_t size)
{
    std::FILE *out = std::fopen(inputPath.c_str(), "wb");
    if (!out)
        return false;
    const bool complete = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && complete;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Deleted mode prints the parent path of every recovered key; at
    // thousands of inputs a second that would drown libFuzzer's own report,
    // which goes to standard error.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();

    // Time texts depend on the local zone; a fixed one keeps a finding
    // reproducible on any machine.
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    // A RAM-backed folder where there is one: every input is written once.
    const char *dir = std::getenv("KORVELLE_FUZZ_TMPDIR");
    if (!dir || !*dir)
        dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(dir) + "/korvelle-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("korvelle fuzz: temporary file");
        std::abort();
    }
    ::close(fd);
    inputPath = pattern;
    std::atexit(removeInputFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!writeInput(data, size))
        std::abort();  // a full disk must not pass for a clean run

    HiveReader normal;
    HiveReader deleted;
    const bool normalOpened = normal.open(inputPath.c_str());
    const bool deletedOpened = deleted.open(inputPath.c_str());
    // Both readers hold the image now. A timeout or crash further on ends
    // the process without its exit handlers, and would leave the file behind.
    ::unlink(inputPath.c_str());
    if (normalOpened)
        normal.parse();
    if (deletedOpened)
        deleted.parseDeleted();
    return 0;
}
