// What the server lets libplist see of an uploaded IPA's Info.plist: the hostile plists of
// scripts/make-hostile-plists.py (deep, shared, cyclic, claiming more than they hold) are
// refused with their reason before the library walks them; plists within the bounds, shared
// references included, read as before. The uploads of the same files are in tst_server_upload.
#include "packageFacts.h"
#include "plistBounds.h"
#include "support/packageFiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orvo::server;

class PlistBoundsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString file(const QString &name) const { return m_dir.path() + u'/' + name; }

private Q_SLOTS:
    void initTestCase()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("needs python3 for scripts/make-hostile-plists.py");
        QVERIFY(m_dir.isValid());
        QProcess make;
        make.start(python, {QStringLiteral(ORVO_SOURCE_DIR "/scripts/make-hostile-plists.py"),
                            m_dir.path()});
        QVERIFY(make.waitForFinished(60000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    }

    void refusesWhatWouldOverwhelmTheLibrary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("XML nested 200,000 deep") << u"xml-deep"_qs << u"nests deeper than 64"_qs;
        QTest::newRow("binary nested 200,000 deep")
            << u"binary-deep"_qs << u"nests deeper than 64"_qs;
        QTest::newRow("binary DAG, 16^8 references")
            << u"dag"_qs << u"holds more than 50000 objects"_qs;
        QTest::newRow("binary cycle") << u"cycle"_qs << u"a cycle"_qs;
        QTest::newRow("binary array claiming 2^40 entries")
            << u"huge-count"_qs << u"damaged binary plist"_qs;
        QTest::newRow("XML with 200,000 objects")
            << u"xml-many"_qs << u"holds more than 50000 objects"_qs;
        QTest::newRow("XML declaring entities") << u"entities"_qs << u"declares entities"_qs;
    }
    void refusesWhatWouldOverwhelmTheLibrary()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QByteArray bytes = orvo::test::readAll(file(name + u".plist"_qs));
        QVERIFY(!bytes.isEmpty());
        const QString problem = plistBoundsProblem(bytes);
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        // The facts reader refuses with the same reason, and so does the package.
        QString why;
        QVERIFY(!parseInfoPlist(bytes, &why));
        QCOMPARE(why, problem);
        QVERIFY(!inspectPackage(file(name + u".ipa"_qs), &why));
        QCOMPARE(why, problem);
    }

    void readsPlistsWithinTheBounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("binary") << u"fine"_qs;
        QTest::newRow("binary with 4,369 shared references") << u"fine-shared"_qs;
    }
    void readsPlistsWithinTheBounds()
    {
        QFETCH(QString, name);
        const QByteArray bytes = orvo::test::readAll(file(name + u".plist"_qs));
        QCOMPARE(plistBoundsProblem(bytes), QString());
        QString problem;
        const auto facts = inspectPackage(file(name + u".ipa"_qs), &problem);
        QVERIFY2(facts, qPrintable(problem));
        QCOMPARE(facts->identifier, u"com.orvo.ok"_qs);
        QCOMPARE(facts->buildNumber, u"12"_qs);
        QCOMPARE(facts->minOs, u"15.0"_qs);
    }

    // The bounds themselves: one level or object past them is refused, at them is not.
    void theBoundsAreExact()
    {
        const auto nested = [](int levels) {
            return "<plist>" + QByteArray("<array>").repeated(levels - 1) +
                   QByteArray("</array>").repeated(levels - 1) + "</plist>";
        };
        const PlistLimits limits;
        QCOMPARE(plistBoundsProblem(nested(limits.maxDepth)), QString());
        QVERIFY(!plistBoundsProblem(nested(limits.maxDepth + 1)).isEmpty());
        const auto many = [](qint64 objects) {
            return "<plist><array>" + QByteArray("<true/>").repeated(objects - 2) +
                   "</array></plist>";
        };
        QCOMPARE(plistBoundsProblem(many(limits.maxObjects)), QString());
        QVERIFY(!plistBoundsProblem(many(limits.maxObjects + 1)).isEmpty());
        // No end tag may lower the depth counted: one that closes what is not open is refused.
        QVERIFY(!plistBoundsProblem("<plist><array></dict><array></array></array></plist>")
                     .isEmpty());
        // A comment hides no tags from the count, nor ends early.
        QCOMPARE(plistBoundsProblem("<plist><!-- </plist> --><dict/></plist>"), QString());
    }

    void refusesIpasWhoseFactsAreWrong_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("version is an integer")
            << u"version-type.ipa"_qs
            << u"Info.plist's CFBundleShortVersionString is a number, not a text"_qs;
        QTest::newRow("two applications")
            << u"two-apps.ipa"_qs
            << u"the IPA holds two applications, Payload/A.app and Payload/B.app"_qs;
        QTest::newRow("a NUL in a text")
            << u"nul-text.ipa"_qs << u"Info.plist's MinimumOSVersion holds a NUL"_qs;
    }
    void refusesIpasWhoseFactsAreWrong()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QString problem;
        QVERIFY(!inspectPackage(file(name), &problem));
        QCOMPARE(problem, reason);
    }
};

QTEST_GUILESS_MAIN(PlistBoundsTest)
#include "tst_plist_bounds.moc"
