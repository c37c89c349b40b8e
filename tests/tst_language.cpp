// The program in Chinese (its texts as written) and in English (i18n/orvo_en.ts): which one a
// user's languages choose, that the English translation leaves no message unfinished, and the
// whole window in both, read as a user and a screen reader read it.

#include "components/appBar.h"
#include "pages/homeList.h"
#include "platform/clipboardShare.h"
#include "routes/index.h"
#include "routes/language.h"
#include "support/appwindow.h"

#include <QAccessible>
#include <QFile>
#include <QMetaProperty>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>
#include <algorithm>

using namespace Qt::StringLiterals;
using orvo::language::Language;

namespace {

const QRegularExpression &chinese()
{
    // CJK ideographs and the full-width punctuation that goes with them.
    static const QRegularExpression re(
        u"[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"_s);
    return re;
}

// Every text an item shows or tells a screen reader, with where it was found.
void collect(QQuickItem *item, QList<std::pair<QString, QString>> &texts)
{
    const QString where = QString::fromLatin1(item->metaObject()->className()) + u' ' +
                          item->objectName();
    for (const char *name : {"text", "placeholderText", "title"}) {
        const QVariant v = item->property(name);
        if (v.metaType() == QMetaType::fromType<QString>())
            texts.append({where + u'.' + QLatin1String(name), v.toString()});
    }
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item)) {
        texts.append({where + u" accessible name"_s, iface->text(QAccessible::Name)});
        texts.append({where + u" accessible description"_s, iface->text(QAccessible::Description)});
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, texts);
}

// The texts of a record: catalogue data, shown as the server sent it.
QStringList recordTexts(const orvo::AppRecord &record)
{
    QStringList out;
    const QMetaObject &meta = orvo::AppRecord::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QVariant v = meta.property(i).readOnGadget(&record);
        if (v.metaType() == QMetaType::fromType<QString>() && !v.toString().isEmpty())
            out.append(v.toString());
    }
    return out;
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QVERIFY(orvo::language::use(Language::Chinese)); }

    void chosenFromTheUsersLanguages_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<Language>("chosen");
        QTest::newRow("zh_CN") << QStringList{u"zh-CN"_s} << Language::Chinese;
        QTest::newRow("zh_TW") << QStringList{u"zh-Hant-TW"_s} << Language::Chinese;
        QTest::newRow("en_US") << QStringList{u"en-US"_s, u"en"_s} << Language::English;
        QTest::newRow("en_GB") << QStringList{u"en-GB"_s} << Language::English;
        QTest::newRow("de, then en") << QStringList{u"de-DE"_s, u"en"_s} << Language::English;
        QTest::newRow("zh before en") << QStringList{u"zh-CN"_s, u"en-US"_s} << Language::Chinese;
        QTest::newRow("en before zh") << QStringList{u"en-US"_s, u"zh-CN"_s} << Language::English;
        QTest::newRow("neither: the default") << QStringList{u"de-DE"_s, u"fr"_s}
                                              << Language::Chinese;
        QTest::newRow("C locale") << QStringList{u"C"_s} << Language::Chinese;
        QTest::newRow("nothing") << QStringList{} << Language::Chinese;
    }
    void chosenFromTheUsersLanguages()
    {
        QFETCH(QStringList, languages);
        QFETCH(Language, chosen);
        QCOMPARE(orvo::language::choose(languages), chosen);
    }

    // Every message of the .ts has a finished English text that is no Chinese and keeps the
    // source's placeholders; a text lupdate added later and nobody translated fails here.
    void everyMessageIsTranslated()
    {
        QFile file(QStringLiteral(ORVO_TRANSLATION_TS));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString context, source;
        int messages = 0;
        QStringList problems;
        static const QRegularExpression placeholder(u"%\\d"_s);
        const auto placeholders = [](const QString &text) {
            QStringList found;
            for (auto it = placeholder.globalMatch(text); it.hasNext();)
                found << it.next().captured();
            found.sort();
            return found;
        };
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"name") {
                context = xml.readElementText();
            } else if (xml.name() == u"source") {
                source = xml.readElementText();
            } else if (xml.name() == u"translation") {
                ++messages;
                const QString type = xml.attributes().value(u"type"_s).toString();
                const QString text = xml.readElementText();
                const QString at = context + u": "_s + source;
                if (!type.isEmpty())
                    problems << at + u" ("_s + type + u')';
                else if (text.isEmpty())
                    problems << at + u" (empty)"_s;
                else if (text.contains(chinese()))
                    problems << at + u" (Chinese in the English text)"_s;
                else if (placeholders(text) != placeholders(source))
                    problems << at + u" (placeholders differ)"_s;
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(messages > 0);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // The wide window with a build open beside the list and the help dialog over it: in
    // English nothing Chinese is left but the catalogue's own data; in Chinese the texts are
    // the program's as written.
    void theWindowSpeaksTheLanguage_data()
    {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Chinese") << Language::Chinese
                                 << QStringList{u"最新"_s, u"下载"_s, u"Tarn股票"_s,
                                                u"版本说明"_s, u"说明"_s, u"其他版本"_s, u"二维码"_s};
        QTest::newRow("English") << Language::English
                                 << QStringList{u"Latest"_s, u"Download"_s, u"Tarn Stocks"_s,
                                                u"Release notes"_s, u"Help"_s,
                                                u"Other versions"_s, u"QR code"_s};
    }
    void theWindowSpeaksTheLanguage()
    {
        QFETCH(Language, language);
        QFETCH(QStringList, expected);
        QVERIFY(orvo::language::use(language));

        orvo::test::AppWindow w(QSize(1280, 800));
        QVERIFY(w.cardsShown());
        QStringList data;
        for (int i = 0; i < w.list()->count(); ++i)
            data << recordTexts(w.list()->recordAt(i));
        // A record's environment word is the table's; shown as a label it must be translated.
        data.removeAll(u"最新"_s);
        orvo::test::context().router().pushNamed(u"/app-detail"_s, w.list()->recordAt(0));
        QQuickItem *pane = nullptr;
        QTRY_VERIFY((pane = orvo::test::findItem(w.view.contentItem(), u"detailPane"_s)) &&
                    pane->property("item").value<QQuickItem *>());
        w.bar()->openHelp();
        QTRY_VERIFY(orvo::test::findItem(w.view.contentItem(), u"helpBarrier"_s));

        QList<std::pair<QString, QString>> texts;
        collect(w.view.contentItem(), texts);
        // Texts the program makes in C++ for the desktop and the window.
        texts.append({u"window title"_s, orvo::MyAppSettings::applicationTitle()});
        texts.append({u"help text"_s, orvo::SliverAppBarDelegate::helpText()});
        texts.append({u"share notice"_s, orvo::ShareNotice::noticeText()});
        texts.append({u"branch chip"_s, orvo::HomeListState::allBranchesLabel()});

        QSet<QString> shown;
        for (const auto &[where, text] : texts)
            shown.insert(text);
        for (const QString &text : std::as_const(expected))
            QVERIFY2(shown.contains(text), qPrintable(text));

        if (language != Language::English)
            return;
        // The longest first: a record's text may hold a shorter one.
        std::sort(data.begin(), data.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        QStringList left;
        for (const auto &[where, text] : texts) {
            QString rest = text;
            for (const QString &d : std::as_const(data))
                rest.replace(d, QString());
            if (rest.contains(chinese()))
                left << where + u": "_s + text;
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
