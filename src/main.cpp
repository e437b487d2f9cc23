// tolvane: a ball, a cannon and its pellets in one GLUT window.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <list>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#endif

#include <GL/glut.h>

#include "Ball.h"
#include "Cannon.h"
#include "Utilities.h"
#include "Vector2d.h"
#include "main.h"

// ---- Window and canvas -------------------------------------------------------------------------

int windowWidth = 800;
int windowHeight = 600;
double canvasWidth = 1.0;   // always windowWidth / windowHeight after the first reshape
double canvasHeight = 1.0;  // always 1.0

// ---- World -------------------------------------------------------------------------------------

static const Vector2d BALL_INIT_CTR(0.5, 0.5);
static const Vector2d BALL_INIT_VELOC(0.1, 0.2);
static const Vector2d BALL_MAX_VELOC(0.5, 0.5);
static const Vector2d BALL_MIN_VELOC(-50.0, -0.2);
static const Vector2d CANNON_CTR(0.5, 0.0);

// ---- Input state -------------------------------------------------------------------------------

bool doFullScreen = false;
Vector2d mousePosition(0.5, 0.5);  // last pointer position, canvas coordinates

// ---- World objects and timing ------------------------------------------------------------------

Ball theBall(0.1, BALL_INIT_CTR, BALL_INIT_VELOC, 1.0, BALL_MIN_VELOC, BALL_MAX_VELOC);
Cannon theCannon(CANNON_CTR, 0.1, 0.025, 90);
std::list<Pellet> thePellets;  // in firing order, oldest first
// The nodes of pellets that hit or left, kept for the next shots: a removal frees nothing and a
// shot allocates nothing, and no more is held than the most pellets ever in flight.
std::list<Pellet> spentPellets;

double speedupFactor = 1.0;
bool isPaused = false;
int startTime = 0;         // clock at the first idle event since the last reset
int nIdleEvents = 0;       // idle events since the last reset, at most 10000
double estTimeStep = 0.0;  // mean seconds per idle event

void resetBall() {
    theBall = Ball(0.1, BALL_INIT_CTR, BALL_INIT_VELOC, 1.0, BALL_MIN_VELOC, BALL_MAX_VELOC);
}

void resetGame() {
    resetBall();
    theCannon = Cannon(CANNON_CTR, 0.1, 0.025, 90);
    // A window less than half as wide as high has its canvas end left of CANNON_CTR.
    theCannon.move(0, canvasWidth);
}

// ---- Frame -------------------------------------------------------------------------------------

void setupProjection() {
    glLoadIdentity();
    glViewport(0, 0, windowWidth, windowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0.0, canvasWidth, 0.0, canvasHeight);
    glMatrixMode(GL_MODELVIEW);
    checkGLerror("after projection");
}

void reshapeWindow(int w, int h) {
    // A minimised window may report 0 pixels; one pixel keeps the canvas and the pointer finite.
    if (w < 1) {
        w = 1;
    }
    if (h < 1) {
        h = 1;
    }
    windowWidth = w;
    windowHeight = h;
    canvasHeight = 1.0;
    canvasWidth = static_cast<double>(w) / h;
    nIdleEvents = 0;
    resetGame();
    setupProjection();
    glutPostRedisplay();
}

void drawAll() {
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    for (const Pellet& pellet : thePellets) {
        pellet.draw();
    }
    theCannon.draw();
    theBall.draw();
    glutSwapBuffers();
    checkGLerror("after drawing");
}

Vector2d windowToCanvas(const Vector2d& p) {
    return Vector2d(p.x * canvasWidth / windowWidth,
                    (windowHeight - p.y) * canvasHeight / windowHeight);
}

Vector2d canvasToWindow(const Vector2d& p) {
    return Vector2d(windowWidth * p.x / canvasWidth,
                    (canvasHeight - p.y) * windowHeight / canvasHeight);
}

// ---- Simulation --------------------------------------------------------------------------------

void moveAll() {
    // The clock measures no span longer than its wrap, 1048576 s, so no step is longer either;
    // the cap keeps a huge speed factor from overflowing the step and the ball's angle.
    double dt = std::min(estTimeStep * speedupFactor, 1048576.0);
    theBall.move(dt);
    theBall.boundaryCollision(0, -1, 0.0);
    theBall.boundaryCollision(0, 1, canvasWidth);
    theBall.boundaryCollision(1, -1, 0.0);
    theBall.boundaryCollision(1, 1, canvasHeight);

    // One walk in firing order: each pellet moves, acts on the ball, and goes on a hit or at an
    // edge. The edge test reads only the pellet itself, so testing it here rather than after
    // every pellet has acted changes no outcome.
    Vector2d lower(0.0, 0.0);
    Vector2d upper(canvasWidth, canvasHeight);
    // Pellets go in runs (a stream of shots hits or leaves in firing order), and each run of
    // removed nodes moves to the spent list in one splice.
    auto run = thePellets.end();
    for (auto it = thePellets.begin(); it != thePellets.end(); ++it) {
        it->move(dt);
        bool gone = theBall.hitByPellet(*it) || it->boundaryCollision(lower, upper);
        if (gone && run == thePellets.end()) {
            run = it;
        } else if (!gone && run != thePellets.end()) {
            spentPellets.splice(spentPellets.end(), thePellets, run, it);
            run = thePellets.end();
        }
    }
    if (run != thePellets.end()) {
        spentPellets.splice(spentPellets.end(), thePellets, run, thePellets.end());
    }
}

