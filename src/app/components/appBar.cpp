/*
 * Turns the scroll offset and the product and environment inputs into the header's geometry,
 * opacities, texts and image URLs. Each setter drops an unchanged value, stores a new one, emits
 * inputChanged and calls layout(), which does nothing until componentComplete() has run. layout()
 * then derives height and expansion, publishes the expansion on the app's event bus and emits
 * layoutChanged. The logo position and compact bar opacity are computed on demand from the stored
 * expansion. The help state is separate and takes no part in layout.
 */
#include "components/appBar.h"

#include "context/appContext.h"
#include "eventBus/home.h"
#include "navigation/searchOpener.h"
#include "util/bezier.h"
#include "util/var.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

QUrl image(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/assets/images/") + name);
}

} // namespace

SliverAppBarDelegate::SliverAppBarDelegate(QObject *parent) : QObject(parent) {}

void SliverAppBarDelegate::setProductKey(const QString &key)
{
    if (key == m_productKey)
        return;
    m_productKey = key;
    // The tile record must be rebuilt before inputChanged, because that signal makes bindings read
    // tileRecord again.
    updateTile();
    Q_EMIT inputChanged();
    layout();
}

void SliverAppBarDelegate::setProductTitle(const QString &title)
{
    if (title == m_productTitle)
        return;
    m_productTitle = title;
    Q_EMIT inputChanged();
    layout();
}

void SliverAppBarDelegate::setEnvironment(const QString &environment)
{
    if (environment == m_environment)
        return;
    m_environment = environment;
    updateTile();
    Q_EMIT inputChanged();
    layout();
}

void SliverAppBarDelegate::setShrinkOffset(double offset)
{
    // NaN compares unequal even to itself, so it would get past the check below every time and
    // then spread into height and expansion.
    if (std::isnan(offset))
        offset = 0.0;
    if (offset == m_shrinkOffset)
        return;
    m_shrinkOffset = offset;
    Q_EMIT inputChanged();
    layout();
}

void SliverAppBarDelegate::componentComplete()
{
    m_complete = true;
    layout();
}

void SliverAppBarDelegate::layout()
{
    if (!m_complete)
        return; // QML sets the inputs one by one; lay out once they are all there
    // An overscroll at the top (negative offset) must not grow the header past its maximum.
    m_height = std::clamp(kMaxExtent - m_shrinkOffset, kMinExtent, kMaxExtent);
    // Height and expansion bottom out together at offset 40, as 150 - 110 = 40; an offset of 20
    // gives height 130 and expansion 0.5. During this call expansion() still returns the previous
    // value.
    m_expansion = scrollAnimationValue(m_shrinkOffset);
    Q_EMIT layoutChanged();
}

double SliverAppBarDelegate::scrollAnimationValue(double shrinkOffset)
{
    // Offsets below 0 give 1 and offsets above 40 give 0. A direct call from QML publishes the
    // event too, but leaves the stored expansion alone.
    const double v = std::clamp((40.0 - shrinkOffset) / 40.0, 0.0, 1.0);
    AppContext::current().bus().fire(BarScroll{v});
    return v;
}

double SliverAppBarDelegate::bigLogoTop() const
{
    return 50.0 * curves::ease().transform(m_expansion) - 10.0;
}

double SliverAppBarDelegate::compactBarOpacity() const
{
    // The input is inverted, so the compact bar fades in as the header collapses, mostly near the
    // end.
    return curves::easeInQuint().transform(1.0 - m_expansion);
}

QUrl SliverAppBarDelegate::backgroundSource() const
{
    return image(QStringLiteral("img_") + m_productKey + QStringLiteral("_bg.png"));
}

QUrl SliverAppBarDelegate::bigLogoSource() const
{
    return image(QStringLiteral("img_") + m_productKey + QStringLiteral("_logo.png"));
}

QUrl SliverAppBarDelegate::helpIconSource()
{
    return image(QStringLiteral("icon_question.png"));
}

QUrl SliverAppBarDelegate::searchIconSource()
{
    return image(QStringLiteral("icon_search.png"));
}

QString SliverAppBarDelegate::titleText() const
{
    if (m_environment == latestLabel())
        return m_productTitle;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the title stays as
    // text.
    return QCoreApplication::translate("appBar", "%1%2")
        .arg(m_productTitle, displayLabel(m_environment));
}

void SliverAppBarDelegate::updateTile()
{
    // A new record each time leaves handles given out earlier with their old contents.
    auto record = std::make_shared<AppArguments>();
    record->id = 0;
    record->tab = m_productKey;
    record->env = m_environment;
    record->packageName = m_environment;
    record->bundleIdentifier = m_productKey;
    m_tileRecord = AppRecord(std::move(record));
}

QString SliverAppBarDelegate::helpHeading()
{
    return QCoreApplication::translate("appBar", "说明");
}

QString SliverAppBarDelegate::helpText()
{
    const QStringList paragraphs{
        QCoreApplication::translate("appBar",
                                    "最新：每种环境下的最近一次构建的包，用于快速找到最新的构建。"),
        QCoreApplication::translate("appBar", "RC：在集成测试阶段，进行问题修复及验证的包。"),
        QCoreApplication::translate("appBar", "Feature：在功能开发阶段，用于某一个功能验证的包。"),
        QCoreApplication::translate(
            "appBar", "Test：在回归测试阶段，进行全量回归的包，基于 RC 通过打 tag 指定轮次。"),
        QCoreApplication::translate("appBar", "Public：在公测阶段，用于对外向用户发送的公测包。"),
        QCoreApplication::translate("appBar",
                                    "Dev：iOS 特有的包，采用 Adhoc 证书打包，常用于推送。"),
    };
    return paragraphs.join(QStringLiteral("\n\n"));
}

void SliverAppBarDelegate::openSearch()
{
    // The product key goes in as env; the selected environment is not passed on.
    const QString env = m_productKey;
    const QString tab = QString(QLatin1String("")); // present and empty
    // The request travels like a route: Search signals, MyApp pushes the page. The header
    // neither waits for the page nor reads a result from it.
    AppContext::current().search().open(env, tab, {});
}

void SliverAppBarDelegate::openHelp()
{
    if (m_helpOpen)
        return;
    // Needed first, so that the view has made the dialog when it hears that the help is open.
    if (!m_helpNeeded) {
        // Never reset, so helpNeededChanged fires at most once per object.
        m_helpNeeded = true;
        Q_EMIT helpNeededChanged();
    }
    m_helpOpen = true;
    Q_EMIT helpOpenChanged();
}

void SliverAppBarDelegate::helpClosed()
{
    if (!m_helpOpen)
        return;
    m_helpOpen = false;
    Q_EMIT helpOpenChanged();
}

} // namespace orvo
