#ifndef TOLVANE_UTILITIES_H
#define TOLVANE_UTILITIES_H

#include <string>

// Milliseconds of the wall clock, modulo 2^20 seconds.
int getMilliCount();

// Milliseconds elapsed since an earlier getMilliCount(), across one wrap of the count.
int getMilliSpan(int start);

// Gives the processor away for about ms milliseconds; returns at once for ms <= 0. The web
// build returns at once whatever ms is: its main loop must not block the browser's thread.
void sleepMillis(int ms);

// A filled unit disc as a triangle fan of n segments.
void drawCircle(int n);

// Reports every pending OpenGL error on standard error, one line each.
void checkGLerror(const std::string& label);

// Reports an error and exits with status 1, or a warning and returns.
void error(const std::string& message, bool fatal);

#endif
