#include "Vector2d.h"

#include <cmath>

void Vector2d::normalize() {
    double len = length();
    // Only an exact zero has no direction; a NaN length falls through to the division.
    if (len == 0.0) {
        x = 1.0;
        y = 0.0;
    } else {
        x /= len;
        y /= len;
    }
}

Vector2d Vector2d::normalize(const Vector2d& v) {
    Vector2d result(v);
    result.normalize();
    return result;
}

std::ostream& operator<<(std::ostream& os, const Vector2d& v) {
    return os << "(" << v.x << ", " << v.y << ")";
}