void myIdle() {
    if (isPaused) {
        // GLUT calls the idle callback again at once; waiting here keeps a pause off the processor.
        sleepMillis(10);
        return;
    }
    if (nIdleEvents == 0) {
        startTime = getMilliCount();
    }
    if (nIdleEvents < 10000) {
        nIdleEvents = nIdleEvents + 1;
        estTimeStep = getMilliSpan(startTime) / 1000.0 / nIdleEvents;
    }
    moveAll();
    glutPostRedisplay();
}

// ---- Input -------------------------------------------------------------------------------------

void keyboardFn(unsigned char key, int, int) {
    switch (key) {
        case 27:
        case 'q':
            exit(0);
        // A press that would take the factor out of the normal doubles is dropped: infinity and
        // zero are one-way, and among the subnormals rounding stops - and + undoing each other.
        case '+':
            if (std::isnormal(speedupFactor * 1.1)) {
                speedupFactor *= 1.1;
            }
            break;
        case '-':
            if (std::isnormal(speedupFactor * 0.9)) {
                speedupFactor *= 0.9;
            }
            break;
        case 'f':
            if (doFullScreen) {
                glutPositionWindow(100, 50);
                glutReshapeWindow(800, 600);
            } else {
                glutFullScreen();
            }
            doFullScreen = !doFullScreen;
            break;
        case 'p':
            if (isPaused) {
                isPaused = false;
                reshapeWindow(windowWidth, windowHeight);
            } else {
                isPaused = true;
            }
            break;
        case 'r':
            reshapeWindow(windowWidth, windowHeight);
            break;
        case 'z':
            theCannon.move(-0.02, canvasWidth);
            break;
        case 'x':
            theCannon.move(0.02, canvasWidth);
            break;
        default:
            break;
    }
    glutPostRedisplay();
}

void mouseFn(int button, int state, int, int) {
    if (button == GLUT_LEFT_BUTTON && state == GLUT_DOWN) {
        Pellet pellet = theCannon.shoot(0.005, 0.5);
        if (spentPellets.empty()) {
            thePellets.push_back(pellet);
        } else {
            spentPellets.front() = pellet;
            thePellets.splice(thePellets.end(), spentPellets, spentPellets.begin());
        }
    }
}

void mouseMotionFn(int x, int y) {
    mousePosition = windowToCanvas(Vector2d(x, y));
    theCannon.setAngle(mousePosition);
    glutPostRedisplay();
}

// ---- Entry -------------------------------------------------------------------------------------

void guardStandardStreams() {
#ifndef _WIN32
    // A closed 0, 1 or 2 would go to the next file opened, the X connection perhaps, and any
    // message meant for the terminal would then be written into it.
    for (int fd = 0; fd <= 2; ++fd) {
        // open takes the lowest free number: fd itself, as those below it are open by now.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) == -1) {
            break;
        }
    }
    // Output that nobody reads is lost; the game plays on.
    signal(SIGPIPE, SIG_IGN);
#endif
}

int main(int argc, char** argv) {
    guardStandardStreams();

    // The help banner; it leaves out p, which pauses.
    std::cout << "\n"
                 "-----------------------------------------------------------------------\n"
                 "Zanther Programming Tolvane - Simple 2D Game\n"
                 "Inputs:\n"
                 "\n"
                 "\tz: Move cannon to the left\n"
                 "\tx: Move cannon to the right\n"
                 "\tf: Toggle full screen mode\n"
                 "\tr: Reset the game\n"
                 "\tq: Quit (or ESC) \n"
                 "\t+: Speed up the ball\n"
                 "\t-: Slow down the ball\n"
                 "-----------------------------------------------------------------------"
              << std::endl;

    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(100, 50);
    glutInitWindowSize(800, 600);
    glutCreateWindow("Zanther - Tolvane");

    resetGame();

    glutDisplayFunc(drawAll);
    glutKeyboardFunc(keyboardFn);
    glutMouseFunc(mouseFn);
    glutPassiveMotionFunc(mouseMotionFn);
    glutIdleFunc(myIdle);
    glutReshapeFunc(reshapeWindow);

    checkGLerror("after initialization");

    glutMainLoop();
    return 0;
}
