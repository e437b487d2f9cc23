#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "GLRecorder.h"
#include "ShellStart.h"
#include "Utilities.h"

namespace {

using Names = std::vector<std::string>;

// Puts the shell back into its state at program start.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetShell();
        fakeClock::set(1798000000LL, 0);
        reshapeWindow(800, 600);  // GLUT's first reshape comes before any frame
        nIdleEvents = 0;
        recorder::reset();
    }
};

const char* const BANNER =
    "\n"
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
    "-----------------------------------------------------------------------\n";

TEST_F(ShellTest, MainPrintsTheBannerThenOpensTheWindowAndRegistersTheCallbacks) {
    char arg0[] = "tolvane", arg1[] = "-display", arg2[] = ":7";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    theCannon.angle = 10;  // main resets the game once more
    testing::internal::CaptureStdout();
    EXPECT_EQ(tolvaneMain(argc, argv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), BANNER);

    EXPECT_EQ(recorder::names(),
              (Names{"glutInit", "glutInitDisplayMode", "glutInitWindowPosition",
                     "glutInitWindowSize", "glutCreateWindow", "glutDisplayFunc",
                     "glutKeyboardFunc", "glutMouseFunc", "glutPassiveMotionFunc", "glutIdleFunc",
                     "glutReshapeFunc", "glGetError", "glutMainLoop"}));
    // The command line reaches GLUT untouched.
    EXPECT_EQ(recorder::initArgc, 3);
    EXPECT_EQ(recorder::initArgv, argv);
#ifdef _WIN32
    // glut32.dll ends the program through the exit it is handed, the program's own.
    EXPECT_EQ(recorder::initExit, &exit);
    EXPECT_EQ(recorder::createWindowExit, &exit);
#endif
    EXPECT_EQ(recorder::calls[1].args, (std::vector<double>{GLUT_DOUBLE | GLUT_RGB}));
    EXPECT_EQ(recorder::calls[1].args[0], 2);
    EXPECT_EQ(recorder::calls[2].args, (std::vector<double>{100, 50}));
    EXPECT_EQ(recorder::calls[3].args, (std::vector<double>{800, 600}));
    EXPECT_EQ(recorder::calls[4].text, "Zanther - Tolvane");
    EXPECT_EQ(recorder::callbacks.display, &drawAll);
    EXPECT_EQ(recorder::callbacks.keyboard, &keyboardFn);
    EXPECT_EQ(recorder::callbacks.mouse, &mouseFn);
    EXPECT_EQ(recorder::callbacks.passiveMotion, &mouseMotionFn);
    EXPECT_EQ(recorder::callbacks.idle, &myIdle);
    EXPECT_EQ(recorder::callbacks.reshape, &reshapeWindow);
    EXPECT_EQ(theCannon.angle, 90);
}

TEST_F(ShellTest, MainReportsErrorsAfterInitialization) {
    char arg0[] = "tolvane";
    char* argv[] = {arg0, nullptr};
    recorder::pendingErrors = {GL_INVALID_OPERATION};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tolvaneMain(1, argv);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OpenGL Error at after initialization: invalid operation\n");
}

// What main had written to standard output by the time it started GLUT.
std::string stdoutAtGlutInit;
bool glutInitSeen = false;
void takeStdoutAtGlutInit() {
    glutInitSeen = true;
    stdoutAtGlutInit = testing::internal::GetCapturedStdout();
}

