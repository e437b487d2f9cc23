// Preloaded into a GLUT program: lets its first glutSwapBuffers complete, writes the monotonic
// clock in nanoseconds to the file descriptor named by TOLVANE_FIRST_SWAP_FD, and ends the process.

#include <GL/glut.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

extern "C" void glutSwapBuffers() {
    auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "glutSwapBuffers"));
    if (real != nullptr) {
        real();
    }
    // Wait for the frame itself, not only for its commands to be queued.
    glFinish();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const char* fd = std::getenv("TOLVANE_FIRST_SWAP_FD");
    if (fd != nullptr) {
        ssize_t written = write(std::atoi(fd), &ns, sizeof ns);
        _exit(written == sizeof ns && real != nullptr ? 0 : 3);
    }
    _exit(real != nullptr ? 0 : 3);
}
