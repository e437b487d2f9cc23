// The game's clock on the web stands still while the page is out of sight: hidden (another tab in
// front, a minimised window), frozen by the browser, or put away in the back-forward cache. The
// browser draws no frames then and slows or stops the timers, so a wall clock would fill the
// game's time-step estimate with the gap, and the game would race when it comes back. The time
// read is the browser's, less the time spent out of sight; idle steps that the browser still
// runs out of sight are skipped, so that the estimate counts only time and steps in play.

#include <GL/glut.h>
#include <emscripten.h>
#include <sys/timeb.h>

// In library_clock.js.
extern "C" {
void webWatchSight();
double webMillisAway();
int webOutOfSight();
}

// The linker sends the program's calls of these to the __wrap_ versions below.
extern "C" {
int __real_ftime(struct timeb* tb);
void __real_glutIdleFunc(void (*callback)());
}

namespace {

void (*idleCallback)() = nullptr;

void idleInSight() {
    if (idleCallback != nullptr && !webOutOfSight()) {
        idleCallback();
    }
}

}  // namespace

extern "C" int __wrap_ftime(struct timeb* tb) {
    int result = __real_ftime(tb);
    long long ms = static_cast<long long>(tb->time) * 1000 + tb->millitm -
                   static_cast<long long>(webMillisAway());
    tb->time = static_cast<time_t>(ms / 1000);
    tb->millitm = static_cast<unsigned short>(ms % 1000);
    return result;
}

extern "C" void __wrap_glutIdleFunc(void (*callback)()) {
    webWatchSight();
    idleCallback = callback;
    __real_glutIdleFunc(callback != nullptr ? idleInSight : nullptr);
}
