#include "FakeClock.h"

#if defined(_WIN32) && defined(__GNUC__)
// MinGW's sys/timeb.h would otherwise bring an inline ftime that calls _ftime64, and GCC warns
// when a dllimport function is defined after such a use.
#define __CRT__NO_INLINE
#endif
#include <sys/timeb.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>
#endif

namespace {
long long nowMs = 0;
int nReadings = 0;
int nSleeps = 0;
long long sleptTotal = 0;

void sleepFor(long long ms) {
    ++nSleeps;
    sleptTotal += ms;
    nowMs += ms;
}
}  // namespace

namespace fakeClock {

void set(long long seconds, unsigned millis) {
    nowMs = seconds * 1000 + millis;
    resetReadings();
}

void setCount(int count) { set(count / 1000, static_cast<unsigned>(count % 1000)); }

void advance(long long ms) { nowMs += ms; }

int readings() { return nReadings; }

void resetReadings() {
    nReadings = 0;
    nSleeps = 0;
    sleptTotal = 0;
}

int sleeps() { return nSleeps; }

long long sleptMs() { return sleptTotal; }

}  // namespace fakeClock

#ifdef _WIN32
#ifdef __GNUC__
// MinGW's sys/timeb.h declares _ftime64 dllimport, which this definition overrides.
#pragma GCC diagnostic ignored "-Wattributes"
#endif
extern "C" void __cdecl _ftime64(struct __timeb64* tb) {
    ++nReadings;
    tb->time = nowMs / 1000;
    tb->millitm = static_cast<unsigned short>(nowMs % 1000);
    tb->timezone = 0;
    tb->dstflag = 0;
}
#ifdef __GNUC__
// The clock's callers jump through this pointer; defined here, it keeps the C runtime's
// _ftime64 out of the link.
extern "C" {
decltype(&_ftime64) __imp__ftime64 = &_ftime64;
}
#endif

extern "C" void WINAPI Sleep(DWORD ms) { sleepFor(ms); }
#ifdef __GNUC__
extern "C" {
decltype(&Sleep) __imp_Sleep = &Sleep;
}
#endif
#else
extern "C" int ftime(struct timeb* tb) {
    ++nReadings;
    tb->time = static_cast<time_t>(nowMs / 1000);
    tb->millitm = static_cast<unsigned short>(nowMs % 1000);
    tb->timezone = 0;
    tb->dstflag = 0;
    return 0;
}

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    sleepFor(request->tv_sec * 1000LL + request->tv_nsec / 1000000);
    if (remaining != nullptr) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    return 0;
}
#endif
