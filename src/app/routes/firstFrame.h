#pragma once

#include <QFont>
#include <QString>
#include <vector>

namespace orvo::firstFrame {

// One font the home screen's first frame draws, and the texts it draws with it.
struct FontUse
{
    int pixelSize;
    QFont::Weight weight;
    QString texts;
};

// The fonts of the home screen's texts in view at start, at Theme.qml's sizes, with the texts
// they show (the environment tabs, the product-line bar, the header's title).
std::vector<FontUse> homeFonts();

// Prepares on the calling thread what the home screen's first frame needs: font engines with
// the glyphs of its texts, and the header's logo. Font engines and their glyph caches belong to
// the thread that made them, and the logo cache is the user-interface thread's, so this runs
// there: start-up runs it while the engine's loader thread compiles the QML, time that thread
// would otherwise spend waiting.
void prepareHome();

} // namespace orvo::firstFrame
