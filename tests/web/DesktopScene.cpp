// The desktop program's window with a scene laid in it, for the web layer's tests to compare its
// picture with the browser's: `tolvane_scene N BALL CANNON` opens the game's 800 x 600 window,
// puts N pellets on the grid of bench/Scene.cpp, turns the ball to BALL radians and the cannon
// to CANNON degrees, and draws that, held still, until q or ESC.

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "Scene.h"
#include "main.h"

namespace {

int pellets = 0;
double ballAngle = 0;
double cannonAngle = 90;

// Every reshape resets the ball and the cannon; the scene is laid after it.
void reshaped(int w, int h) {
    reshapeWindow(w, h);
    setUpWorld(pelletsOnGrid(pellets));
    theBall.angle = ballAngle;
    theCannon.angle = cannonAngle;
    isPaused = true;
}

}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: tolvane_scene PELLETS BALL_RADIANS CANNON_DEGREES\n");
        return 2;
    }
    pellets = std::atoi(argv[1]);
    ballAngle = std::atof(argv[2]);
    cannonAngle = std::atof(argv[3]);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(100, 50);
    glutInitWindowSize(800, 600);
    glutCreateWindow("Zanther - Tolvane");
    glutDisplayFunc(drawAll);
    glutKeyboardFunc(keyboardFn);
    glutReshapeFunc(reshaped);
    glutMainLoop();
    return 0;
}
