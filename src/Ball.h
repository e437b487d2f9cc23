#ifndef TOLVANE_BALL_H
#define TOLVANE_BALL_H

#include "Cannon.h"
#include "Vector2d.h"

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
    void clampVelocity() {
        if (velocity.x < minVelocity.x) {
            velocity.x = minVelocity.x;
        } else if (velocity.x > maxVelocity.x) {
            velocity.x = maxVelocity.x;
        }
        if (velocity.y < minVelocity.y) {
            velocity.y = minVelocity.y;
        } else if (velocity.y > maxVelocity.y) {
            velocity.y = maxVelocity.y;
        }
    }

    // Advances by dt seconds: gravity, clamp, position, angle.
    void move(double dt);

    // Draws the blue disc with its white spin marker.
    void draw() const;

    // Bounces off the wall x = wall (dim 0) or y = wall (other dim); side <= 0 is a low wall.
    void boundaryCollision(int dim, int side, double wall);

    // Pushes and spins the ball when the pellet overlaps it; true on a hit.
    bool hitByPellet(const Pellet& pellet) {
        Vector2d d = center - pellet.center;
        if (d.length() - pellet.radius - radius >= 0) {
            return false;
        }
        if (Vector2d::dot(d, d) == 0.0) {
            // Coincident centres leave no line of centres: push along the pellet's path, no spin.
            velocity += pellet.velocity * 0.2;
        } else {
            Vector2d u = Vector2d::parProject(pellet.velocity, -d);
            velocity += u * 0.2;
            Vector2d o = Vector2d::orthProject(pellet.velocity, d);
            angularVelocity += 10 * (o.x * d.y - o.y * d.x);
        }
        clampVelocity();
        return true;
    }
};

#endif
