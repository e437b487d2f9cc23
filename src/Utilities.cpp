#include "Utilities.h"

#include <sys/timeb.h>

#if defined(__EMSCRIPTEN__)
// The browser runs the main loop and paces it itself.
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

#include <cmath>
#include <cstdlib>
#include <iostream>

// GLUT's header brings in GL and GLU with what each platform needs before them.
#include <GL/glut.h>

// One count from a clock reading: the low 20 bits of the seconds, then the milliseconds.
static int milliCountNow() {
#ifdef _WIN32
    struct __timeb64 tb;
    _ftime64(&tb);
#else
    // glibc marks ftime deprecated, but it is still the clock to read here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    struct timeb tb;
    ftime(&tb);
#pragma GCC diagnostic pop
#endif
    return static_cast<int>(tb.time & 0xFFFFF) * 1000 + tb.millitm;
}

int getMilliCount() { return milliCountNow(); }

int getMilliSpan(int start) {
    int span = milliCountNow() - start;
    if (span < 0) {
        span += 1048576000;
    }
    return span;
}

void sleepMillis(int ms) {
    if (ms <= 0) {
        return;
    }
#if defined(__EMSCRIPTEN__)
    // Blocking here would freeze the page; the browser already waits between passes of the loop.
#elif defined(_WIN32)
    Sleep(static_cast<DWORD>(ms));
#else
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    // A signal cuts the wait short; the rest of it is waited for again.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
#endif
}

void drawCircle(int n) {
    glBegin(GL_TRIANGLE_FAN);
    glVertex3f(0, 0, 0);
    // A count of 0 would divide zero by zero; like a negative count it leaves only the centre.
    for (int i = 0; n > 0 && i <= n; ++i) {
        float theta = static_cast<float>(i * 6.283185307179586 / n);
        glVertex3f(cosf(theta), sinf(theta), 0);
    }
    glEnd();
}

void checkGLerror(const std::string& label) {
    GLenum code = glGetError();
    while (code != GL_NO_ERROR) {
        const GLubyte* text = gluErrorString(code);
        std::cerr << "OpenGL Error at " << label << ": ";
        // GLU has no text for some codes; the number still tells which error it was.
        if (text != nullptr) {
            std::cerr << reinterpret_cast<const char*>(text);
        } else {
            std::cerr << code;
        }
        std::cerr << std::endl;
        code = glGetError();
    }
    std::cerr.flush();
}

void error(const std::string& message, bool fatal) {
    if (fatal) {
        std::cerr << "Error: " << message << std::endl;
        exit(1);
    }
    std::cerr << "Warning: " << message << std::endl;
}
