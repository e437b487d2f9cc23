#ifndef TOLVANE_VECTOR2D_H
#define TOLVANE_VECTOR2D_H

#include <cmath>
#include <ostream>

// A two-dimensional vector of doubles with value semantics.
class Vector2d {
public:
    double x;
    double y;

    Vector2d() : x(0.0), y(0.0) {}
    Vector2d(double x, double y) : x(x), y(y) {}
    Vector2d(const Vector2d& v) = default;
    Vector2d& operator=(const Vector2d& v) = default;

    Vector2d& operator+=(const Vector2d& v) {
        x += v.x;
        y += v.y;
        return *this;
    }
    Vector2d& operator-=(const Vector2d& v) {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    Vector2d& operator*=(double s) {
        x *= s;
        y *= s;
        return *this;
    }
    Vector2d& operator/=(double s) {
        x /= s;
        y /= s;
        return *this;
    }

    Vector2d operator+(const Vector2d& v) const { return Vector2d(x + v.x, y + v.y); }
    Vector2d operator-(const Vector2d& v) const { return Vector2d(x - v.x, y - v.y); }
    Vector2d operator-() const { return Vector2d(-x, -y); }
    Vector2d operator*(double s) const { return Vector2d(x * s, y * s); }
    Vector2d operator/(double s) const { return Vector2d(x / s, y / s); }

    // Euclidean length.
    double length() const { return std::sqrt(x * x + y * y); }

    // Scale to unit length in place; the zero vector becomes (1, 0).
    void normalize();

    // Dot product.
    static double dot(const Vector2d& u, const Vector2d& v) { return u.x * v.x + u.y * v.y; }

    // Component of u along the line of v.
    static Vector2d parProject(const Vector2d& u, const Vector2d& v) {
        double c = dot(u, v) / dot(v, v);
        return Vector2d(v.x * c, v.y * c);
    }

    // Component of u perpendicular to the line of v.
    static Vector2d orthProject(const Vector2d& u, const Vector2d& v) {
        double c = dot(u, v) / dot(v, v);
        return Vector2d(u.x - v.x * c, u.y - v.y * c);
    }

    // A unit-length copy of v; (1, 0) when v is the zero vector.
    static Vector2d normalize(const Vector2d& v);
};

// Writes "(x, y)" with the stream's own formatting.
std::ostream& operator<<(std::ostream& os, const Vector2d& v);

#endif
