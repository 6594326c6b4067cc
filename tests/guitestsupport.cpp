#include "guitestsupport.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plugin never frees the screen and cursor it makes
// at start-up. Full allocation stacks let the suppression name that one spot
// instead of hiding every leak that passes through QObject.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}
#endif

namespace {
std::size_t failSize = 0;
int failAfter = 0;
}  // namespace

void failAllocation(std::size_t size, int nth)
{
    failSize = size;
    failAfter = size ? nth : 0;
}

bool allocationFailed()
{
    return failAfter == 0;
}

void *operator new(std::size_t size)
{
    if (failAfter > 0 && size == failSize && --failAfter == 0) {
        failSize = 0;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Replaced too, so that every allocation the test frees came from above.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
