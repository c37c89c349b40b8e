/*
 * Checks that CubicBezier::transform() returns the right y for a given x on the ease and
 * easeInQuint curves. Results are held against a slow bisection written separately, against stored
 * values, and against general rules: exact ends, clamping outside 0 to 1, and output that never
 * falls. The tests share no state and can run in any order.
 */
#include "util/bezier.h"

#include <QTest>
#include <cmath>

using namespace orvo;

namespace {

// An independent reference: plain bisection on x(t) in long double, written from the Bernstein
// polynomial rather than through the class under test.
double reference(double x1, double y1, double x2, double y2, double x)
{
    // The curve's ends are fixed at 0 and 1, so the first term vanishes and the last is just t
    // cubed. For ease at t = 0.5, x is 0.09375 + 0.09375 + 0.125 = 0.3125.
    const auto bern = [](long double p1, long double p2, long double t) {
        const long double u = 1.0L - t;
        return 3.0L * u * u * t * p1 + 3.0L * u * t * t * p2 + t * t * t;
    };
    long double lo = 0.0L, hi = 1.0L;
    // Halving works because x(t) never falls while both x control values lie within 0 to 1. 200
    // rounds are more than long double can resolve, so the count does not limit precision.
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2.0L;
        if (bern(x1, x2, mid) < x)
            lo = mid;
        else
            hi = mid;
    }
    // The t found from x is put into the y polynomial.
    return double(bern(y1, y2, (lo + hi) / 2.0L));
}

} // namespace

class TestBezier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesBisection_data()
    {
        QTest::addColumn<bool>("quint");
        QTest::addColumn<double>("x");
        for (double x : {0.0025, 0.1, 0.25, 0.5, 0.75, 0.9, 0.9975}) {
            QTest::addRow("ease %g", x) << false << x;
            QTest::addRow("easeInQuint %g", x) << true << x;
        }
    }
    void matchesBisection()
    {
        QFETCH(bool, quint);
        QFETCH(double, x);
        const CubicBezier &curve = quint ? curves::easeInQuint() : curves::ease();
        // These control points must match those of the curves under test, or the two sides
        // describe different curves.
        const double expected =
            quint ? reference(0.755, 0.05, 0.855, 0.06, x) : reference(0.25, 0.1, 0.25, 1.0, x);
        QVERIFY2(std::abs(curve.transform(x) - expected) < 1e-13,
                 qPrintable(QStringLiteral("%1 vs %2")
                                .arg(curve.transform(x), 0, 'g', 17)
                                .arg(expected, 0, 'g', 17)));
    }

    // Exact rational bisection gives these; fast approximate solvers are off in the tenth digit.
    // Values the header's layer table is read against: big logo top 50*ease(0.5)-10 is about
    // 30.1; the compact bar at half expansion has opacity easeInQuint(0.5), about 0.055.
    void knownPoints_data()
    {
        QTest::addColumn<bool>("quint");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("ease 0") << false << 0.0 << 0.0;
        QTest::newRow("ease 1") << false << 1.0 << 1.0;
        QTest::newRow("ease 0.5") << false << 0.5 << 0.802403387584857;
        QTest::newRow("easeInQuint 0") << true << 0.0 << 0.0;
        QTest::newRow("easeInQuint 1") << true << 1.0 << 1.0;
        QTest::newRow("easeInQuint 0.5") << true << 0.5 << 0.05494738896333489;
    }
    void knownPoints()
    {
        QFETCH(bool, quint);
        QFETCH(double, x);
        QFETCH(double, y);
        const CubicBezier &curve = quint ? curves::easeInQuint() : curves::ease();
        QVERIFY2(std::abs(curve.transform(x) - y) < 1e-12,
                 qPrintable(QString::number(curve.transform(x), 'g', 17)));
    }

    // NaN compares false with both bounds, so range checks alone do not catch it; it has to give
    // 0.
    void endsAreExactAndOutsideIsClamped()
    {
        for (const CubicBezier *c : {&curves::ease(), &curves::easeInQuint()}) {
            QCOMPARE(c->transform(0.0), 0.0);
            QCOMPARE(c->transform(1.0), 1.0);
            QCOMPARE(c->transform(-0.5), 0.0);
            QCOMPARE(c->transform(1.5), 1.0);
            QCOMPARE(c->transform(std::nan("")), 0.0);
        }
    }

    void monotonicOverFineGrid()
    {
        for (const CubicBezier *c : {&curves::ease(), &curves::easeInQuint()}) {
            double previous = 0.0;
            for (int i = 1; i <= 4000; ++i) {
                const double y = c->transform(i / 4000.0);
                // Equal neighbours are allowed, as flat stretches may round to the same value.
                // Starting from 0 also rules out negative results.
                QVERIFY(y >= previous);
                previous = y;
            }
        }
    }
};

// Pure arithmetic, so no application object is created.
QTEST_APPLESS_MAIN(TestBezier)
#include "tst_bezier.moc"
