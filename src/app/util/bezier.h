#pragma once

namespace orvo {

// A CSS-style timing curve cubic-bezier(x1, y1, x2, y2) from (0,0) to (1,1), evaluated to
// double precision: x(t) = x is solved for t before y(t) is taken. Qt's own Bézier easing
// approximates the solve, which is too coarse for the header's exact layer positions.
class CubicBezier
{
public:
    constexpr CubicBezier(double x1, double y1, double x2, double y2)
        : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2)
    {
    }

    // y for progress x; x is clamped to [0, 1], and 0 and 1 map to exactly 0 and 1.
    double transform(double x) const;

    // The curve's coordinates at parameter t in [0, 1].
    double xAt(double t) const { return sample(m_x1, m_x2, t); }
    double yAt(double t) const { return sample(m_y1, m_y2, t); }

private:
    static double sample(double p1, double p2, double t)
    {
        // Bernstein form with P0 = 0 and P3 = 1.
        const double u = 1.0 - t;
        return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
    }
    static double slope(double p1, double p2, double t)
    {
        const double u = 1.0 - t;
        return 3.0 * u * u * p1 + 6.0 * u * t * (p2 - p1) + 3.0 * t * t * (1.0 - p2);
    }
    double solveT(double x) const;

    double m_x1, m_y1, m_x2, m_y2;
};

namespace curves {
// The CSS "ease" curve, cubic-bezier(0.25, 0.1, 0.25, 1.0).
const CubicBezier &ease();
// cubic-bezier(0.755, 0.05, 0.855, 0.06).
const CubicBezier &easeInQuint();
} // namespace curves

} // namespace orvo
