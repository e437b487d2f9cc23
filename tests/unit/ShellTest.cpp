#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "GLRecorder.h"
#include "Shell.h"

namespace {

using Names = std::vector<std::string>;

// Puts the shell back into its state at program start.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        fakeClock::set(1798000000LL, 0);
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

}  // namespace
