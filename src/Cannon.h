#ifndef TOLVANE_CANNON_H
#define TOLVANE_CANNON_H

#include "Vector2d.h"

// A projectile in straight flight.
class Pellet {
public:
    Vector2d center;
    double radius;
    Vector2d velocity;

    Pellet(const Vector2d& center, double radius, const Vector2d& velocity)
        : center(center), radius(radius), velocity(velocity) {}

    // Advances by dt seconds at constant velocity.
    void move(double dt) { center += velocity * dt; }

    // Draws the green disc.
    void draw() const;

    // True when the centre lies on or beyond an edge of the rectangle [lower, upper].
    bool boundaryCollision(const Vector2d& lower, const Vector2d& upper) {
        return center.x <= lower.x || center.x >= upper.x || center.y <= lower.y ||
               center.y >= upper.y;
    }
};

// The barrel that pivots on the bottom edge and fires pellets.
class Cannon {
public:
    Vector2d center;  // pivot, at the breech
    double length;
    double width;
    double angle;  // degrees, counter-clockwise from +x

    Cannon(const Vector2d& center, double length, double width, double angle)
        : center(center), length(length), width(width), angle(angle) {}

    // Slides the pivot by dx, keeping its x within [0, maxX].
    void move(double dx, double maxX);

    // Turns the barrel toward target, unless target is on the pivot.
    void setAngle(const Vector2d& target);

    // Unit vector along the barrel.
    Vector2d direction() const;

    // The muzzle point.
    Vector2d firingPoint() const;

    // A pellet at the muzzle moving along the barrel.
    Pellet shoot(double radius, double speed) const;

    // Draws the red barrel.
    void draw() const;
};

#endif
