#pragma once

#include <QIcon>
#include <QQuickView>
#include <QRect>
#include <QSize>
#include <QString>

namespace orvo {
class StartupMilestones;
}

namespace orvo::runner {

// What the window description file of the program holds: the main window's frame and title.
struct WindowDescription
{
    QString title;
    QRect frame;
    QSize minimumSize;
    // Where the window remembers its place between runs (WindowPlace); empty: it does not.
    QString placeFile;
    // False: the frame is used as it is, even where it does not fit the screen.
    bool fitToScreen = true;

    // The description shipped in the program's resources.
    static QString builtInPath();
    // Reads a description; a missing or unreadable file, or one with no usable frame, gives
    // the reason in *error and a sane default frame, so the program still opens a window.
    static WindowDescription load(const QString &path, QString *error = nullptr);

    // The frame on a screen with this available area: the described size where it fits,
    // never larger than the area, and moved inside it.
    QRect frameWithin(const QRect &available, qreal devicePixelRatio = 1.0) const;
};

// The one main window. It takes its frame from where it was when it last closed (see
// WindowDescription::placeFile), else from the description file, fitted to its screen's
// available area, and hosts the app library's views; installing the app must not change
// that frame. It carries the program's icon. As the owner of the window it tells when the
// first list's cards were first presented (StartupMilestones::firstListShown).
class MainWindow : public QQuickView
{
    Q_OBJECT

public:
    // Reports the frame that shows the first list's cards to `milestones`.
    MainWindow(const WindowDescription &description, StartupMilestones &milestones);

    // Installs the app's views into the window, keeping the frame as loaded.
    void installApp();

    const WindowDescription &description() const { return m_description; }
    // The product mark at the sizes of the hicolor theme.
    static QIcon programIcon();

    // The frame of the window when not maximised, as it would be remembered now.
    QRect normalFrame() const { return m_normalFrame; }

protected:
    bool event(QEvent *event) override;

private:
    void reportWhenPresented(int cards);

    WindowDescription m_description;
    StartupMilestones &m_milestones;
    QRect m_normalFrame;
};

} // namespace orvo::runner
