#include "Scene.h"

#include <cmath>

#include "main.h"

namespace {

// Golden-ratio sequences give spread-out points without a random generator.
double spread(int i, double step) {
    double v = 0.5 + i * step;
    return v - std::floor(v);
}

Vector2d heading(int i) {
    double a = spread(i, 0.6180339887498949) * 6.283185307179586;
    return Vector2d(std::cos(a), std::sin(a));
}

}  // namespace

std::vector<Pellet> pelletsInFlight(int n) {
    std::vector<Pellet> pellets;
    pellets.reserve(n);
    for (int i = 0; i < n; ++i) {
        // x in [0.75, 1.3], y in [0.05, 0.95]: 0.15 clear of the ball, 0.03 clear of the edges.
        Vector2d c(0.75 + 0.55 * spread(i, 0.7548776662466927),
                   0.05 + 0.9 * spread(i, 0.5698402909980532));
        pellets.emplace_back(c, 0.005, heading(i) * 0.5);
    }
    return pellets;
}

std::vector<Pellet> pelletsHitting(int n) {
    std::vector<Pellet> pellets;
    pellets.reserve(n);
    for (int i = 0; i < n; ++i) {
        Vector2d h = heading(i);
        // Half the ball's radius out from its centre, moving inward.
        pellets.emplace_back(Vector2d(0.5, 0.5) + h * 0.05, 0.005, h * -0.5);
    }
    return pellets;
}

std::vector<Pellet> pelletsLeaving(int n) {
    std::vector<Pellet> pellets;
    pellets.reserve(n);
    double w = 800.0 / 600.0;
    for (int i = 0; i < n; ++i) {
        double s = spread(i, 0.7548776662466927);
        Vector2d c;
        switch (i % 4) {
            case 0:
                c = Vector2d(-0.01, s);
                break;
            case 1:
                c = Vector2d(w + 0.01, s);
                break;
            case 2:
                c = Vector2d(s * w, -0.01);
                break;
            default:
                c = Vector2d(s * w, 1.01);
                break;
        }
        pellets.emplace_back(c, 0.005, heading(i) * 0.5);
    }
    return pellets;
}

std::vector<Pellet> pelletsOnGrid(int n) {
    std::vector<Pellet> pellets;
    pellets.reserve(n);
    int columns = static_cast<int>(std::ceil(std::sqrt(n * 4.0 / 3.0)));
    int rows = columns == 0 ? 0 : (n + columns - 1) / columns;
    for (int i = 0; i < n; ++i) {
        double x = (i % columns + 0.5) / columns * (800.0 / 600.0);
        double y = (i / columns + 0.5) / rows;
        pellets.emplace_back(Vector2d(x, y), 0.005, heading(i) * 0.5);
    }
    return pellets;
}

void setUpWorld(const std::vector<Pellet>& pellets) {
    windowWidth = 800;
    windowHeight = 600;
    canvasWidth = 800.0 / 600.0;
    canvasHeight = 1.0;
    resetGame();
    speedupFactor = 1.0;
    estTimeStep = kTinyStep;
    // The removed nodes come back, in their order, as the game's next shots would take them; a
    // world laid anew over and over would otherwise keep every one.
    thePellets.splice(thePellets.end(), spentPellets);
    thePellets.assign(pellets.begin(), pellets.end());
}