TEST_F(ShellTest, MainPrintsTheWholeBannerBeforeItStartsGlut) {
    char arg0[] = "tolvane";
    char* argv[] = {arg0, nullptr};
    glutInitSeen = false;
    stdoutAtGlutInit.clear();
    recorder::onGlutInit = takeStdoutAtGlutInit;
    testing::internal::CaptureStdout();
    tolvaneMain(1, argv);
    if (!glutInitSeen) {
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(glutInitSeen);
    EXPECT_EQ(stdoutAtGlutInit, BANNER);
}

#ifndef _WIN32
// In a child whose standard output was closed: whether, when main started GLUT, /dev/null stood
// in for the closed descriptor and the banner had gone there without an error.
bool guardedAtGlutInit = false;
void checkStreamsAtGlutInit() {
    struct stat out, null;
    guardedAtGlutInit = fstat(1, &out) == 0 && stat("/dev/null", &null) == 0 &&
                        out.st_dev == null.st_dev && out.st_ino == null.st_ino && std::cout.good();
}

[[noreturn]] void runMainWithStdoutClosed() {
    close(1);
    recorder::onGlutInit = checkStreamsAtGlutInit;
    char arg0[] = "tolvane";
    char* argv[] = {arg0, nullptr};
    tolvaneMain(1, argv);
    _exit(guardedAtGlutInit ? 0 : 1);
}

TEST_F(ShellTest, MainGuardsTheStreamsBeforeItWritesTheBanner) {
    // A banner written before the guard goes to the closed descriptor and fails; without the
    // guard GLUT would find descriptor 1 free for its X connection.
    EXPECT_EXIT(runMainWithStdoutClosed(), testing::ExitedWithCode(0), "");
}
#endif

TEST_F(ShellTest, ProjectionFollowsTheWindowAndCanvas) {
    windowWidth = 1000;
    windowHeight = 500;
    canvasWidth = 2.0;
    setupProjection();
    EXPECT_EQ(recorder::names(),
              (Names{"glLoadIdentity", "glViewport", "glMatrixMode", "glLoadIdentity", "gluOrtho2D",
                     "glMatrixMode", "glGetError"}));
    EXPECT_EQ(recorder::calls[1].args, (std::vector<double>{0, 0, 1000, 500}));
    EXPECT_EQ(recorder::calls[2].args[0], GL_PROJECTION);
    EXPECT_EQ(recorder::calls[4].args, (std::vector<double>{0, 2.0, 0, 1.0}));
    EXPECT_EQ(recorder::calls[5].args[0], GL_MODELVIEW);
}

// ---- World ----

// The ball and the cannon as the rules give them: at program start, and after any reset.
void expectResetState(const Ball& ball, const Cannon& cannon, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(ball.radius, 0.1);
    EXPECT_EQ(ball.center.x, 0.5);
    EXPECT_EQ(ball.center.y, 0.5);
    EXPECT_EQ(ball.angle, 0.0);
    EXPECT_EQ(ball.velocity.x, 0.1);
    EXPECT_EQ(ball.velocity.y, 0.2);
    EXPECT_EQ(ball.angularVelocity, 1.0);
    EXPECT_EQ(ball.minVelocity.x, -50.0);
    EXPECT_EQ(ball.minVelocity.y, -0.2);
    EXPECT_EQ(ball.maxVelocity.x, 0.5);
    EXPECT_EQ(ball.maxVelocity.y, 0.5);
    EXPECT_EQ(cannon.center.x, 0.5);
    EXPECT_EQ(cannon.center.y, 0.0);
    EXPECT_EQ(cannon.length, 0.1);
    EXPECT_EQ(cannon.width, 0.025);
    EXPECT_EQ(cannon.angle, 90.0);
}

TEST_F(ShellTest, WorldStartsAndResetsToTheRulesValues) {
    const ShellState& start = shellAtStart();
    expectResetState(start.theBall, start.theCannon, "at program start");
    EXPECT_EQ(start.windowWidth, 800);
    EXPECT_EQ(start.windowHeight, 600);
    EXPECT_EQ(start.canvasWidth, 1.0);
    EXPECT_EQ(start.canvasHeight, 1.0);
    EXPECT_FALSE(start.doFullScreen);
    EXPECT_EQ(start.mousePosition.x, 0.5);
    EXPECT_EQ(start.mousePosition.y, 0.5);
    EXPECT_TRUE(start.thePellets.empty());
    EXPECT_EQ(start.speedupFactor, 1.0);
    EXPECT_FALSE(start.isPaused);
    EXPECT_EQ(start.nIdleEvents, 0);
    EXPECT_EQ(start.estTimeStep, 0.0);

    theBall = Ball(0.3, Vector2d(1, 2), Vector2d(3, 4), 5, Vector2d(-6, -7), Vector2d(8, 9));
    theBall.angle = 1.5;
    theCannon = Cannon(Vector2d(0.2, 0.1), 1, 1, 10);
    resetGame();
    expectResetState(theBall, theCannon, "after resetGame");

    theBall.center = Vector2d(0.9, 0.9);
    theBall.velocity = Vector2d(-1, -1);
    resetBall();
    expectResetState(theBall, theCannon, "after resetBall");
}

TEST_F(ShellTest, ReshapeRelaysTheCanvasAndResetsBallAndCannonButNotPellets) {
    thePellets.push_back(Pellet(Vector2d(0.3, 0.7), 0.005, Vector2d(0.5, 0)));
    theBall.center = Vector2d(0.9, 0.9);
    theCannon.center.x = 0.1;
    nIdleEvents = 42;
    speedupFactor = 3;
    isPaused = true;
    reshapeWindow(1000, 500);
    EXPECT_EQ(windowWidth, 1000);
    EXPECT_EQ(windowHeight, 500);
    EXPECT_EQ(canvasWidth, 2.0);
    EXPECT_EQ(canvasHeight, 1.0);
    EXPECT_EQ(nIdleEvents, 0);
    EXPECT_EQ(theBall.center.x, 0.5);
    EXPECT_EQ(theBall.center.y, 0.5);
    EXPECT_EQ(theCannon.center.x, 0.5);
    ASSERT_EQ(thePellets.size(), 1u);
    EXPECT_EQ(thePellets.front().center.x, 0.3);
    EXPECT_EQ(speedupFactor, 3);
    EXPECT_TRUE(isPaused);
    EXPECT_EQ(recorder::callsNamed("glViewport")[0].args, (std::vector<double>{0, 0, 1000, 500}));
    EXPECT_EQ(recorder::names().back(), "glutPostRedisplay");

    reshapeWindow(800, 600);
    EXPECT_DOUBLE_EQ(canvasWidth, 1.3333333333333333);
}

TEST_F(ShellTest, ZeroSizedWindowKeepsEverythingFinite) {
    struct Case {
        int w, h;
    } cases[] = {{800, 0}, {0, 0}, {0, 600}};
    for (const Case& c : cases) {
        recorder::reset();
        reshapeWindow(c.w, c.h);
        EXPECT_TRUE(std::isfinite(canvasWidth) && canvasWidth > 0) << c.w << "x" << c.h;
        std::vector<double> ortho = recorder::callsNamed("gluOrtho2D")[0].args;
        EXPECT_LT(ortho[0], ortho[1]);  // an empty ortho box would be a GL error
        EXPECT_LT(ortho[2], ortho[3]);
        // The pointer and a shot at that size stay finite.
        Vector2d p = windowToCanvas(Vector2d(c.w, c.h));
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        mouseMotionFn(5, 3);
        EXPECT_TRUE(std::isfinite(theCannon.angle));
        mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
        for (int i = 0; i < 3; ++i) {
            fakeClock::advance(10);
            myIdle();
        }
        EXPECT_TRUE(std::isfinite(theBall.center.x) && std::isfinite(theBall.center.y));
        for (const Pellet& pellet : thePellets) {
            EXPECT_TRUE(std::isfinite(pellet.center.x) && std::isfinite(pellet.center.y));
        }
        thePellets.clear();
    }
    // The next real size brings the ordinary rules back.
    reshapeWindow(1000, 500);
    EXPECT_EQ(canvasWidth, 2.0);
    EXPECT_EQ(windowHeight, 500);
}

TEST_F(ShellTest, FrameClearsToWhiteThenDrawsPelletsCannonBallAndSwaps) {
    drawAll();
    Names none = recorder::names();
    ASSERT_GE(none.size(), 4u);
    EXPECT_EQ(none[0], "glClearColor");
    EXPECT_EQ(recorder::calls[0].args, (std::vector<double>{1, 1, 1, 0}));
    EXPECT_EQ(none[1], "glClear");
    EXPECT_EQ(recorder::calls[1].args[0], GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(none[none.size() - 2], "glutSwapBuffers");
    EXPECT_EQ(none.back(), "glGetError");
    EXPECT_EQ(recorder::matrixDepth(), 0);

    // With no pellets: red cannon, then the blue ball with its white marker.
    std::vector<recorder::Call> colours = recorder::callsNamed("glColor3f");
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[0].args, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(colours[1].args, (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(colours[2].args, (std::vector<double>{1, 1, 1}));

    // Pellets come first, oldest first.
    thePellets.push_back(Pellet(Vector2d(0.1, 0.2), 0.005, Vector2d()));
    thePellets.push_back(Pellet(Vector2d(0.3, 0.4), 0.005, Vector2d()));
    recorder::reset();
    drawAll();
    std::vector<recorder::Call> moves = recorder::callsNamed("glTranslatef");
    colours = recorder::callsNamed("glColor3f");
    ASSERT_EQ(colours.size(), 5u);
    EXPECT_EQ(colours[0].args, (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(colours[1].args, (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(colours[2].args, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(moves[0].args[0], 0.1f);
    EXPECT_EQ(moves[1].args[0], 0.3f);
}

TEST_F(ShellTest, FrameReportsErrorsAfterDrawing) {
    recorder::pendingErrors = {GL_STACK_OVERFLOW, GL_INVALID_VALUE};
    testing::internal::CaptureStderr();
    drawAll();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OpenGL Error at after drawing: stack overflow\n"
              "OpenGL Error at after drawing: invalid value\n");
}

TEST_F(ShellTest, ConversionsBetweenWindowAndCanvas) {
    reshapeWindow(1000, 500);
    struct Case {
        Vector2d window, canvas;
    } cases[] = {
        {{0, 0}, {0, 1.0}},
        {{1000, 500}, {2.0, 0}},
        {{500, 250}, {1.0, 0.5}},
        {{0, 499}, {0, 0.002}},
    };
    for (const Case& c : cases) {
        Vector2d toCanvas = windowToCanvas(c.window);
        EXPECT_DOUBLE_EQ(toCanvas.x, c.canvas.x);
        EXPECT_DOUBLE_EQ(toCanvas.y, c.canvas.y);
        Vector2d back = canvasToWindow(c.canvas);
        EXPECT_DOUBLE_EQ(back.x, c.window.x);
        EXPECT_DOUBLE_EQ(back.y, c.window.y);
    }
}

#ifndef _WIN32
// In a child process: closes the descriptors named, guards the streams, and ends with status 0
// when every closed one reads and writes /dev/null, the others are as they were, and a write
// into a pipe with no reader fails instead of ending the process.
[[noreturn]] void guardAfterClosing(const std::vector<int>& closed) {
    signal(SIGPIPE, SIG_DFL);
    struct stat before[3], after[3], null;
    for (int fd = 0; fd <= 2; ++fd) {
        fstat(fd, &before[fd]);
    }
    for (int fd : closed) {
        close(fd);
    }
    guardStandardStreams();
    stat("/dev/null", &null);
    for (int fd = 0; fd <= 2; ++fd) {
        bool isClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        const struct stat& want = isClosed ? null : before[fd];
        if (fstat(fd, &after[fd]) != 0 || after[fd].st_dev != want.st_dev ||
            after[fd].st_ino != want.st_ino ||
            (isClosed && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)) {
            _exit(10 + fd);
        }
    }
    int ends[2];
    if (pipe(ends) != 0) {
        _exit(20);
    }
    close(ends[0]);
    bool broken = write(ends[1], "x", 1) == -1 && errno == EPIPE;
    _exit(broken ? 0 : 21);
}

TEST_F(ShellTest, ClosedStandardStreamsGoToDevNullAndBrokenPipesEndNothing) {
    std::vector<int> cases[] = {{}, {0}, {1}, {2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        EXPECT_EXIT(guardAfterClosing(closed), testing::ExitedWithCode(0), "")
            << closed.size() << " closed, the first " << (closed.empty() ? -1 : closed[0]);
    }
}
#endif

// ---- Time-step estimate ----

// Runs n idle events, the clock moving by ms between them.
void idleEvents(int n, int ms) {
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            fakeClock::advance(ms);
        }
        myIdle();
    }
}

TEST_F(ShellTest, IdleEstimatesTheMeanStepFromTheFirstEventOn) {
    myIdle();
    EXPECT_EQ(nIdleEvents, 1);
    EXPECT_EQ(estTimeStep, 0.0);     // the first event is time zero
    for (int i = 0; i < 100; ++i) {  // events 2 to 101, 10 ms apart
        fakeClock::advance(10);
        myIdle();
    }
    EXPECT_EQ(nIdleEvents, 101);
    EXPECT_DOUBLE_EQ(estTimeStep, 1.0 / 101);
    // Event 101 was 1000 ms after event 1; each event requests a frame, and none waits.
    EXPECT_EQ(recorder::callsNamed("glutPostRedisplay").size(), 101u);
    EXPECT_EQ(fakeClock::sleeps(), 0);
}

TEST_F(ShellTest, IdleEstimateFreezesAfterTheTenThousandthEvent) {
    idleEvents(1, 10);
    for (int i = 1; i < 10000; ++i) {
        fakeClock::advance(10);
        myIdle();
    }
    EXPECT_EQ(nIdleEvents, 10000);
    EXPECT_DOUBLE_EQ(estTimeStep, 0.009999);
    fakeClock::resetReadings();
    // Later events reuse the estimate, however slowly they come, and read no clock.
    fakeClock::advance(5000);
    myIdle();
    fakeClock::advance(1);
    myIdle();
    EXPECT_EQ(nIdleEvents, 10000);
    EXPECT_DOUBLE_EQ(estTimeStep, 0.009999);
    EXPECT_EQ(fakeClock::readings(), 0);
}

TEST_F(ShellTest, ResetRestartsTheEstimate) {
    idleEvents(50, 20);
    EXPECT_GT(estTimeStep, 0.0);
    keyboardFn('r', 0, 0);
    EXPECT_EQ(nIdleEvents, 0);
    fakeClock::advance(1000);
    myIdle();  // a new time zero
    EXPECT_EQ(startTime, getMilliCount());
    EXPECT_EQ(nIdleEvents, 1);
    EXPECT_EQ(estTimeStep, 0.0);
    fakeClock::advance(30);
    myIdle();
    EXPECT_DOUBLE_EQ(estTimeStep, 0.030 / 2);
}

TEST_F(ShellTest, PauseStopsTheWorldTheEstimateAndTheClock) {
    thePellets.push_back(Pellet(Vector2d(0.3, 0.7), 0.005, Vector2d(0.5, 0)));
    idleEvents(5, 10);
    keyboardFn('p', 0, 0);
    ASSERT_TRUE(isPaused);
    Vector2d ball = theBall.center, pellet = thePellets.front().center;
    int events = nIdleEvents, start = startTime;
    double step = estTimeStep;
    fakeClock::resetReadings();
    recorder::reset();
    idleEvents(100, 10);
    EXPECT_EQ(theBall.center.x, ball.x);
    EXPECT_EQ(theBall.center.y, ball.y);
    EXPECT_EQ(thePellets.front().center.x, pellet.x);
    EXPECT_EQ(nIdleEvents, events);
    EXPECT_EQ(startTime, start);
    EXPECT_EQ(estTimeStep, step);
    EXPECT_EQ(fakeClock::readings(), 0);
    EXPECT_TRUE(recorder::calls.empty());  // no frame requested either
    // Each paused event gives the processor away for 10 ms instead.
    EXPECT_EQ(fakeClock::sleeps(), 100);
    EXPECT_EQ(fakeClock::sleptMs(), 1000);
}

TEST_F(ShellTest, FirstEventWithAStillClockMovesNothing) {
    thePellets.push_back(Pellet(Vector2d(0.3, 0.7), 0.005, Vector2d(0.5, 0)));
    myIdle();
    EXPECT_EQ(theBall.center.x, 0.5);
    EXPECT_EQ(theBall.center.y, 0.5);
    EXPECT_EQ(theBall.angle, 0.0);
    EXPECT_EQ(thePellets.front().center.x, 0.3);
}

// ---- Simulation step ----

TEST_F(ShellTest, StepWithNoPelletsMovesAndBouncesTheBallOnly) {
    reshapeWindow(800, 600);
    theBall.center = Vector2d(0.05, 0.05);
    theBall.velocity = Vector2d(-0.3, -0.1);
    estTimeStep = 0.01;
    Ball expected = theBall;
    expected.move(0.01);
    expected.boundaryCollision(0, -1, 0.0);
    expected.boundaryCollision(0, 1, canvasWidth);
    expected.boundaryCollision(1, -1, 0.0);
    expected.boundaryCollision(1, 1, canvasHeight);
    recorder::reset();
    moveAll();
    EXPECT_EQ(theBall.center.x, expected.center.x);
    EXPECT_EQ(theBall.center.y, expected.center.y);
    EXPECT_EQ(theBall.velocity.x, expected.velocity.x);
    EXPECT_EQ(theBall.velocity.y, expected.velocity.y);
    EXPECT_EQ(theBall.angularVelocity, expected.angularVelocity);
    EXPECT_EQ(theBall.center.x, 0.1);  // it did meet both walls
    EXPECT_EQ(theBall.center.y, 0.1);
    EXPECT_TRUE(recorder::calls.empty());
}

TEST_F(ShellTest, StepBouncesTheBallOffEachWallOfAWideCanvas) {
    // On a canvas 4 wide, the ball 0.01 from each wall and moving into it at 0.5 a second: the
    // step of 0.1 s takes it through the wall, which puts it back a radius inside and turns it.
    reshapeWindow(2000, 500);
    struct Case {
        Vector2d center, velocity, end;
    } cases[] = {
        {{0.11, 0.5}, {-0.5, 0.0}, {0.1, 0.499}},
        {{3.89, 0.5}, {0.5, 0.0}, {3.9, 0.499}},
        {{2.0, 0.11}, {0.0, -0.19}, {2.0, 0.1}},
        {{2.0, 0.89}, {0.0, 0.5}, {2.0, 0.9}},
    };
    for (const Case& c : cases) {
        theBall.center = c.center;
        theBall.velocity = c.velocity;
        estTimeStep = 0.1;
        moveAll();
        EXPECT_DOUBLE_EQ(theBall.center.x, c.end.x) << c.center.x << ", " << c.center.y;
        EXPECT_DOUBLE_EQ(theBall.center.y, c.end.y) << c.center.x << ", " << c.center.y;
        // Turned back off the wall it met.
        EXPECT_LT(theBall.velocity.x * c.velocity.x + theBall.velocity.y * c.velocity.y, 0.0)
            << c.center.x << ", " << c.center.y;
    }
}

TEST_F(ShellTest, StepMovesEachPelletBeforeItMeetsTheBallOrAnEdge) {
    // A still ball without spin in the middle of the 800 x 600 canvas, and a step of 0.1 s: the
    // ball falls to (0.5, 0.499) at 0.01 a second downward. The pellets, in firing order, are
    // clear of the ball and inside the canvas until they have moved.
    theBall.center = Vector2d(0.5, 0.5);
    theBall.velocity = Vector2d(0, 0);
    theBall.angularVelocity = 0;
    // Up into the ball from below: moved, it is 0.099 under the ball's centre and pushes the
    // ball up by 0.2 * 0.5, to 0.09 a second.
    thePellets.push_back(Pellet(Vector2d(0.5, 0.35), 0.005, Vector2d(0, 0.5)));
    // Across the right edge, 4/3: moved, it is at 1.35.
    thePellets.push_back(Pellet(Vector2d(1.3, 0.2), 0.005, Vector2d(0.5, 0)));
    // Down into the ball from above: moved, it is 0.091 over the ball's centre and pushes the
    // ball down by 0.2 * 1.5, to 0.09 - 0.3, which the floor of -0.2 a second clamps. Acting
    // before the first pellet it would leave the ball at -0.2 + 0.1.
    thePellets.push_back(Pellet(Vector2d(0.5, 0.74), 0.005, Vector2d(0, -1.5)));
    // Neither the ball nor an edge, before or after.
    thePellets.push_back(Pellet(Vector2d(0.2, 0.2), 0.005, Vector2d(0, 0.5)));
    estTimeStep = 0.1;
    moveAll();

    EXPECT_DOUBLE_EQ(theBall.center.x, 0.5);
    EXPECT_DOUBLE_EQ(theBall.center.y, 0.499);
    EXPECT_DOUBLE_EQ(theBall.velocity.x, 0.0);
    EXPECT_DOUBLE_EQ(theBall.velocity.y, -0.2);
    EXPECT_EQ(theBall.angularVelocity, 0.0);  // both hits lie on the line of centres
    EXPECT_EQ(theBall.angle, 0.0);
    ASSERT_EQ(thePellets.size(), 1u);
    EXPECT_DOUBLE_EQ(thePellets.front().center.x, 0.2);
    EXPECT_DOUBLE_EQ(thePellets.front().center.y, 0.25);
    // The removed ones, moved, in firing order.
    std::vector<Vector2d> spent;
    for (const Pellet& p : spentPellets) {
        spent.push_back(p.center);
    }
    ASSERT_EQ(spent.size(), 3u);
    EXPECT_DOUBLE_EQ(spent[0].y, 0.4);
    EXPECT_DOUBLE_EQ(spent[1].x, 1.35);
    EXPECT_DOUBLE_EQ(spent[2].y, 0.59);
}

TEST_F(ShellTest, PelletOnTheEdgeThatTouchesTheBallActsBeforeItIsRemoved) {
    // A still ball under the ceiling; the pellet's centre is on the top edge.
    theBall.center = Vector2d(0.5, 0.95);
    theBall.velocity = Vector2d(0, 0);
    thePellets.push_back(Pellet(Vector2d(0.5, 1.0), 0.005, Vector2d(0, 0.5)));
    estTimeStep = 0;
    moveAll();
    EXPECT_TRUE(thePellets.empty());
    EXPECT_DOUBLE_EQ(theBall.velocity.y, 0.1);  // pulled along behind the pellet
}

TEST_F(ShellTest, PelletsActInFiringOrderAndEachHitIsRemoved) {
    theBall.velocity = Vector2d(0, 0.45);
    // Older: pushes up to 0.55, clamped to 0.5. Newer: pulls down by 0.1. In the other
    // order the ball would end at 0.45.
    thePellets.push_back(Pellet(Vector2d(0.5, 0.41), 0.005, Vector2d(0, 0.5)));
    thePellets.push_back(Pellet(Vector2d(0.5, 0.41), 0.005, Vector2d(0, -0.5)));
    thePellets.push_back(Pellet(Vector2d(1.0, 0.5), 0.005, Vector2d(0.5, 0)));  // a miss
    estTimeStep = 0;
    moveAll();
    EXPECT_DOUBLE_EQ(theBall.velocity.y, 0.4);
    ASSERT_EQ(thePellets.size(), 1u);
    EXPECT_EQ(thePellets.front().center.x, 1.0);
}

TEST_F(ShellTest, EdgePassRemovesPelletsOnOrBeyondAnEdge) {
    reshapeWindow(1000, 500);
    struct Case {
        Vector2d center;
        bool stays;
    } cases[] = {
        // Removed pellets before, between and after those that stay.
        {{0.0, 0.5}, false},  {{1e-9, 0.5}, true}, {{2.0, 0.5}, false}, {{1.5, 0.0}, false},
        {{1.5, 0.999}, true}, {{1.5, 1.0}, false}, {{1.5, 1.2}, false},
    };
    for (const Case& c : cases) {
        thePellets.push_back(Pellet(c.center, 0.005, Vector2d(0, 0)));
    }
    estTimeStep = 0;
    moveAll();
    ASSERT_EQ(thePellets.size(), 2u);
    EXPECT_EQ(thePellets.front().center.x, 1e-9);
    EXPECT_EQ(thePellets.back().center.y, 0.999);
    ASSERT_EQ(spentPellets.size(), 5u);
    EXPECT_EQ(spentPellets.front().center.x, 0.0);
    EXPECT_EQ(spentPellets.back().center.y, 1.2);
}

TEST_F(ShellTest, SpeedFactorScalesEveryStep) {
    for (double factor : {1.0, 2.0, 0.5}) {
        thePellets.clear();
        thePellets.push_back(Pellet(Vector2d(1.0, 0.2), 0.005, Vector2d(0, 0.5)));
        resetGame();
        speedupFactor = factor;
        estTimeStep = 0.01;
        moveAll();
        EXPECT_DOUBLE_EQ(thePellets.front().center.y, 0.2 + 0.5 * 0.01 * factor) << factor;
        EXPECT_DOUBLE_EQ(theBall.angle, 0.01 * factor) << factor;
    }
}

// ---- Keyboard ----

TEST_F(ShellTest, QuitKeysExitWithStatusZero) {
    EXPECT_EXIT(keyboardFn('q', 0, 0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(keyboardFn(27, 0, 0), testing::ExitedWithCode(0), "");
}

TEST_F(ShellTest, OtherKeysOnlyRequestARedisplay) {
    for (unsigned char key : {'Q', 'P', 'R', 'Z', 'X', 'F', 'a', ' ', '0', '=', '_'}) {
        recorder::reset();
        theBall.center = Vector2d(0.7, 0.3);
        keyboardFn(key, 10, 20);
        EXPECT_EQ(recorder::names(), (Names{"glutPostRedisplay"})) << key;
        EXPECT_EQ(theBall.center.x, 0.7) << key;
        EXPECT_EQ(theCannon.center.x, 0.5) << key;
        EXPECT_EQ(speedupFactor, 1.0) << key;
        EXPECT_FALSE(isPaused) << key;
        EXPECT_FALSE(doFullScreen) << key;
    }
}

TEST_F(ShellTest, PlusAndMinusScaleTheSpeedFactor) {
    for (int i = 0; i < 10; ++i) {
        keyboardFn('+', 0, 0);
    }
    EXPECT_NEAR(speedupFactor, 2.5937424601, 1e-9);
    speedupFactor = 1.0;
    keyboardFn('+', 0, 0);
    keyboardFn('-', 0, 0);
    EXPECT_DOUBLE_EQ(speedupFactor, 0.99);
    EXPECT_EQ(recorder::callsNamed("glutPostRedisplay").size(), 12u);
}

TEST_F(ShellTest, FullScreenToggleAndBack) {
    keyboardFn('f', 0, 0);
    EXPECT_TRUE(doFullScreen);
    EXPECT_EQ(recorder::names(), (Names{"glutFullScreen", "glutPostRedisplay"}));
    recorder::reset();
    keyboardFn('f', 0, 0);
    EXPECT_FALSE(doFullScreen);
    EXPECT_EQ(recorder::names(),
              (Names{"glutPositionWindow", "glutReshapeWindow", "glutPostRedisplay"}));
    EXPECT_EQ(recorder::calls[0].args, (std::vector<double>{100, 50}));
    EXPECT_EQ(recorder::calls[1].args, (std::vector<double>{800, 600}));
}

TEST_F(ShellTest, PauseKeepsTheWorldAndResumingResetsIt) {
    thePellets.push_back(Pellet(Vector2d(0.3, 0.7), 0.005, Vector2d(0.5, 0)));
    theBall.center = Vector2d(0.9, 0.2);
    theCannon.center.x = 0.1;
    nIdleEvents = 7;
    keyboardFn('p', 0, 0);
    EXPECT_TRUE(isPaused);
    EXPECT_EQ(theBall.center.x, 0.9);
    EXPECT_EQ(nIdleEvents, 7);
    EXPECT_EQ(recorder::names(), (Names{"glutPostRedisplay"}));
    keyboardFn('p', 0, 0);
    EXPECT_FALSE(isPaused);
    EXPECT_EQ(theBall.center.x, 0.5);
    EXPECT_EQ(theCannon.center.x, 0.5);
    EXPECT_EQ(nIdleEvents, 0);
    EXPECT_EQ(thePellets.size(), 1u);
}

TEST_F(ShellTest, ResetWhilePausedStaysPausedAndRedraws) {
    reshapeWindow(1000, 500);
    keyboardFn('p', 0, 0);
    theBall.center = Vector2d(0.9, 0.2);
    theCannon.angle = 30;
    speedupFactor = 4;
    recorder::reset();
    keyboardFn('r', 0, 0);
    EXPECT_TRUE(isPaused);
    EXPECT_EQ(theBall.center.x, 0.5);
    EXPECT_EQ(theCannon.angle, 90);
    EXPECT_EQ(speedupFactor, 4);
    EXPECT_EQ(canvasWidth, 2.0);
    EXPECT_EQ(recorder::callsNamed("glViewport")[0].args, (std::vector<double>{0, 0, 1000, 500}));
    EXPECT_EQ(recorder::names().back(), "glutPostRedisplay");
}

TEST_F(ShellTest, EveryKeyLeavesTheCannonOnTheCanvasFromEveryRegion) {
    // z and x slide the pivot by 0.02 and stop it on the edges, r and the end of a pause put it
    // back at 0.5 (on the right edge of a canvas narrower than that), and the other keys leave
    // it; from either edge, next to them, the middle and either half of each canvas.
    struct Key {
        const char* keys;
        double (*end)(double start, double width);
        bool resets;
    } keys[] = {
        {"z", [](double s, double) { return std::max(0.0, s - 0.02); }, false},
        {"x", [](double s, double w) { return std::min(w, s + 0.02); }, false},
        {"r", [](double, double w) { return std::min(0.5, w); }, true},
        {"pp", [](double, double w) { return std::min(0.5, w); }, true},
        {"p", [](double s, double) { return s; }, false},
        {"+-fQZXR ", [](double s, double) { return s; }, false},
    };
    struct Canvas {
        int w, h;
    } canvases[] = {{800, 600}, {2000, 500}, {600, 600}, {250, 600}};
    for (const Canvas& canvas : canvases) {
        double width = static_cast<double>(canvas.w) / canvas.h;
        double starts[] = {0.0, 0.01, 0.25 * width, 0.5 * width, 0.75 * width, width - 0.01, width};
        for (const Key& key : keys) {
            for (double start : starts) {
                resetShell();
                reshapeWindow(canvas.w, canvas.h);
                theCannon.center.x = start;
                theCannon.angle = 60;
                for (const char* k = key.keys; *k != '\0'; ++k) {
                    keyboardFn(static_cast<unsigned char>(*k), 0, 0);
                }
                EXPECT_DOUBLE_EQ(theCannon.center.x, key.end(start, width))
                    << key.keys << " from " << start << " on " << canvas.w << "x" << canvas.h;
                EXPECT_EQ(theCannon.center.y, 0.0);
                EXPECT_EQ(theCannon.angle, key.resets ? 90 : 60) << key.keys;
            }
        }
    }
}

TEST_F(ShellTest, EveryResetPutsTheCannonOnTheCanvas) {
    struct Case {
        int w, h;
        double pivot;
    } cases[] = {
        {800, 600, 0.5},         {2000, 500, 0.5},    {300, 600, 0.5},  // half as wide: the edge
        {250, 600, 250.0 / 600}, {1, 600, 1.0 / 600},                   // tall: on the right edge
    };
    // The three ways to reset: a new size, r, and leaving the pause.
    void (*resets[])(int, int) = {[](int w, int h) { reshapeWindow(w, h); },
                                  [](int, int) { keyboardFn('r', 0, 0); },
                                  [](int, int) {
                                      keyboardFn('p', 0, 0);
                                      keyboardFn('p', 0, 0);
                                  }};
    for (const Case& c : cases) {
        for (auto reset : resets) {
            reshapeWindow(c.w, c.h);
            theCannon.center.x = 0.2;
            theCannon.angle = 30;
            reset(c.w, c.h);
            EXPECT_EQ(theCannon.center.x, c.pivot) << c.w << "x" << c.h;
            EXPECT_EQ(theCannon.center.y, 0.0);
            EXPECT_EQ(theCannon.angle, 90);
        }
    }
}

TEST_F(ShellTest, InATallWindowTheCannonShowsAndAShotFlies) {
    reshapeWindow(250, 600);
    recorder::reset();
    drawAll();
    // The cannon is the first thing drawn with no pellets; its pivot is on the right edge.
    EXPECT_EQ(recorder::callsNamed("glTranslatef")[0].args[0], static_cast<float>(250.0 / 600));
    mouseMotionFn(50, 100);  // up and to the left, into the canvas
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 50, 100);
    for (int i = 0; i < 50; ++i) {
        fakeClock::advance(10);
        myIdle();
        ASSERT_EQ(thePellets.size(), 1u) << "event " << i;
    }
    EXPECT_LT(thePellets.front().center.x, 0.35);
    EXPECT_GT(thePellets.front().center.y, 0.2);
}

// ---- Mouse ----

TEST_F(ShellTest, LeftPressFiresAPelletFromTheMuzzle) {
    theCannon.angle = 0;
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 700, 10);  // where the pointer is plays no part
    theCannon.angle = 90;
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    ASSERT_EQ(thePellets.size(), 2u);
    const Pellet& first = thePellets.front();
    EXPECT_DOUBLE_EQ(first.center.x, 0.6);
    EXPECT_DOUBLE_EQ(first.center.y, 0.0);
    EXPECT_EQ(first.radius, 0.005);
    EXPECT_DOUBLE_EQ(first.velocity.x, 0.5);
    const Pellet& last = thePellets.back();  // appended at the end
    EXPECT_DOUBLE_EQ(last.center.y, 0.1);
    EXPECT_DOUBLE_EQ(last.velocity.y, 0.5);
    EXPECT_TRUE(recorder::calls.empty());  // no redisplay
}

TEST_F(ShellTest, RemovedPelletsLeaveTheirNodesToTheNextShots) {
    theCannon.angle = 0;  // muzzle at (0.6, 0), moving right
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    auto it = thePellets.begin();
    it->center = Vector2d(0.5, 0.45);     // inside the ball: hits
    (++it)->center = Vector2d(0.2, 0.8);  // stays
    (++it)->center = Vector2d(2.0, 0.5);  // beyond the right edge: leaves
    const Pellet* leaver = &*it;
    estTimeStep = 0.0;
    moveAll();
    ASSERT_EQ(thePellets.size(), 1u);
    EXPECT_EQ(thePellets.front().center.x, 0.2);
    EXPECT_EQ(spentPellets.size(), 2u);

    // The next shots are whole new pellets at the muzzle, appended after the one in flight.
    theCannon.angle = 90;
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    EXPECT_TRUE(spentPellets.empty());
    ASSERT_EQ(thePellets.size(), 4u);
    it = thePellets.begin();
    EXPECT_EQ(it->center.x, 0.2);
    bool reused = false;
    for (++it; it != thePellets.end(); ++it) {
        EXPECT_DOUBLE_EQ(it->center.x, 0.5);
        EXPECT_DOUBLE_EQ(it->center.y, 0.1);
        EXPECT_EQ(it->radius, 0.005);
        EXPECT_NEAR(it->velocity.x, 0.0, 1e-15);
        EXPECT_DOUBLE_EQ(it->velocity.y, 0.5);
        reused = reused || &*it == leaver;
    }
    EXPECT_TRUE(reused);
}

TEST_F(ShellTest, OtherButtonsAndReleasesFireNothing) {
    struct Case {
        int button, state;
    } cases[] = {{GLUT_LEFT_BUTTON, GLUT_UP},
                 {GLUT_RIGHT_BUTTON, GLUT_DOWN},
                 {GLUT_MIDDLE_BUTTON, GLUT_DOWN},
                 {3, GLUT_DOWN},
                 {4, GLUT_UP}};
    for (const Case& c : cases) {
        mouseFn(c.button, c.state, 0, 0);
    }
    EXPECT_TRUE(thePellets.empty());
    EXPECT_TRUE(recorder::calls.empty());
}

TEST_F(ShellTest, PointerMotionAimsTheCannon) {
    reshapeWindow(800, 600);
    recorder::reset();
    mouseMotionFn(600, 300);  // canvas (1.0, 0.5): up and to the right of the pivot
    EXPECT_DOUBLE_EQ(mousePosition.x, 1.0);
    EXPECT_DOUBLE_EQ(mousePosition.y, 0.5);
    EXPECT_DOUBLE_EQ(theCannon.angle, 45);
    EXPECT_EQ(recorder::names(), (Names{"glutPostRedisplay"}));
    // The pivot itself leaves the angle, but the position is still recorded.
    mouseMotionFn(300, 600);
    EXPECT_DOUBLE_EQ(mousePosition.x, 0.5);
    EXPECT_DOUBLE_EQ(mousePosition.y, 0.0);
    EXPECT_DOUBLE_EQ(theCannon.angle, 45);
}

}  // namespace
