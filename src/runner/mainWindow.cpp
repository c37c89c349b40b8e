#include "mainWindow.h"

#include "core/console.h"
#include "core/milestones.h"
#include "routes/index.h"
#include "windowPlace.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <algorithm>

namespace orvo::runner {

QString WindowDescription::builtInPath()
{
    return QStringLiteral(":/runner/mainWindow.json");
}

WindowDescription WindowDescription::load(const QString &path, QString *error)
{
    WindowDescription d;
    d.title = MyAppSettings::applicationTitle();
    // Wide enough for the list and the detail pane beside it (PaneLayout::kWideFrom) on any
    // screen that has the room; fitted to a smaller one.
    d.frame = QRect(120, 60, 1040, 780);
    d.minimumSize = QSize(320, 480);

    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return d;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("cannot read window description %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject())
        return fail(QStringLiteral("window description %1 is not a JSON object: %2")
                        .arg(path, parseError.errorString()));
    const QJsonObject o = doc.object();
    const QRect frame(o.value(QLatin1String("x")).toInt(d.frame.x()),
                      o.value(QLatin1String("y")).toInt(d.frame.y()),
                      o.value(QLatin1String("width")).toInt(0),
                      o.value(QLatin1String("height")).toInt(0));
    if (frame.width() <= 0 || frame.height() <= 0)
        return fail(QStringLiteral("window description %1 has no usable size").arg(path));
    d.frame = frame;
    d.title = o.value(QLatin1String("title")).toString(d.title);
    d.minimumSize = QSize(o.value(QLatin1String("minimumWidth")).toInt(0),
                          o.value(QLatin1String("minimumHeight")).toInt(0))
                        .boundedTo(frame.size());
    if (error)
        error->clear();
    return d;
}

QRect WindowDescription::frameWithin(const QRect &available, qreal devicePixelRatio) const
{
    return fitFrame(frame, available, devicePixelRatio);
}

QIcon MainWindow::programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/runner/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

MainWindow::MainWindow(const WindowDescription &description, StartupMilestones &milestones)
    : m_description(description), m_milestones(milestones)
{
    setTitle(m_description.title);
    // The icon's pictures are read after the first frame: nothing in that frame needs them.
    connect(
        this, &QQuickWindow::frameSwapped, this,
        [this] {
            const QIcon icon = programIcon();
            setIcon(icon);
            // The application's icon too: the download notifications carry it.
            QGuiApplication::setWindowIcon(icon);
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    const std::optional<WindowPlace> place = m_description.placeFile.isEmpty()
                                                 ? std::nullopt
                                                 : WindowPlace::load(m_description.placeFile);
    // The remembered place goes back on the screen it was on, if that is still there.
    if (place) {
        if (QScreen *was = QGuiApplication::screenAt(place->frame.center()))
            setScreen(was);
    }
    const QRect available =
        screen() && m_description.fitToScreen ? screen()->availableGeometry() : QRect();
    const qreal ratio = screen() ? screen()->devicePixelRatio() : 1.0;
    const QRect frame = place ? fitFrame(place->frame, available, ratio)
                              : m_description.frameWithin(available, ratio);
    setMinimumSize(m_description.minimumSize.boundedTo(frame.size()));
    setGeometry(frame);
    m_normalFrame = frame;
    if (place && place->maximized)
        setWindowState(Qt::WindowMaximized);
    connect(&m_milestones, &StartupMilestones::firstListLoaded, this,
            &MainWindow::reportWhenPresented);
}

void MainWindow::reportWhenPresented(int cards)
{
    StartupMilestones *milestones = &m_milestones;
    const auto emitShown = [milestones, cards] { Q_EMIT milestones->firstListShown(cards); };
    if (!isExposed()) {
        emitShown();
        return;
    }
    // The cards are laid out in the polish that precedes the next synchronisation; the frame
    // rendered from that synchronisation is the first one that shows them. frameSwapped may
    // come from the render thread: the report is queued to this one.
    connect(
        this, &QQuickWindow::afterSynchronizing, this,
        [this, emitShown] {
            connect(
                this, &QQuickWindow::frameSwapped, this, emitShown,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    update();
}

bool MainWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (windowStates() == Qt::WindowNoState && isVisible())
            m_normalFrame = geometry();
        break;
    case QEvent::Close:
        if (!m_description.placeFile.isEmpty()) {
            const WindowPlace place{m_normalFrame, windowStates().testFlag(Qt::WindowMaximized)};
            if (!place.save(m_description.placeFile))
                console::error(QStringLiteral("could not remember the window's place in ") +
                               m_description.placeFile);
        }
        break;
    default:
        break;
    }
    return QQuickView::event(event);
}

void MainWindow::installApp()
{
    // Loading the app may size the window to its root item; put the described frame back.
    const QRect frame = geometry();
    orvo::main(*this);
    setTitle(m_description.title);
    setGeometry(frame);
}

} // namespace orvo::runner
