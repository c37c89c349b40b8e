#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orvo {

// Light or dark: fixed (--theme light, --theme dark) or the desktop's (--theme system), which
// is the freedesktop portal's org.freedesktop.appearance color-scheme: asked for without
// waiting (the window starts light and turns dark when the answer says so) and followed while
// the program runs. A desktop without the portal, or one that prefers nothing, is light.
class ColorScheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The context's colour scheme: AppContext.colorScheme")
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    enum class Mode { Light, Dark, System };
    // "light", "dark" or "system"; nothing for any other word.
    static std::optional<Mode> parseMode(const QString &word);

    // How long the portal may take to answer before the window stays light.
    static constexpr int kReadTimeoutMs = 2000;

    explicit ColorScheme(QObject *parent = nullptr);

    // Light and Dark are fixed; System asks the portal on `bus` and follows its signal.
    void setMode(Mode mode, const QDBusConnection &bus = QDBusConnection::sessionBus());
    bool dark() const { return m_dark; }

Q_SIGNALS:
    void darkChanged();
    // The portal answered a read, or failed to: the scheme is the desktop's from now on.
    void portalRead();

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &method);
    // The portal's value: 1 prefers dark, 2 prefers light, 0 (and anything else) no preference.
    void take(const QVariant &value);
    void setDark(bool dark);
    void stopFollowing();

    Mode m_mode = Mode::Light;
    bool m_dark = false;
    std::optional<QDBusConnection> m_bus;
    // A signal seen before the first read answered is newer than that answer.
    bool m_settled = false;
};

} // namespace orvo
