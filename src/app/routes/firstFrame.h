#pragma once

#include <QFont>
#include <QString>
#include <QUrl>
#include <vector>

namespace orvo::firstFrame {

// One font the home screen lays out at start, and the texts it lays out with it.
struct FontUse
{
    int pixelSize;
    QFont::Weight weight;
    QString texts;
};

// The fonts of the home screen's texts at start, at Theme.qml's sizes, with their texts: those
// in view (the environment tabs, the product-line bar, the header's title) and those laid out
// while hidden (the share notice, a list's load notice).
std::vector<FontUse> homeFonts();

// The pictures the home screen's first frame shows from the pictures' cache (RoundedPicture):
// the header's logo and icons, and the product-line bar with the first line highlighted.
std::vector<QUrl> homePictures();

// Prepares on the calling thread what the home screen's first frame needs: font engines with
// the glyphs of its texts, and its pictures decoded. Font engines and their glyph caches belong
// to the thread that made them, and the pictures' cache is the user-interface thread's, so this
// runs there: start-up runs it while the engine's loader thread compiles the QML, time that
// thread would otherwise spend waiting.
void prepareHome();

} // namespace orvo::firstFrame
