#ifndef TOLVANE_BENCH_SCENE_H
#define TOLVANE_BENCH_SCENE_H

// Worlds for the benchmarks, built in the shell's own globals: an 800 x 600 window, the ball and
// the cannon in their reset state, and n pellets of the size the cannon fires.

#include <vector>

#include "Cannon.h"

// A step that short moves nothing by more than a hair, however many steps a benchmark takes.
constexpr double kTinyStep = 1e-9;

// Pellets in flight: spread over the right part of the canvas, well away from the ball and the
// edges, moving at the cannon's speed in every direction.
std::vector<Pellet> pelletsInFlight(int n);

// Pellets that all overlap the ball, each heading for its centre from a different side.
std::vector<Pellet> pelletsHitting(int n);

// Pellets that all lie beyond one of the four edges, clear of the ball.
std::vector<Pellet> pelletsLeaving(int n);

// Pellets on a grid over the whole canvas, for drawing.
std::vector<Pellet> pelletsOnGrid(int n);

// Sets the window and canvas globals for 800 x 600 without touching GL, resets the ball and the
// cannon, and puts the given pellets in flight, oldest first, with the tiny step.
void setUpWorld(const std::vector<Pellet>& pellets);

#endif
