// The build card as a user meets it: the real AppCard.qml offscreen, driven by clicks and by
// download reports on the bus.
#include "components/appCard.h"
#include "context/appContext.h"
#include "core/console.h"
#include "downloads/downloadStore.h"
#include "eventBus/home.h"
#include "routes/index.h"
#include "support/fakes.h"
#include "support/records.h"
#include "support/screenhost.h"
#include "util/lib.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

using namespace orvo;
using namespace orvo::test;
using namespace Qt::StringLiterals;

namespace {

// One card in a 400-wide window, with fake platform services (desktop route by default).
struct Card
{
    // Without a record the card gets a default build of "tarn" in RC. Both properties are set
    // after the QML is loaded and before the test calls show(), so a test can still change
    // services or further properties in between.
    explicit Card(bool iconCard, AppArgumentsPtr rec = {})
        : record(rec ? rec : makeRecord(u"tarn"_s, u"RC"_s)),
          host({.qml = QStringLiteral("components/AppCard.qml")})
    {
        host.root()->setProperty("appInfo", QVariant::fromValue(AppRecord(record)));
        host.root()->setProperty("iconCard", iconCard);
    }

    // Read from the root on each call rather than kept. The cast gives null if the property does
    // not hold an AppCardState, and the callers use the result unchecked.
    AppCardState *state() const
    {
        return qvariant_cast<AppCardState *>(host.root()->property("cardState"));
    }
    QQuickItem *item(const char *name) const { return host.item(QLatin1String(name)); }
    // The item is used without a null check, so the name must be one that the card's QML really
    // has.
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    QString label() const { return text("downloadLabel"); }
    // A real click on the button, so it comes after host.show() in each test that uses it.
    void press() { clickItem(item("downloadButton")); }

    // Members are built in this order and destroyed in reverse: the fake services are in place
    // before the host loads the card and are still there while the card is torn down. Moving
    // `services` below `host` would break both.
    TestServices services;
    AppArgumentsPtr record;
    ScreenHost host;
};

// Sends what the download manager would send. Delivery is queued, so nothing has changed when this
// returns: a test must wait with QTRY_* for a change, or call settle() to show that there was
// none.
void report(int progress, const QString &task, int status = int(DownloadStatus::Running))
{
    orvo::test::context().bus().fire(DownloadEvent{progress, task, status});
}

// Lets every queued bus delivery run.
void settle()
{
    // Needed for checks that something stays as it was: QTRY_COMPARE on an unchanged value passes
    // at once, before the report has even arrived. The second pass picks up work left over by the
    // first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Each test builds its own services, and with them a fresh fake download manager. That is why the
// first download of a test is "task-1" and the next one "task-2", whatever ran before.
class TestAppCard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The same record is shown in both forms. The icon form carries the header and the logo and
    // prints the version bare; the plain form has neither and puts "版本：" in front of the version.
    void variantWithAndWithoutHeader_data()
    {
        QTest::addColumn<bool>("iconCard");
        QTest::addColumn<QString>("version");
        QTest::newRow("latest list: header, logo, bare version") << true << u"6.12.0"_s;
        QTest::newRow("other lists: no header, no logo") << false << u"版本：6.12.0"_s;
    }
    void variantWithAndWithoutHeader()
    {
        QFETCH(bool, iconCard);
        QFETCH(QString, version);
        Card card(iconCard);
        QVERIFY(card.host.show());

        QCOMPARE(shown(card.item("headerRow")), iconCard);
        QCOMPARE(shown(card.item("logo")), iconCard);
        if (iconCard) {
            QCOMPARE(card.text("headerTitle"), u"Tarn股票 RC"_s);
            QCOMPARE(card.text("otherVersions"), u"其他版本"_s);
            QQuickItem *logo = card.item("logo");
            QCOMPARE(logo->width(), 48.0);
            QCOMPARE(logo->property("framed").toBool(), true);
            // The logo must be handed the card's own record, since it is also a way into the
            // detail page.
            QVERIFY(logo->property("record").value<AppRecord>().sameAs(AppRecord(card.record)));
        }
        QCOMPARE(card.text("version"), version);
        QCOMPARE(card.text("time"), u"时间：2019-08-02 14:43:12"_s);
        QCOMPARE(card.text("notes"), u"修复若干问题"_s);
        QCOMPARE(card.label(), u"下载"_s);

        QQuickItem *button = card.item("downloadButton");
        QCOMPARE(button->width(), 70.0);
        QCOMPARE(button->isEnabled(), true);
        // The accent blue, darkened to read at 4.5:1 on the button's light fill.
        QCOMPARE(card.item("downloadLabel")->property("color").value<QColor>().rgba(), 0xff2563c9u);
    }

    // Catalogue texts are outside input: markup must show as typed.
    void catalogueTextsArePlain()
    {
        // Markup goes into both the notes and the version, with an entity as well: "&amp;" must
        // not turn into "&".
        auto rec = makeRecord(u"tarn"_s, u"RC"_s, u"<b>bold</b> &amp; <a href='x'>link</a>"_s,
                              u"<i>6</i>"_s);
        Card card(true, rec);
        QVERIFY(card.host.show());
        for (const char *name :
             {"headerTitle", "otherVersions", "version", "time", "notes", "downloadLabel"}) {
            // The format is what has to be checked. A Text item returns its `text` as it was set
            // even when it renders it as markup, so comparing strings alone would not notice a
            // rich-text label.
            QCOMPARE(card.item(name)->property("textFormat").toInt(), int(Qt::PlainText));
        }
        QCOMPARE(card.text("notes"), u"<b>bold</b> &amp; <a href='x'>link</a>"_s);
    }

    // The tab is the position of the environment's label, from 0 for 最新 to 5 for Dev. The match is
    // exact and case-sensitive, and a label that is not found gives -1.
    void headerTapPublishesTheEnvironmentTab_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<int>("tab");
        QTest::newRow("最新") << u"最新"_s << 0;
        QTest::newRow("RC") << u"RC"_s << 1;
        QTest::newRow("Dev") << u"Dev"_s << 5;
        QTest::newRow("not a label") << u"Nightly"_s << -1;
        QTest::newRow("case matters") << u"rc"_s << -1;
    }
    void headerTapPublishesTheEnvironmentTab()
    {
        QFETCH(QString, env);
        QFETCH(int, tab);
        Card card(true, makeRecord(u"mirel"_s, env));
        QVERIFY(card.host.show());
        QCOMPARE(card.text("headerTitle"), u"Mirel基金 "_s + env);
        QList<int> tabs;
        auto sub =
            orvo::test::context().bus().on<TabChange>([&](const TabChange &e) { tabs << e.tab; });
        // Anywhere on the row: the title at the left and the link at the right.
        clickItem(card.item("headerTitle"));
        clickItem(card.item("otherVersions"));
        // One event for each click, so the row publishes once wherever it is hit. An unknown
        // environment is published as -1 too, not swallowed.
        QTRY_COMPARE(tabs, (QList<int>{tab, tab}));
    }

