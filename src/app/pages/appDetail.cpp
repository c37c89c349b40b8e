#include "pages/appDetail.h"

#include "components/textPrefix.h"
#include "platform/services.h"
#include "util/lib.h"
#include "util/var.h"

#include <QRegularExpression>

namespace orvo {

namespace {
QString longTitle(const AppRecord &record)
{
    // Every key the catalogue produces has a long title; anything else shows its bare key.
    return titleName(record.packageType()).value_or(record.packageType());
}
} // namespace

AppDetailState::AppDetailState(QObject *parent) : QObject(parent), m_alive(new QObject(this))
{
    m_downloads =
        eventBus().on<DownloadEvent>([this](const DownloadEvent &e) { onDownloadEvent(e); });
}

AppDetailState::~AppDetailState() = default;

double AppDetailState::progressFraction() const
{
    return std::clamp(m_progress / 100.0, 0.0, 1.0);
}

QString AppDetailState::_share(const QString &url) const
{
    if (!Services::osQuery()->isIOS())
        return url;
    static const QRegularExpression plistName(QStringLiteral("[^/]+.plist"));
    QString text = url;
    text.replace(QStringLiteral("static/apps"), QStringLiteral("info"));
    text.remove(plistName);
    return text;
}

// Catalogue texts are laid out only as bounded prefixes: a megabyte version or notes text would
// freeze the window while it is laid out.
QString AppDetailState::title(const AppRecord &record) const
{
    return textPrefix(longTitle(record) + record.packageName(), kLineTextLimit);
}

QString AppDetailState::heading(const AppRecord &record) const
{
    return textPrefix(longTitle(record) + QLatin1Char(' ') + record.groupName() + QLatin1Char(' ') +
                          record.packageName(),
                      kLineTextLimit);
}

QString AppDetailState::timeLine(const AppRecord &record) const
{
    return textPrefix(QStringLiteral("时间: ") + record.createTime(), kLineTextLimit);
}

QString AppDetailState::version(const AppRecord &record) const
{
    return textPrefix(record.version(), kLineTextLimit);
}

QString AppDetailState::notes(const AppRecord &record) const
{
    return textPrefix(record.updateInfo(), kDetailNotesLimit, /*mark=*/false);
}

bool AppDetailState::notesCut(const AppRecord &record) const
{
    return record.updateInfo().size() > kDetailNotesLimit;
}

QString AppDetailState::shareText(const AppRecord &record) const
{
    return _share(record.downloadUrl());
}

void AppDetailState::download(const AppRecord &record)
{
    if (!m_alive)
        return;
    DownloadSteps steps;
    steps.installLinkOpened = [this] {
        iosFakeDownloading(m_alive, [this](int value) { setProgress(value); });
    };
    // The id is stored without a rebuild: the bar shows from the task's first report on.
    steps.enqueued = [this](const std::optional<QString> &taskId) {
        if (taskId == m_taskId)
            return;
        m_taskId = taskId;
        Q_EMIT taskIdChanged();
    };
    downloadAction(record.record(), m_alive, std::move(steps));
}

void AppDetailState::share(const AppRecord &record)
{
    if (!record.valid())
        return;
    Services::shareService()->share(shareText(record));
}

void AppDetailState::close()
{
    if (!m_alive)
        return;
    // A desktop has no status bar to hand back to its light style: nothing else to restore.
    m_downloads.cancel();
    delete m_alive;
    m_alive = nullptr;
    Q_EMIT openChanged();
}

void AppDetailState::setProgress(int progress)
{
    m_progress = progress;
    Q_EMIT progressChanged(); // every value redraws, also a repeated one
}

void AppDetailState::onDownloadEvent(const DownloadEvent &event)
{
    if (!m_taskId || event.downloadID != *m_taskId)
        return;
    // A task that failed or was canceled never reports 100: drop the bar instead of leaving it
    // half filled for as long as the screen is open.
    m_busy = event.status == int(DownloadStatus::Running) && event.downloadProgress == 0 &&
             Services::downloadManager()->lengthUnknown(*m_taskId);
    if (event.status == int(DownloadStatus::Failed) ||
        event.status == int(DownloadStatus::Canceled)) {
        setProgress(0);
        return;
    }
    setProgress(event.downloadProgress);
}

} // namespace orvo
