#pragma once

#include "core/result.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace orvo {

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
};

// The real desktop: QDesktopServices to open; on Linux the XDG MIME database to answer, through
// `xdg-mime query default` when installed (no shell), else by reading mimeapps.list and
// mimeinfo.cache from the XDG directories.
class SystemOpener final : public DesktopOpener
{
public:
    // xdgMime: path of the xdg-mime program; empty reads the files instead. The default looks
    // it up on PATH.
    explicit SystemOpener(QString xdgMime = defaultXdgMime());
    ~SystemOpener() override;

    void hasHandler(const QString &mimeType, Callback<bool> done) override;
    bool open(const QUrl &url) override;

    static QString defaultXdgMime();
    // The files' answer: a desktop entry is named for mimeType in [Default Applications] or
    // [Added Associations] of a mimeapps.list, or in a mimeinfo.cache, of the XDG directories.
    static bool handlerInMimeFiles(const QString &mimeType);

private:
    QString m_xdgMime;
    QObject m_context; // queued answers and running queries end with the opener
};

} // namespace orvo