    // The arrow shows for notes longer than 60 UTF-16 units that the two-line fold really cuts;
    // the ellipsis only when the fold cuts. The trailing line feed of the last line starts no
    // third line.
    void foldArrowOnlyWhenLongAndCut_data()
    {
        // `cut` is the text's own truncation and `arrow` needs the length as well, so the rows
        // pair them up: 60 Chinese characters are cut but not over 60 units, 61 Latin letters are
        // over 60 but not cut, and only 61 Chinese characters are both.
        QTest::addColumn<QString>("notes");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("arrow");
        QTest::newRow("60 latin, two lines") << QString(60, u'a') << false << false;
        QTest::newRow("61 latin, two lines") << QString(61, u'a') << false << false;
        QTest::newRow("60 chinese, three lines") << QString(60, u'修') << true << false;
        QTest::newRow("61 chinese, three lines") << QString(61, u'修') << true << true;
        // An emoji is two UTF-16 units: 59 + 1 emoji are 60 characters but 61 units.
        QTest::newRow("59 latin + emoji") << QString(59, u'a') + u"😀"_s << false << false;
        // 30 emoji are 60 units, which is not over the limit, and they fit in two lines besides.
        QTest::newRow("30 emoji") << u"😀"_s.repeated(30) << false << false;
        QTest::newRow("empty") << QString() << false << false;
        // These notes have 41 + 46 = 87 units, well over 60, so only the fold can keep the arrow
        // away. Counting the last line feed as the start of a third line would make this row fail.
        QTest::newRow("two lines, each ending in a line feed")
            << u"- (lin.wei@orvo-store.test) add fastlane\n"
               "- (chen.yu@orvo-store.test) Bug fixed FB-5596\n"_s
            << false << false;
        QTest::newRow("three lines") << u"- (lin.wei@orvo-store.test) add fastlane\n"
                                        "- (lin.wei@orvo-store.test) add parase\n"
                                        "- (chen.yu@orvo-store.test) Bug fixed FB-5596\n"_s
                                     << true << true;
    }
    void foldArrowOnlyWhenLongAndCut()
    {
        QFETCH(QString, notes);
        QFETCH(bool, cut);
        QFETCH(bool, arrow);
        Card card(false, makeRecord(u"tarn"_s, u"RC"_s, notes));
        QVERIFY(card.host.show());
        QQuickItem *glyph = card.item("notesArrow");
        QCOMPARE(card.item("notes")->property("truncated").toBool(), cut); // the ellipsis
        QCOMPARE(shown(glyph), arrow);
        // The rest applies to the rows with an arrow: one tap unfolds the notes, a second folds
        // them again.
        if (!arrow)
            return;
        // The folded glyph is remembered instead of written out, so the test asks only that it
        // differs when unfolded and comes back afterwards.
        const QString down = glyph->property("text").toString();
        clickItem(card.item("notes"));
        QTRY_VERIFY(card.state()->expanded());
        QVERIFY(shown(glyph)); // still cut when folded: the arrow stays, pointing up
        QVERIFY(glyph->property("text").toString() != down);
        // Unfolded notes have no ellipsis left, yet the arrow above is still shown. Its visibility
        // therefore cannot simply follow `truncated`, or the user would lose the hint for folding
        // back.
        QVERIFY(!card.item("notes")->property("truncated").toBool());
        clickItem(card.item("notes"));
        QTRY_VERIFY(!card.state()->expanded());
        QCOMPARE(glyph->property("text").toString(), down);
        QVERIFY(shown(glyph));
    }

