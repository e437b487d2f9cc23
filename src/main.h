#ifndef TOLVANE_MAIN_H
#define TOLVANE_MAIN_H

// The shell: its globals and functions, defined in main.cpp, which includes this header so that
// the compiler holds every other view of them to the definitions.

#include <list>

#include "Ball.h"
#include "Cannon.h"
#include "Vector2d.h"

// Window and canvas.
extern int windowWidth;
extern int windowHeight;
extern double canvasWidth;   // windowWidth / windowHeight after the first reshape
extern double canvasHeight;  // always 1.0

// Input state.
extern bool doFullScreen;
extern Vector2d mousePosition;  // last pointer position, canvas coordinates

// World and timing.
extern Ball theBall;
extern Cannon theCannon;
extern std::list<Pellet> thePellets;    // in firing order, oldest first
extern std::list<Pellet> spentPellets;  // nodes of removed pellets, reused by the next shots
extern double speedupFactor;
extern bool isPaused;
extern int startTime;       // clock at the first idle event since the last reset
extern int nIdleEvents;     // idle events since the last reset, at most 10000
extern double estTimeStep;  // mean seconds per idle event

// The ball, and the ball and the cannon, in their reset state.
void resetBall();
void resetGame();

// Viewport and projection for the current window and canvas.
void setupProjection();

// GLUT callbacks.
void reshapeWindow(int w, int h);
void drawAll();
void myIdle();
void keyboardFn(unsigned char key, int x, int y);
void mouseFn(int button, int state, int x, int y);
void mouseMotionFn(int x, int y);

// Window pixels (origin upper left) to canvas coordinates (origin lower left), and back.
Vector2d windowToCanvas(const Vector2d& p);
Vector2d canvasToWindow(const Vector2d& p);

// One simulation step of estTimeStep times speedupFactor.
void moveAll();

// Opens each closed standard stream on /dev/null and lets writes to a broken pipe fail rather
// than end the program; main's first act. Does nothing on Windows.
void guardStandardStreams();

// The entry, under the name it takes where tests and benchmarks build main.cpp with
// -Dmain=tolvaneMain.
int tolvaneMain(int argc, char** argv);

#endif
