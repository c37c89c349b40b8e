#pragma once

#include "core/result.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace orvo {

class Scheduler;

// The two questions asked of the desktop: is there a default handler for a MIME type
// (schemes are asked as "x-scheme-handler/<scheme>"), and open a URL with it. Kept behind an
// interface so that nothing else reaches the desktop and tests never start a real opener.
class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;
    // Answers on a later turn of the event loop.
    virtual void hasHandler(const QString &mimeType, Callback<bool> done) = 0;
    // True when an opener was started (not that it succeeded: the desktop does not say).
    virtual bool open(const QUrl &url) = 0;
    // Shows a file selected in the desktop's file manager; this default opens its folder.
    virtual void showInFolder(const QString &path)
    {
        open(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }
};

// The real desktop: QDesktopServices to open; on Linux the XDG MIME database to answer, through
// `xdg-mime query default` when installed (no shell), else by reading mimeapps.list and
// mimeinfo.cache from the XDG directories.
class SystemOpener final : public DesktopOpener
{
public:
    // xdgMime: path of the xdg-mime program; empty reads the files instead. The default looks
    // it up on PATH. A query's time limit runs on `scheduler`'s clock.
    explicit SystemOpener(std::shared_ptr<Scheduler> scheduler, QString xdgMime = defaultXdgMime());
    ~SystemOpener() override;

    void hasHandler(const QString &mimeType, Callback<bool> done) override;
    bool open(const QUrl &url) override;
    // The file manager's org.freedesktop.FileManager1.ShowItems, else the folder opened.
    void showInFolder(const QString &path) override;

    // Asks the file manager on `bus` to show path selected; calls fallback (on a later turn)
    // when there is none or it fails. Nothing happens once context is gone.
    static void showItems(const QDBusConnection &bus, const QString &path, QObject *context,
                          std::function<void()> fallback);

    static QString defaultXdgMime();
    // The files' answer: a desktop entry is named for mimeType in [Default Applications] or
    // [Added Associations] of a mimeapps.list, or in a mimeinfo.cache, of the XDG directories.
    static bool handlerInMimeFiles(const QString &mimeType);

private:
    std::shared_ptr<Scheduler> m_scheduler;
    QString m_xdgMime;
    QObject m_context; // queued answers and running queries end with the opener
};

} // namespace orvo