    // Catalogue texts of megabytes: the card lays out only a bounded prefix of each.
    void hugeTextsAreCutBeforeLayout_data()
    {
        QTest::addColumn<bool>("iconCard");
        QTest::newRow("environment list") << false;
        QTest::newRow("最新 list") << true;
    }
    void hugeTextsAreCutBeforeLayout()
    {
        QFETCH(bool, iconCard);
        const QString huge = u"修复"_s.repeated(3 * 1024 * 1024 + 1) + u"\n"_s; // 6 Mi units
        // makeRecord() fills the notes and the version; the copy is a separate, mutable object, so
        // the time and the package name can be made huge as well before the card sees the record.
        auto record = std::make_shared<AppArguments>(*makeRecord(u"tarn"_s, u"RC"_s, huge, huge));
        record->createTime = huge;
        record->packageName = huge;
        Card card(iconCard, record);
        QVERIFY(card.host.show());
        // 8 * 1024 + 1 leaves room for 8192 units and one closing "…". The notes may use that
        // much, while the one-line texts are held to a tighter limit below.
        for (const char *name : {"version", "time", "notes"})
            QVERIFY2(card.text(name).size() <= 8 * 1024 + 1, name);
        // 257 is 256 units plus the "…", and any prefix counts towards it: in the plain form "版本："
        // takes 3 of the 256, leaving at most 253 for the version itself.
        QVERIFY(card.text("version").size() <= 257);
        QVERIFY(card.text("time").size() <= 257);
        QVERIFY(card.text("version").endsWith(u'…'));
        QVERIFY(card.text("notes").startsWith(u"修复修复"_s));
        if (iconCard)
            QVERIFY(card.text("headerTitle").size() <= 257);
        QVERIFY(shown(card.item("notesArrow")));
        clickItem(card.item("notes"));
        QTRY_VERIFY(card.state()->expanded());
        // Unfolding must not lift the limit, or one tap would lay out millions of characters.
        QVERIFY(card.text("notes").size() <= 8 * 1024 + 1);
    }

    // In the search list a card names the build's environment beside its version.
    void searchCardsNameTheEnvironment_data()
    {
        QTest::addColumn<bool>("searchCard");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("version");
        QTest::newRow("search list") << true << u"Feature"_s << u"版本：11.4.0 · Feature"_s;
        // Without an environment the " · " separator has to go too, so the line ends with the
        // version.
        QTest::newRow("search list, no environment") << true << QString() << u"版本：11.4.0"_s;
        QTest::newRow("environment list") << false << u"Feature"_s << u"版本：11.4.0"_s;
    }
    void searchCardsNameTheEnvironment()
    {
        QFETCH(bool, searchCard);
        QFETCH(QString, env);
        QFETCH(QString, version);
        Card card(false, makeRecord(u"tarn"_s, env, u"修复若干问题"_s, u"11.4.0"_s));
        // Set here because the Card constructor knows only `iconCard`; it still comes before the
        // first show().
        card.host.root()->setProperty("searchCard", searchCard);
        QVERIFY(card.host.show());
        QCOMPARE(card.text("version"), version);
    }

