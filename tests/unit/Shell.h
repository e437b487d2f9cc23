#ifndef TOLVANE_TESTS_SHELL_H
#define TOLVANE_TESTS_SHELL_H

// The shell's globals and functions, as main.cpp defines them, for the tests that link it
// with its entry renamed to tolvaneMain.

#include <list>

#include "Ball.h"
#include "Cannon.h"
#include "Vector2d.h"

extern int windowWidth;
extern int windowHeight;
extern double canvasWidth;
extern double canvasHeight;

extern bool doFullScreen;
extern Vector2d mousePosition;

extern Ball theBall;
extern Cannon theCannon;
extern std::list<Pellet> thePellets;
extern double speedupFactor;
extern bool isPaused;
extern int startTime;
extern int nIdleEvents;
extern double estTimeStep;

void resetBall();
void resetGame();
void setupProjection();
void reshapeWindow(int w, int h);
void drawAll();
Vector2d windowToCanvas(const Vector2d& p);
Vector2d canvasToWindow(const Vector2d& p);
void moveAll();
void myIdle();
void keyboardFn(unsigned char key, int x, int y);
void mouseFn(int button, int state, int x, int y);
void mouseMotionFn(int x, int y);
int tolvaneMain(int argc, char** argv);

// Puts the shell's globals back to their values at program start.
inline void resetShell() {
    windowWidth = 800;
    windowHeight = 600;
    canvasWidth = 1.0;
    canvasHeight = 1.0;
    doFullScreen = false;
    mousePosition = Vector2d(0.5, 0.5);
    thePellets.clear();
    speedupFactor = 1.0;
    isPaused = false;
    startTime = 0;
    nIdleEvents = 0;
    estTimeStep = 0.0;
    resetGame();
}

#endif
