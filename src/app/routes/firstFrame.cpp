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
    QStringList tabs;
    for (const QString &label : homeTabs())
        tabs << displayLabel(label);
    QStringList bar;
    for (const ButtonBar &item : buttonBars())
        bar << item.text;
    // The header shows the first product line's title, large while expanded and smaller in
    // the compact bar (laid out at start, though transparent).
    const QString title = displayTitle(buttonBars()[0].tab);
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

std::vector<QUrl> homePictures()
{
    const QString first = buttonBars()[0].tab;
    std::vector<QUrl> pictures{appIcon::logoUrl(first), SliverAppBarDelegate::helpIconSource(),
                               SliverAppBarDelegate::searchIconSource()};
    for (const ButtonBar &bar : buttonBars())
        pictures.push_back(HomeScaffoldState::barIcon(bar.tab, bar.tab == first));
    return pictures;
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
    for (const QUrl &picture : homePictures())
        RoundedPicture::preload(picture);
}

} // namespace orvo::firstFrame
