#ifndef TOLVANE_BENCH_SHELL_H
#define TOLVANE_BENCH_SHELL_H

// The shell's globals and functions, as main.cpp defines them, for the benchmarks that link it
// with its entry renamed to tolvaneMain.

#include <list>

#include "Ball.h"
#include "Cannon.h"
#include "Vector2d.h"

extern int windowWidth;
extern int windowHeight;
extern double canvasWidth;
extern double canvasHeight;

extern Ball theBall;
extern Cannon theCannon;
extern std::list<Pellet> thePellets;
extern double speedupFactor;
extern double estTimeStep;

void resetGame();
void reshapeWindow(int w, int h);
void drawAll();
void moveAll();
void mouseFn(int button, int state, int x, int y);

#endif