    // A build number tells four RC builds of 11.4.0 apart: in the version line and in every
    // accessible name of the card; a record without one reads as before.
    void buildNumberTellsTheBuildsApart_data()
    {
        QTest::addColumn<bool>("iconCard");
        QTest::addColumn<bool>("searchCard");
        QTest::addColumn<QString>("buildNumber");
        QTest::addColumn<QString>("version");
        // The build number follows the version in brackets in each form of the card. In the search
        // list the environment comes after it, as in "11.4.0 (3202) · RC".
        QTest::newRow("environment list") << false << false << u"3202"_s << u"版本：11.4.0 (3202)"_s;
        QTest::newRow("最新 list") << true << false << u"3202"_s << u"11.4.0 (3202)"_s;
        QTest::newRow("search list")
            << false << true << u"3202"_s << u"版本：11.4.0 (3202) · RC"_s;
        QTest::newRow("no build number") << false << false << QString() << u"版本：11.4.0"_s;
    }
    void buildNumberTellsTheBuildsApart()
    {
        QFETCH(bool, iconCard);
        QFETCH(bool, searchCard);
        QFETCH(QString, buildNumber);
        QFETCH(QString, version);
        // Taken by value so that the build number can be added, then moved into a shared const
        // object for the card.
        AppArguments r = *makeRecord(u"tarn"_s, u"RC"_s, u"修复若干问题"_s, u"11.4.0"_s);
        // A null string stands for a build without a number: the field is then left alone instead
        // of being set to an empty text, which is a different case.
        if (!buildNumber.isNull())
            r.buildNumber = buildNumber;
        Card card(iconCard, std::make_shared<const AppArguments>(r));
        card.host.root()->setProperty("searchCard", searchCard);
        QVERIFY(card.host.show());
        QCOMPARE(card.text("version"), version);
        // From here on this variable hides the shown() helper, which is why the badge at the end
        // is tested with isVisible().
        const QString shown = buildNumber.isNull() ? u"11.4.0"_s : u"11.4.0 ("_s + buildNumber + u')';
        const auto name = [](QQuickItem *item) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(item);
            return a ? a->text(QAccessible::Name) : u"<none>"_s;
        };
        QVERIFY2(name(card.host.root()).contains(shown), qPrintable(name(card.host.root())));
        QVERIFY2(name(card.item("downloadButton")).contains(u"下载 "_s + shown),
                 qPrintable(name(card.item("downloadButton"))));
        // The text block is read out starting with the complete version line, including its "版本："
        // and, in the search list, the environment. The other two names only have to contain the
        // version and its number.
        QVERIFY(name(card.item("textBlock")).startsWith(version));
        QVERIFY(!card.item("newBadge")->isVisible()); // only a followed build that came new
    }

    void notesFoldToTwoLinesAndTapFlips_data()
    {
        QTest::addColumn<QString>("notes");
        // An exact number for notes that fit when folded. For long notes the count depends on the
        // font, so 0 stands for "more than two" and the test compares with the folded state
        // instead.
        QTest::addColumn<int>("expandedLines"); // 0 = at least three
        QTest::newRow("short: flips with no visible change") << u"修复若干问题"_s << 1;
        QTest::newRow("long: two lines, then all")
            << u"新增功能：行情页支持自选股分组。"_s.repeated(12) << 0;
    }
    void notesFoldToTwoLinesAndTapFlips()
    {
        QFETCH(QString, notes);
        QFETCH(int, expandedLines);
        Card card(false, makeRecord(u"tarn"_s, u"RC"_s, notes));
        QVERIFY(card.host.show());
        QQuickItem *text = card.item("notes");
        const int folded = text->property("lineCount").toInt();
        // Short notes keep their single line when folded; the long ones, 16 * 12 = 192 characters,
        // are held to 2.
        QCOMPARE(folded, expandedLines ? expandedLines : 2);
        const double foldedHeight = card.host.root()->implicitHeight();

        // A tap anywhere on the area, not only on the arrow.
        clickItem(card.item("notesArea"), QPointF(4, 4));
        QTRY_VERIFY(card.state()->expanded());
        const int lines = text->property("lineCount").toInt();
        // The state flips for short notes too, but neither their line count nor the card's height
        // may move, so a tap there causes no jump in the list.
        if (expandedLines) {
            QCOMPARE(lines, expandedLines);
            QCOMPARE(card.host.root()->implicitHeight(), foldedHeight);
        } else {
            QVERIFY2(lines > 2, qPrintable(QString::number(lines)));
            QTRY_VERIFY(card.host.root()->implicitHeight() > foldedHeight); // after layout
        }
        // Folding again must give the line count from the start, not just a smaller one.
        clickItem(card.item("notesArea"), QPointF(4, 4));
        QTRY_VERIFY(!card.state()->expanded());
        QCOMPARE(text->property("lineCount").toInt(), folded);
    }

    void downloadLabelsFollowTheBuildsTask()
    {
        Card card(false);
        QVERIFY(card.host.show());
        // Captures from here on, so that the lines compared below are those of the press and not
        // of loading the card.
        console::Capture console;
        const int bigFont = card.item("downloadLabel")->property("font").value<QFont>().pixelSize();

        card.press();
        // The directory, then the task id; the card is downloading with no report yet.
        QCOMPARE(console.lines(), (QStringList{u"/tmp/orvo-documents"_s, u"task-1"_s}));
        QCOMPARE(card.services.downloads->requests.size(), size_t(1));
        QCOMPARE(card.services.downloads->requests[0].fileName,
                 savedFileName(card.services.downloads->requests[0].url));
        // No percentage yet: before the first report the progress is unknown, which is not the
        // same as the "0%" of the first step below.
        QCOMPARE(card.label(), u"下载中"_s);
        QVERIFY(card.item("downloadLabel")->property("font").value<QFont>().pixelSize() < bigFont);
        QVERIFY(shown(card.item("cancelButton")));

        const QList<std::pair<int, QString>> steps{
            {0, u"下载中 0%"_s}, {35, u"下载中 35%"_s}, {99, u"下载中 99%"_s}};
        for (const auto &[progress, label] : steps) {
            report(progress, u"task-1"_s);
            QTRY_COMPARE(card.label(), label);
        }
        // The whole label fits its button.
        QVERIFY(card.item("downloadLabel")->property("implicitWidth").toDouble() <=
                card.item("downloadButton")->width());
        // The fake learns the file's path before the final report goes out, so it can be looked up
        // when the card works out which buttons to offer.
        card.services.downloads->files.insert(u"task-1"_s, u"/tmp/orvo-documents/tarn.apk"_s);
        report(100, u"task-1"_s, int(DownloadStatus::Complete));
        QTRY_COMPARE(card.label(), u"下载"_s);
        // The smaller font was only there to fit the percentage, so the label goes back to its
        // first size with the text.
        QCOMPARE(card.item("downloadLabel")->property("font").value<QFont>().pixelSize(), bigFont);
        QCOMPARE(card.state()->progress(), 100);
        // The outcome stays, with what can be done with the file.
        QCOMPARE(card.text("outcomeText"), u"下载完成"_s);
        QVERIFY(shown(card.item("openButton")));
        QVERIFY(shown(card.item("showInFolderButton")));
        QVERIFY(!shown(card.item("cancelButton")));
        // Only a failure offers a retry, and only a running task can be canceled, so both stay
        // away next to a finished file.
        QVERIFY(!shown(card.item("retryButton")));

        // A late report of the finished task changes nothing.
        report(50, u"task-1"_s);
        settle();
        QCOMPARE(card.state()->progress(), 100);
        QCOMPARE(card.label(), u"下载"_s);
    }

    void reportsOfOtherTasksChangeNothing()
    {
        Card card(false);
        QVERIFY(card.host.show());
        QSignalSpy redraws(card.state(), &AppCardState::changed);
        // No task yet: no report can match.
        report(40, u"task-1"_s);
        // A card without a task must not take an empty task id for its own, which a plain
        // comparison of "no id" with an empty string would do.
        report(40, QString());
        settle();
        QCOMPARE(redraws.size(), 0);
        // -1 means that there is no progress to show, as distinct from a download at 0.
        QCOMPARE(card.state()->progress(), -1);

        card.press();
        // The press itself changes the card; clearing the spy leaves only what the foreign reports
        // cause.
        redraws.clear();
        report(70, u"task-9"_s);
        // Not even a final status ends the download when it carries another task's id.
        report(100, u"task-9"_s, int(DownloadStatus::Complete));
        settle();
        QCOMPARE(redraws.size(), 0);
        QCOMPARE(card.label(), u"下载中"_s);
    }

    // A task that ends without reaching 100 gives the button back and says why.
    void failedOrCanceledTaskEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("failed, with a reason")
            << int(DownloadStatus::Failed) << u"服务器返回的不是安装包"_s << u"下载"_s
            << u"服务器返回的不是安装包"_s;
        // With no reason from the manager the card falls back to a general text, so a failure is
        // never silent.
        QTest::newRow("failed, no reason")
            << int(DownloadStatus::Failed) << QString() << u"下载"_s << u"下载失败"_s;
        // A cancel is not a failure: the button comes back, and there is neither a message nor a
        // retry.
        QTest::newRow("canceled elsewhere")
            << int(DownloadStatus::Canceled) << QString() << u"下载"_s << QString();
        // Paused is no end. The card takes the new progress and stays in its downloading state, so
        // it can go on from there.
        QTest::newRow("paused keeps going")
            << int(DownloadStatus::Paused) << QString() << u"下载中 60%"_s << QString();
    }
    void failedOrCanceledTaskEnds()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, label);
        QFETCH(QString, outcome);
        Card card(false);
        QVERIFY(card.host.show());
        card.press();
        report(20, u"task-1"_s);
        QTRY_COMPARE(card.label(), u"下载中 20%"_s);
        // Stored before the failing report is sent, because the event has no field for a reason
        // and the card has to get it from the manager.
        if (!reason.isEmpty())
            card.services.downloads->reasons.insert(u"task-1"_s, reason);
        // Created after the 20% report has arrived, so the count of 1 below belongs to the ending
        // report alone: one report, one redraw.
        QSignalSpy redraws(card.state(), &AppCardState::changed);
        report(60, u"task-1"_s, status);
        QTRY_COMPARE(redraws.size(), 1);
        QCOMPARE(card.label(), label);
        QCOMPARE(card.state()->outcomeText(), outcome);
        const bool failed = status == int(DownloadStatus::Failed);
        QCOMPARE(card.state()->failed(), failed);
        if (failed) {
            QCOMPARE(card.text("outcomeText"), outcome);
            // The reason comes from outside the card, so it is shown as plain text like the
            // catalogue's own texts.
            QCOMPARE(card.item("outcomeText")->property("textFormat").toInt(), int(Qt::PlainText));
            QVERIFY(shown(card.item("retryButton")));
            // "重试" starts the build's download again.
            clickItem(card.item("retryButton"));
            // The same fake counts both attempts, so 2 means that the retry really sent a new
            // request and did not just reset the label.
            QCOMPARE(card.services.downloads->requests.size(), size_t(2));
            QCOMPARE(card.label(), u"下载中"_s);
            QVERIFY(!card.state()->failed());
        }
    }

    // A second press while the build downloads starts no second copy; after the end it starts
    // afresh, and the old task no longer reaches the card.
    void pressingAgain()
    {
        Card card(false);
        QVERIFY(card.host.show());
        card.press();
        report(10, u"task-1"_s);
        QTRY_COMPARE(card.label(), u"下载中 10%"_s);
        // The build is still at 10%, so this press must be ignored: no new request, and the task
        // id stays the one that the reports are matched with.
        card.press();
        QCOMPARE(card.services.downloads->requests.size(), size_t(1));
        QCOMPARE(card.state()->taskId(), std::optional<QString>(u"task-1"_s));

        report(100, u"task-1"_s, int(DownloadStatus::Complete));
        QTRY_COMPARE(card.label(), u"下载"_s);
        // Once the task has completed the same button starts a new request, and the fake answers
        // with its next id, "task-2".
        card.press();
        QCOMPARE(card.services.downloads->requests.size(), size_t(2));
        QCOMPARE(card.state()->taskId(), std::optional<QString>(u"task-2"_s));
        QVERIFY(!card.state()->succeeded()); // a new download replaces the outcome
        report(30, u"task-1"_s);
        settle();
        // Without a percentage: the 30 belonged to "task-1", while the card now follows "task-2",
        // which has not reported yet.
        QCOMPARE(card.label(), u"下载中"_s);
        report(0, u"task-2"_s);
        QTRY_COMPARE(card.label(), u"下载中 0%"_s);
    }

    // Cards are reused as the list scrolls: the state belongs to the build, so a card handed to
    // another build shows that build's download, and its own again when it comes back.
    void theDownloadBelongsToTheBuildNotTheCard()
    {
        Card card(false);
        QVERIFY(card.host.show());
        const AppArgumentsPtr first = card.record;
        // The same product and environment, but its own download URL. The store looks a download
        // up by URL, so this is what makes it a different build.
        const AppArgumentsPtr second = Record(u"tarn"_s, u"RC"_s)
                                           .version(u"11.4.0"_s)
                                           .downloadUrl(u"http://files.example/b.apk"_s);
        card.press();
        report(42, u"task-1"_s);
        QTRY_COMPARE(card.label(), u"下载中 42%"_s);

        // Does what a list does when it reuses a card. The label is compared right after it with
        // no wait, so the switch must take effect at once.
        card.host.root()->setProperty("appInfo", QVariant::fromValue(AppRecord(second)));
        QCOMPARE(card.label(), u"下载"_s);
        QVERIFY(!shown(card.item("cancelButton")));
        report(57, u"task-1"_s); // the first build goes on while its card shows another
        settle();
        QCOMPARE(card.label(), u"下载"_s);

        card.host.root()->setProperty("appInfo", QVariant::fromValue(AppRecord(first)));
        // 57, not the 42 that the card last showed: the store kept following the task while the
        // card displayed the other build.
        QCOMPARE(card.label(), u"下载中 57%"_s);

        // A second card of the same build (another list, the search page) shows the same.
        ScreenHost other({.qml = QStringLiteral("components/AppCard.qml")});
        // Only a second host, not a second Card, which would bring its own fake services and so
        // could not show that two views share one download.
        other.root()->setProperty("appInfo", QVariant::fromValue(AppRecord(first)));
        QVERIFY(other.show());
        QCOMPARE(other.item(u"downloadLabel"_s)->property("text").toString(), u"下载中 57%"_s);
    }

    // "取消" by click, key and the accessible press action: the manager stops the task and the
    // card is back to "下载" at once.
    void cancelStopsTheTask_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << u"click"_s;
        QTest::newRow("key") << u"key"_s;
        QTest::newRow("press action") << u"press action"_s;
    }
    void cancelStopsTheTask()
    {
        QFETCH(QString, how);
        Card card(false);
        QVERIFY(card.host.show());
        card.press();
        report(30, u"task-1"_s);
        QTRY_COMPARE(card.label(), u"下载中 30%"_s);
        QQuickItem *cancel = card.item("cancelButton");
        QVERIFY(shown(cancel));
        if (how == u"click") {
            clickItem(cancel);
        } else if (how == u"key") {
            // The key event goes to the window and reaches whichever item has the focus, so the
            // button needs the focus before Return is sent.
            cancel->forceActiveFocus();
            QVERIFY(cancel->property("visualFocus").toBool() || cancel->hasActiveFocus());
            QTest::keyClick(&card.host.view(), Qt::Key_Return);
        } else {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(cancel);
            // Both pointers are checked before the action is triggered through them below.
            QVERIFY(a && a->actionInterface());
            QCOMPARE(a->role(), QAccessible::Button);
            QCOMPARE(a->text(QAccessible::Name),
                     u"取消下载 "_s + AppRecord(card.record).version() + u" RC"_s);
            a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        // One entry only: each way of pressing cancels the task once.
        QCOMPARE(card.services.downloads->canceled, QStringList{u"task-1"_s});
        // No wait and no report so far: the card returns to its idle label on the press itself,
        // without waiting for the manager to confirm.
        QCOMPARE(card.label(), u"下载"_s);
        QVERIFY(!card.state()->outcomeShown());
        report(30, u"task-1"_s, int(DownloadStatus::Canceled)); // its final report
        settle();
        QVERIFY(!card.state()->outcomeShown());
    }

    // What the finished download's buttons do: a package goes to the desktop, anything else
    // only to its folder; acting on the outcome clears it.
    void actingOnTheOutcome_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("shownInFolder");
        // "打开" shows up in `opened` and the folder button in `shownInFolder`. The two are recorded
        // apart, so each row also proves that the other action did not happen.
        QTest::newRow("open a package") << u"/d/tarn.apk"_s << u"openButton"_s << true << false;
        QTest::newRow("show a package")
            << u"/d/tarn.ipa"_s << u"showInFolderButton"_s << false << true;
        QTest::newRow("show another file")
            << u"/d/tool.jar"_s << u"showInFolderButton"_s << false << true;
    }
    void actingOnTheOutcome()
    {
        QFETCH(QString, file);
        QFETCH(QString, button);
        QFETCH(bool, opened);
        QFETCH(bool, shownInFolder);
        Card card(false);
        QVERIFY(card.host.show());
        card.press();
        card.services.downloads->files.insert(u"task-1"_s, file);
        report(100, u"task-1"_s, int(DownloadStatus::Complete));
        // The buttons belong to the finished state, so wait for it before looking for them.
        QTRY_VERIFY(card.state()->succeeded());
        // Only a package kind this program installs offers "打开".
        QCOMPARE(shown(card.item("openButton")), !file.endsWith(u".jar"_s));
        // Finishing already opened the file once. Left in the list, that entry would make the
        // folder rows look as if their button had opened it.
        card.services.downloads->opened.clear(); // the open on completion
        // The temporary byte array lives until the end of the whole statement, so the pointer
        // stays valid while item() uses it.
        clickItem(card.item(button.toLatin1().constData()));
        QCOMPARE(card.services.downloads->opened.contains(u"task-1"_s), opened);
        QCOMPARE(card.services.downloads->shownInFolder.contains(u"task-1"_s), shownInFolder);
        // The finished state is used up by either button, and the card is ready for a new
        // download.
        QVERIFY(!card.state()->outcomeShown());
        QCOMPARE(card.label(), u"下载"_s);
    }

    void onIosThePressOpensTheInstallLink_data()
    {
        QTest::addColumn<bool>("canLaunch");
        QTest::addColumn<QString>("label");
        QTest::newRow("installer takes over") << true << u"下载中"_s;
        QTest::newRow("no handler: unchanged") << false << u"下载"_s;
    }
    void onIosThePressOpensTheInstallLink()
    {
        QFETCH(bool, canLaunch);
        QFETCH(QString, label);
        Card card(false);
        // The platform is switched after the card is built and before it is pressed, so this only
        // works while the card asks for the platform late.
        card.services.setPlatform(false, true);
        // The fake launcher's answer to whether anything handles the link; it decides between the
        // two rows.
        card.services.launcher->canLaunchAnswer = canLaunch;
        QVERIFY(card.host.show());
        console::Capture console;
        card.press();
        // The build's download URL is put into the link as it is. The launcher must be asked about
        // exactly this text, and only once.
        const QString link =
            u"itms-services://?action=download-manifest&url=http://files.example/event/tarn_pcbanner.apk"_s;
        QCOMPARE(card.services.launcher->checked, QStringList{link});
        QCOMPARE(card.label(), label);
        // On this route the system fetches the package, so the download manager gets no request
        // and neither the directory nor a task id is logged.
        QVERIFY(card.services.downloads->requests.empty());
        QCOMPARE(console.lines(), QStringList());
        // A link that nothing handles leaves the label alone and is reported as one error on the
        // console.
        if (!canLaunch)
            QCOMPARE(console.errors().size(), 1);
    }

    // The download manager gave no task id: the card logs "null" and says the download did
    // not start, with "重试".
    void refusedTaskLogsNull()
    {
        Card card(false);
        // Must be set before the press, since the request is answered during the click.
        card.services.downloads->refuse = true;
        QVERIFY(card.host.show());
        console::Capture console;
        card.press();
        // Only the last line is compared, because the press may log other lines, such as the
        // directory, before the id.
        QCOMPARE(console.lines().last(), u"null"_s);
        QCOMPARE(card.state()->hasTaskId(), false);
        QCOMPARE(card.label(), u"下载"_s);
        QCOMPARE(card.text("outcomeText"), u"无法开始下载"_s);
        QVERIFY(shown(card.item("retryButton")));
    }

    void failedActionSaysSo()
    {
        Card card(false);
        // Here the request itself fails with an error, unlike the refusal above, which merely
        // yields no id. The user reads the same text in both cases, but this one also leaves an
        // error on the console.
        card.services.downloads->failWith = u"download manager unavailable"_s;
        QVERIFY(card.host.show());
        console::Capture console;
        card.press();
        QCOMPARE(card.label(), u"下载"_s);
        // With no task id, no later report can be taken for this card's own.
        QCOMPARE(card.state()->hasTaskId(), false);
        QCOMPARE(console.errors().size(), 1);
        QVERIFY(card.state()->failed());
        QCOMPARE(card.text("outcomeText"), u"无法开始下载"_s);
    }

    void logoAndTextBlockOpenTheDetailWithTheCardsOwnRecord_data()
    {
        QTest::addColumn<bool>("iconCard");
        QTest::addColumn<QString>("target");
        QTest::newRow("logo") << true << u"logo"_s;
        QTest::newRow("text block, latest list") << true << u"textBlock"_s;
        QTest::newRow("text block") << false << u"textBlock"_s;
        // The time line has no action of its own to test: a click on it has to lead to the detail
        // page as well.
        QTest::newRow("time line") << false << u"time"_s;
    }
    void logoAndTextBlockOpenTheDetailWithTheCardsOwnRecord()
    {
        QFETCH(bool, iconCard);
        QFETCH(QString, target);
        Card card(iconCard);
        QVERIFY(card.host.show());
        // The pushed record is the signal's third argument, after the route's name in the first,
        // which is why index 2 is read below.
        QSignalSpy pushes(&orvo::test::context().router(), &Router::pushRequested);
        clickItem(card.host.item(target));
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(pushes[0][0].toString(), u"/app-detail"_s);
        const AppRecord pushed = pushes[0][2].value<AppRecord>();
        QCOMPARE(pushed.record().get(), card.record.get()); // the object, not a copy
    }

    void otherAreasOpenNothing()
    {
        // The icon form, because only that one has a header row to click.
        Card card(true);
        QVERIFY(card.host.show());
        QSignalSpy pushes(&orvo::test::context().router(), &Router::pushRequested);
        clickItem(card.item("headerRow"));
        clickItem(card.item("notesArea"));
        card.press();
        // The header row, the notes and the button each do something of their own, so none of
        // these clicks may fall through to the detail page.
        QCOMPARE(pushes.size(), 0);
    }

    void everyActionableElementIsAccessible()
    {
        Card card(true);
        QVERIFY(card.host.show());
        for (const char *name : {"headerRow", "logo", "textBlock", "downloadButton"}) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(card.item(name));
            // Reports the item's name when it has no accessible interface, before the pointer is
            // used.
            QVERIFY2(a, name);
            QCOMPARE(a->role(), QAccessible::Button);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), name);
        }
        // The release notes are text to read, not a button.
        QAccessibleInterface *notes = QAccessible::queryAccessibleInterface(card.item("notesArea"));
        // The notes react to a tap but are announced as text, and their name is the text shown, so
        // a screen reader reads the notes themselves.
        QCOMPARE(notes->role(), QAccessible::StaticText);
        QCOMPARE(notes->text(QAccessible::Name), card.text("notes"));
        QAccessibleInterface *button =
            QAccessible::queryAccessibleInterface(card.item("downloadButton"));
        // The label and the build it fetches, with its product line and environment: a list
        // holds many "下载", and one version in several environments.
        QCOMPARE(button->text(QAccessible::Name), u"下载 "_s + AppRecord(card.record).version() +
                                                      u" "_s + card.state()->headerText());
        // The name compared above is built from headerText(), so the environment is checked here
        // separately; otherwise both sides could lack it and still match.
        QVERIFY(card.state()->headerText().endsWith(u" RC"_s));
    }

    // A card that goes while its build downloads leaves the download running (ASan sees any
    // use of the card after it went).
    void discardedCardActsOnNothing()
    {
        // Built by hand instead of through Card, which would tie the services to the view. Here
        // they have to outlive it, so that the download can go on.
        TestServices services;
        const AppArgumentsPtr record = makeRecord(u"tarn"_s, u"RC"_s);
        // Held by pointer so that the view can be destroyed in the middle of the test.
        auto view =
            std::make_unique<ScreenHost>(ScreenHost::Component{.qml = u"components/AppCard.qml"_s});
        view->root()->setProperty("appInfo", QVariant::fromValue(AppRecord(record)));
        QVERIFY(view->show());
        clickItem(view->item(QStringLiteral("downloadButton")));
        report(10, u"task-1"_s); // queued for the store and the card ...
        view.reset();            // ... which is gone before delivery
        settle();
        // Asks the store directly, by the build's download URL, as there is no card left to read
        // from.
        const auto entry = orvo::test::context().downloads().entry(AppRecord(record).downloadUrl());
        QCOMPARE(entry.phase, DownloadStore::Phase::Running);
        // The report was still queued when the view went, so the 10 shows that the store received
        // it without the card.
        QCOMPARE(entry.progress, 10);
    }
};

// Needs the full GUI application, since the tests open windows and send clicks and keys to them.
QTEST_MAIN(TestAppCard)
#include "tst_appcard.moc"
