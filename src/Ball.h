#ifndef TOLVANE_BALL_H
#define TOLVANE_BALL_H

#include "Vector2d.h"

class Pellet;

// The spinning disc under gravity, with per-component bounds on its velocity.
class Ball {
public:
    double radius;
    Vector2d center;
    double angle;  // radians, counter-clockwise
    Vector2d velocity;
    double angularVelocity;  // radians per second
    Vector2d minVelocity;
    Vector2d maxVelocity;

    Ball(double radius, const Vector2d& center, const Vector2d& velocity, double angularVelocity,
         const Vector2d& minVelocity, const Vector2d& maxVelocity);

    // Brings each velocity component within its bounds, lower bound first.
    void clampVelocity();

    // Advances by dt seconds: gravity, clamp, position, angle.
    void move(double dt);

    // Draws the blue disc with its white spin marker.
    void draw() const;

    // Bounces off the wall x = wall (dim 0) or y = wall (other dim); side <= 0 is a low wall.
    void boundaryCollision(int dim, int side, double wall);

    // Pushes and spins the ball when the pellet overlaps it; true on a hit.
    bool hitByPellet(const Pellet& pellet);
};

#endif
