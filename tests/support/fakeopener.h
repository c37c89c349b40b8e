#pragma once

#include "platform/desktopOpener.h"

#include <QList>
#include <QStringList>
#include <QTimer>

namespace orvo::test {

// Stands in for the desktop: knows handlers for the MIME types it is given, records what it
// would open and never starts anything.
class FakeOpener final : public DesktopOpener
{
public:
    QStringList handlers; // MIME types, "x-scheme-handler/<scheme>" for schemes
    QStringList asked;
    QList<QUrl> opened;
    QStringList shown; // files shown in their folder
    bool openStarts = true;

    void hasHandler(const QString &mimeType, Callback<bool> done) override
    {
        asked << mimeType;
        const bool known = handlers.contains(mimeType);
        QTimer::singleShot(0, [done, known] { done(Result<bool>::success(known)); });
    }
    bool open(const QUrl &url) override
    {
        opened << url;
        return openStarts;
    }
    void showInFolder(const QString &path) override { shown << path; }
};

} // namespace orvo::test
