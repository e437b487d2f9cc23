#ifndef TOLVANE_TESTS_SHELLSTART_H
#define TOLVANE_TESTS_SHELLSTART_H

// The shell's globals as the program starts, read from main.cpp's own initial values before any
// test runs, so that each test can begin from them.

#include <list>

#include "main.h"

struct ShellState {
    int windowWidth;
    int windowHeight;
    double canvasWidth;
    double canvasHeight;
    bool doFullScreen;
    Vector2d mousePosition;
    Ball theBall;
    Cannon theCannon;
    std::list<Pellet> thePellets;
    std::list<Pellet> spentPellets;
    double speedupFactor;
    bool isPaused;
    int startTime;
    int nIdleEvents;
    double estTimeStep;
};

// The globals as they were before the first test.
const ShellState& shellAtStart();

// Puts every global back to its value at program start.
void resetShell();

#endif
