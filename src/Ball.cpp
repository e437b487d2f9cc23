/*
 * Advances, draws and bounces a ball on its public state. A step ignores the walls, so a separate
 * call per wall pulls an incoming ball back out and reverses it.
 */
#include "Ball.h"

#include <GL/glut.h>

#include "Utilities.h"

Ball::Ball(double radius, const Vector2d& center, const Vector2d& velocity, double angularVelocity,
           const Vector2d& minVelocity, const Vector2d& maxVelocity)
    : radius(radius),
      center(center),
      angle(0.0),
      velocity(velocity),
      angularVelocity(angularVelocity),
      minVelocity(minVelocity),
      maxVelocity(maxVelocity) {}

void Ball::move(double dt) {
    // Velocity changes first, so this step already moves at the new, clamped speed.
    velocity.y += -0.1 * dt;
    clampVelocity();
    center += velocity * dt;
    angle += dt * angularVelocity;
}

void Ball::draw() const {
    glPushMatrix();
    glTranslatef(static_cast<float>(center.x), static_cast<float>(center.y), 0);
    glRotatef(static_cast<float>(angle * 180 / 3.141592653589793), 0, 0, 1);
    glScalef(static_cast<float>(radius), static_cast<float>(radius), 0);
    glColor3f(0, 0, 1);
    drawCircle(30);
    glTranslatef(0.4f, 0, 0);
    glScalef(0.1f, 0.1f, 0);
    glColor3f(1, 1, 1);
    drawCircle(8);
    glPopMatrix();
}

void Ball::boundaryCollision(int dim, int side, double wall) {
    double& p = dim == 0 ? center.x : center.y;
    double& vn = dim == 0 ? velocity.x : velocity.y;
    double vt = dim == 0 ? velocity.y : velocity.x;
    bool low = side <= 0;
    // Needs motion toward the wall as well as overlap, so a ball already leaving is not turned
    // back.
    bool contact = low ? (p - radius < wall && vn < 0) : (p + radius > wall && vn > 0);
    if (contact) {
        p = low ? wall + radius : wall - radius;
        vn = -0.75 * vn;
        // A quarter of the rolling spin along this wall; the sign depends on which wall it is.
        double spin = 0.25 * vt / radius;
        // On a floor (dim 1, low) this is false: vt 2 and radius 0.5 give spin 1, stored as -1,
        // clockwise as the ball rolls right.
        bool positive = (dim == 0) == low;
        angularVelocity = positive ? spin : -spin;
    }
    clampVelocity();
}
