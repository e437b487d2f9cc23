/*
 * Aims a barrel about its pivot, launches pellets from its tip and draws both. The stored angle in
 * degrees links these: aiming writes it, and firing and drawing read it.
 */
#include "Cannon.h"

#include <cmath>

#include <GL/glut.h>

#include "Utilities.h"

void Pellet::draw() const {
    glColor3f(0, 1, 0);
    glPushMatrix();
    glTranslatef(static_cast<float>(center.x), static_cast<float>(center.y), 0);
    glScalef(static_cast<float>(radius), static_cast<float>(radius), 0);
    drawCircle(8);
    glPopMatrix();
}

void Cannon::move(double dx, double maxX) {
    center.x += dx;
    if (center.x < 0) {
        center.x = 0;
    } else if (center.x > maxX) {
        center.x = maxX;
    }
}

void Cannon::setAngle(const Vector2d& target) {
    // A target on the pivot gives no direction, so the barrel keeps its angle.
    if (std::fabs(target.x - center.x) < 0.000001 && std::fabs(target.y - center.y) < 0.000001) {
        return;
    }
    Vector2d d = Vector2d::normalize(target - center);
    angle = std::atan2(d.y, d.x) * 180 / 3.141592653589793;
}

Vector2d Cannon::direction() const {
    double r = angle * 0.017453292519943295;
    return Vector2d(std::cos(r), std::sin(r));
}

Vector2d Cannon::firingPoint() const { return center + direction() * length; }

Pellet Cannon::shoot(double radius, double speed) const {
    Vector2d d = direction();
    // d is a unit vector, so speed alone sets how fast the pellet goes.
    return Pellet(center + d * length, radius, d * speed);
}

void Cannon::draw() const {
    glColor3f(1, 0, 0);
    glPushMatrix();
    glTranslatef(static_cast<float>(center.x), static_cast<float>(center.y), 0);
    glRotatef(static_cast<float>(angle), 0, 0, 1);
    // The breech edge lies at x = 0, centred on the origin, so the rotation swings the barrel
    // about the pivot.
    glRectf(0, static_cast<float>(-width / 2), static_cast<float>(length),
            static_cast<float>(width / 2));
    glPopMatrix();
}
