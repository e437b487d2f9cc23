#include "FakeClock.h"

#include <sys/timeb.h>

namespace {
long long nowMs = 0;
int nReadings = 0;
}  // namespace

namespace fakeClock {

void set(long long seconds, unsigned millis) {
    nowMs = seconds * 1000 + millis;
    nReadings = 0;
}

void setCount(int count) { set(count / 1000, static_cast<unsigned>(count % 1000)); }

void advance(long long ms) { nowMs += ms; }

int readings() { return nReadings; }

void resetReadings() { nReadings = 0; }

}  // namespace fakeClock

#ifdef _WIN32
extern "C" void _ftime64(struct __timeb64* tb) {
    ++nReadings;
    tb->time = nowMs / 1000;
    tb->millitm = static_cast<unsigned short>(nowMs % 1000);
    tb->timezone = 0;
    tb->dstflag = 0;
}
#else
extern "C" int ftime(struct timeb* tb) {
    ++nReadings;
    tb->time = static_cast<time_t>(nowMs / 1000);
    tb->millitm = static_cast<unsigned short>(nowMs % 1000);
    tb->timezone = 0;
    tb->dstflag = 0;
    return 0;
}
#endif
