#include "util/bezier.h"

#include <cmath>

namespace orvo {

double CubicBezier::solveT(double x) const
{
    // x(t) is monotonic for control x values in [0, 1], so the root is unique. Newton's method
    // converges fast from t = x; bisection takes over when the slope is flat or a step leaves
    // the bracket, and keeps the bracket so the answer is never worse than plain bisection.
    double lo = 0.0;
    double hi = 1.0;
    double t = x;
    for (int i = 0; i < 100; ++i) {
        const double err = xAt(t) - x;
        if (err == 0.0)
            return t;
        if (err > 0.0)
            hi = t;
        else
            lo = t;
        if (hi - lo <= 1e-16)
            break;
        const double d = slope(m_x1, m_x2, t);
        double next = d != 0.0 ? t - err / d : lo;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        if (next == t)
            break;
        t = next;
    }
    return t;
}

double CubicBezier::transform(double x) const
{
    if (!(x > 0.0))
        return 0.0; // also NaN
    if (x >= 1.0)
        return 1.0;
    return yAt(solveT(x));
}

namespace curves {

const CubicBezier &ease()
{
    static const CubicBezier curve(0.25, 0.1, 0.25, 1.0);
    return curve;
}

const CubicBezier &easeInQuint()
{
    static const CubicBezier curve(0.755, 0.05, 0.855, 0.06);
    return curve;
}

} // namespace curves

} // namespace orvo
