#include "util/var.h"

#include <QVariantMap>

namespace orvo {

const std::array<QString, 6> &homeTabs()
{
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

int Tables::tabIndex(const QString &label) const
{
    return homeTabIndex(label).value_or(-1);
}

} // namespace orvo
