#include "platform/clipboardShare.h"

#include "core/appObjects.h"
#include "core/scheduler.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

namespace orvo {

ShareNotice *ShareNotice::instance()
{
    return &AppObjects::current().shareNotice();
}

ShareNotice *ShareNotice::create(QQmlEngine *, QJSEngine *)
{
    ShareNotice *n = instance();
    QQmlEngine::setObjectOwnership(n, QQmlEngine::CppOwnership);
    return n;
}

void ShareNotice::show()
{
    const quint64 generation = ++m_generation;
    setShown(true);
    Services::scheduler().singleShot(kShownMs, this, [this, generation] {
        if (generation == m_generation)
            setShown(false);
    });
}

void ShareNotice::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged();
}

void ClipboardShare::share(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    m_notice.show();
}

} // namespace orvo
