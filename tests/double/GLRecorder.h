#ifndef TOLVANE_TESTS_GLRECORDER_H
#define TOLVANE_TESTS_GLRECORDER_H

// A recording stand-in for the GL, GLU and GLUT calls the game makes. Tests link it in place
// of the real libraries: each call is recorded with its arguments, and glGetError hands out a
// queue of codes that the test sets up.

#include <GL/glut.h>

// The Windows GLUT header brings in windows.h, whose near and far are empty macros.
#undef near
#undef far

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace recorder {

struct Call {
    std::string name;
    std::vector<double> args;  // numeric arguments in order, floats widened exactly
    std::string text;          // the string argument, for glutCreateWindow
};

// The callbacks handed to GLUT, so that tests can play the main loop's part.
struct Callbacks {
    void (*display)() = nullptr;
    void (*keyboard)(unsigned char, int, int) = nullptr;
    void (*mouse)(int, int, int, int) = nullptr;
    void (*passiveMotion)(int, int) = nullptr;
    void (*idle)() = nullptr;
    void (*reshape)(int, int) = nullptr;
};

extern std::vector<Call> calls;
extern std::deque<unsigned> pendingErrors;  // returned by glGetError, front first, then 0
extern Callbacks callbacks;
extern int initArgc;  // what glutInit was given: the count it found, and the vector
extern char** initArgv;
// On Windows, the exit function that the program handed to glutInit and glutCreateWindow.
extern void (*initExit)(int);
extern void (*createWindowExit)(int);
// Called by glutInit once it has recorded itself, when set: a test's look at the process as GLUT
// would find it.
extern void (*onGlutInit)();

// Forgets all calls, pending errors, callbacks, onGlutInit and what glutInit and
// glutCreateWindow got.
void reset();

// The names of the recorded calls, in order.
std::vector<std::string> names();

// The recorded calls with this name, in order.
std::vector<Call> callsNamed(const std::string& name);

// Pushes minus pops over the recorded calls.
int matrixDepth();

// The arguments of the last glColor3f, or an empty vector when there was none.
std::vector<double> currentColor();

// One line per recorded call, its arguments as the floats GL received, e.g. "glScalef(0.1, 0.1,
// 0)"; a triangle fan of n + 2 vertices, as drawCircle(n) emits it, shows as "drawCircle(n)".
std::vector<std::string> trace();

// The trace line of an expected call, its arguments rounded to float on their way to GL.
std::string gl(const std::string& name, std::initializer_list<double> args);

}  // namespace recorder

#endif
