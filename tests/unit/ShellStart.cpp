/*
 * Takes one snapshot of the program's globals before the first test and copies it back on request,
 * so that tests start from the real initial values rather than a second list of them.
 */
#include "ShellStart.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

ShellState readShell() {
    return ShellState{windowWidth,   windowHeight, canvasWidth, canvasHeight, doFullScreen,
                      mousePosition, theBall,      theCannon,   thePellets,   spentPellets,
                      speedupFactor, isPaused,     startTime,   nIdleEvents,  estTimeStep};
}

std::unique_ptr<ShellState> start;

// Reads the globals once all of them are constructed and before any test has changed them.
class ReadShellAtStart : public testing::Environment {
public:
    void SetUp() override {
        // The environment can be set up again when the tests are repeated, and by then the globals
        // have changed, so only the first reading is kept.
        if (!start) {
            start = std::make_unique<ShellState>(readShell());
        }
    }
};

// GoogleTest takes ownership of the object and deletes it.
testing::Environment* const readAtStart = testing::AddGlobalTestEnvironment(new ReadShellAtStart);

}  // namespace

// Valid only once the environment has been set up, as the pointer is null until then.
const ShellState& shellAtStart() { return *start; }

void resetShell() {
    const ShellState& s = shellAtStart();
    windowWidth = s.windowWidth;
    windowHeight = s.windowHeight;
    canvasWidth = s.canvasWidth;
    canvasHeight = s.canvasHeight;
    doFullScreen = s.doFullScreen;
    mousePosition = s.mousePosition;
    theBall = s.theBall;
    theCannon = s.theCannon;
    thePellets = s.thePellets;
    spentPellets = s.spentPellets;
    speedupFactor = s.speedupFactor;
    isPaused = s.isPaused;
    startTime = s.startTime;
    nIdleEvents = s.nIdleEvents;
    estTimeStep = s.estTimeStep;
}
