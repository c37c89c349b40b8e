/*
 * Copies shared text to the clipboard and then raises a timed notice, whose hide timers are told
 * apart by a generation number.
 */
#include "platform/clipboardShare.h"

#include "core/scheduler.h"

#include <QClipboard>
#include <QGuiApplication>

namespace orvo {

void ShareNotice::show()
{
    const quint64 generation = ++m_generation;
    const bool inPlace = m_inPlaceNext;
    if (inPlace != m_inPlace) {
        m_inPlace = inPlace;
        if (m_shown)
            Q_EMIT shownChanged();
    }
    setShown(true);
    // Earlier timers are not cancelled: shown at 0 ms and again at 1500, the one firing at 2000
    // finds a newer generation and the notice stays until 3500.
    m_scheduler.singleShot(kShownMs, this, [this, generation] {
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
