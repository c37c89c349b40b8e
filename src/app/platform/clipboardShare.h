#pragma once

#include "platform/services.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvo {

class Scheduler;

// The short "link copied" notice that the desktop share shows instead of a share sheet.
// MyApp shows it as a small toast at the bottom of the window; it hides itself again. The
// app's context owns the one of a run; QML reaches it as AppContext.shareNotice.
class ShareNotice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the notice of a run is AppContext.shareNotice")
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QString text READ text CONSTANT)
    // The showing is confirmed beside the control that asked for it: no toast then.
    Q_PROPERTY(bool inPlace READ inPlace NOTIFY shownChanged)

public:
    // Hides itself on this scheduler's clock.
    explicit ShareNotice(Scheduler &scheduler, QObject *parent = nullptr)
        : QObject(parent), m_scheduler(scheduler)
    {
    }

    static constexpr int kShownMs = 2000;

    bool shown() const { return m_shown; }
    QString text() const { return noticeText(); }
    static QString noticeText()
    {
        return QCoreApplication::translate("clipboardShare", "链接已复制");
    }
    // Shows the notice (again) for kShownMs on the app's scheduler.
    void show();
    // Whether the showings from now on are confirmed beside their control (inPlace).
    void confirmInPlace(bool inPlace) { m_inPlaceNext = inPlace; }
    bool inPlace() const { return m_inPlace; }

Q_SIGNALS:
    void shownChanged();

private:
    void setShown(bool shown);
    Scheduler &m_scheduler;
    bool m_shown = false;
    bool m_inPlace = false;
    bool m_inPlaceNext = false;
    quint64 m_generation = 0; // only the latest showing hides the notice
};

// The share sheet of the Linux desktop: the text goes to the clipboard (and to the X11/Wayland
// selection where there is one), then the notice confirms it.
class ClipboardShare final : public ShareService
{
public:
    explicit ClipboardShare(ShareNotice &notice) : m_notice(notice) {}
    void share(const QString &text) override;

private:
    ShareNotice &m_notice;
};

} // namespace orvo
