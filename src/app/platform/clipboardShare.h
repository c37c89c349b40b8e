#pragma once

#include "platform/services.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvo {

// The short "link copied" notice that the desktop share shows instead of a share sheet.
// MyApp shows it as a small toast at the bottom of the window; it hides itself again.
class ShareNotice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    static ShareNotice *instance();
    static ShareNotice *create(QQmlEngine *, QJSEngine *);

    static constexpr int kShownMs = 2000;

    bool shown() const { return m_shown; }
    QString text() const { return noticeText(); }
    static QString noticeText() { return QStringLiteral("链接已复制"); }
    // Shows the notice (again) for kShownMs on the app's scheduler.
    void show();

Q_SIGNALS:
    void shownChanged();

private:
    // One instance, which QML gets through create(): a public default constructor would
    // make the engine build its own (Qt 6.4 prefers it to the factory).
    friend class AppObjects; // the one owner
    explicit ShareNotice(QObject *parent = nullptr) : QObject(parent) {}
    void setShown(bool shown);
    bool m_shown = false;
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
