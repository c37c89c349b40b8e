#include "routes/firstFrame.h"

#include "components/appBar.h"
#include "components/appIcon.h"
#include "pages/homeScaffold.h"
#include "platform/clipboardShare.h"
#include "util/var.h"

#include <QImage>
#include <QPainter>
#include <QStringList>

namespace orvo::firstFrame {

std::vector<FontUse> homeFonts()
{
    const QStringList tabs(homeTabs().begin(), homeTabs().end());
    QStringList bar;
    for (const ButtonBar &item : buttonBars())
        bar << item.text;
    // The header shows the first product line's title, large while expanded and smaller in
    // the compact bar (laid out at start, though transparent).
    const QString title = buttonBars()[0].title;
    return {
        {16, QFont::Normal, tabs.join(QLatin1Char(' '))}, // Theme.fontLarge: environment tabs
        {12, QFont::Normal, bar.join(QLatin1Char(' '))},  // Theme.fontSmall: product-line bar
        {22, QFont::Normal, title},                       // Theme.fontTitle: header title
        {20, QFont::Normal, title},                       // Theme.fontHeading: compact title
        // Hidden at start, laid out all the same.
        {14, QFont::Normal, ShareNotice::noticeText()}, // Theme.fontBody: share notice
        {13, QFont::Normal, QString()},                 // Theme.fontNote: a list's load notice
    };
}

void prepareHome()
{
    // Drawing, not only measuring: the window's software renderer paints glyphs from the same
    // engines' caches, in this image format.
    QImage canvas(512, 32, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    for (const FontUse &use : homeFonts()) {
        QFont font;
        font.setPixelSize(use.pixelSize);
        font.setWeight(use.weight);
        painter.setFont(font);
        // An empty text still needs the font's metrics.
        painter.drawText(0, 24, use.texts.isEmpty() ? QStringLiteral(" ") : use.texts);
    }
    painter.end();
    // The pictures the first frame shows, decoded into the pictures' cache: the header's logo
    // and icons, and the product-line bar with the first line highlighted.
    const QString first = buttonBars()[0].tab;
    RoundedPicture::preload(appIcon::logoUrl(first));
    RoundedPicture::preload(SliverAppBarDelegate::helpIconSource());
    RoundedPicture::preload(SliverAppBarDelegate::searchIconSource());
    for (const ButtonBar &bar : buttonBars())
        RoundedPicture::preload(HomeScaffoldState::barIcon(bar.tab, bar.tab == first));
}

} // namespace orvo::firstFrame
