/*
 * Holds the fixed tables of environment labels and product lines and looks them up by exact text.
 * Lookups return the tables' own words; only the display functions translate, so keys stay the
 * same in every language. Tables passes the same data to QML and turns a missing result into a
 * plain value.
 */
#include "util/var.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace orvo {

const std::array<QString, 6> &homeTabs()
{
    // Built on the first call and kept until exit, so returned references stay valid.
    // latestLabel() relies on 最新 being first.
    static const std::array<QString, 6> tabs{
        QStringLiteral("最新"), QStringLiteral("RC"),     QStringLiteral("Feature"),
        QStringLiteral("Test"), QStringLiteral("Public"), QStringLiteral("Dev"),
    };
    return tabs;
}

const std::array<ButtonBar, 5> &buttonBars()
{
    static const std::array<ButtonBar, 5> bars{{
        {QStringLiteral("Tarn"), QStringLiteral("tarn"), 0xff0e5de6, QStringLiteral("Tarn股票")},
        {QStringLiteral("Mirel"), QStringLiteral("mirel"), 0xffff7c00, QStringLiteral("Mirel基金")},
        {QStringLiteral("Pellow"), QStringLiteral("pellow"), 0xff1254ac,
         QStringLiteral("Pellow证券")},
        {QStringLiteral("Quorra"), QStringLiteral("quorra"), 0xff0e5de6, QStringLiteral("Quorra")},
        {QStringLiteral("Vantel"), QStringLiteral("vantel"), 0xff0e5de6, QStringLiteral("Vantel")},
    }};
    return bars;
}

std::optional<int> homeTabIndex(const QString &label)
{
    const auto &tabs = homeTabs();
    // Case counts: "RC" gives 1, "rc" gives none.
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i] == label)
            return int(i);
    }
    return std::nullopt;
}

std::optional<QString> titleName(const QString &key)
{
    // Same pairs as buttonBars(): key -> long title.
    for (const ButtonBar &bar : buttonBars()) {
        if (bar.tab == key)
            return bar.title;
    }
    return std::nullopt;
}

namespace {
// The words of the tables a translation may change; lupdate reads them here.
[[maybe_unused]] constexpr const char *kShownWords[] = {
    QT_TRANSLATE_NOOP("var", "最新"),
    QT_TRANSLATE_NOOP("var", "Tarn股票"),
    QT_TRANSLATE_NOOP("var", "Mirel基金"),
    QT_TRANSLATE_NOOP("var", "Pellow证券"),
};
} // namespace

QString displayLabel(const QString &label)
{
    // The table's word is itself the lookup key, so one without a translation comes back
    // unchanged. A new word to translate also needs its row in kShownWords.
    return QCoreApplication::translate("var", label.toUtf8().constData());
}

QString displayTitle(const QString &key)
{
    const std::optional<QString> title = titleName(key);
    // An unknown key is returned as it is, untranslated.
    return title ? QCoreApplication::translate("var", title->toUtf8().constData()) : key;
}

QStringList Tables::homeTabList() const
{
    QStringList list;
    for (const QString &t : homeTabs())
        list.append(t);
    return list;
}

QVariantList Tables::buttonBarList() const
{
    QVariantList list;
    for (const ButtonBar &bar : buttonBars()) {
        list.append(QVariantMap{{QStringLiteral("text"), bar.text},
                                {QStringLiteral("tab"), bar.tab},
                                {QStringLiteral("color"), QVariant::fromValue(bar.color)},
                                {QStringLiteral("title"), bar.title}});
    }
    return list;
}

QString Tables::titleName(const QString &key) const
{
    return orvo::titleName(key).value_or(QString());
}

QString Tables::displayLabel(const QString &label) const
{
    // Without orvo:: this would find the member and call itself without end.
    return orvo::displayLabel(label);
}

int Tables::tabIndex(const QString &label) const
{
    // QML gets -1 for a text that is no label; "Dev" gives 5.
    return homeTabIndex(label).value_or(-1);
}

} // namespace orvo
