#include "appCard.h"

#include "platform/services.h"
#include "routes/index.h"
#include "util/lib.h"
#include "util/var.h"

#include <climits>

namespace orvo {

AppCardState::AppCardState(QObject *parent) : QObject(parent)
{
    // From the card's creation on; the subscription ends with the card.
    m_downloads =
        eventBus().on<DownloadEvent>([this](const DownloadEvent &e) { onDownloadEvent(e); });
}

void AppCardState::setRecord(const AppRecord &record)
{
    if (record == m_record)
        return;
    m_record = record;
    Q_EMIT changed();
}

void AppCardState::setIconCard(bool iconCard)
{
    if (iconCard == m_iconCard)
        return;
    m_iconCard = iconCard;
    Q_EMIT changed();
}

QString AppCardState::headerText() const
{
    // Every key the catalogue produces has a long title; an unknown one is shown as it is.
    const QString key = m_record.packageType();
    return titleName(key).value_or(key) + QLatin1Char(' ') + m_record.packageName();
}

QString AppCardState::versionText() const
{
    if (m_iconCard)
        return m_record.version();
    return QStringLiteral("版本：") + m_record.version();
}

QString AppCardState::cardName() const
{
    if (m_iconCard)
        return headerText() + QLatin1Char(' ') + versionText();
    return versionText();
}

QString AppCardState::downloadName() const
{
    return downloadLabel() + QLatin1Char(' ') + m_record.version();
}

QString AppCardState::timeText() const
{
    return QStringLiteral("时间：") + m_record.createTime();
}

int AppCardState::notesLineLimit() const
{
    return m_expanded ? INT_MAX : kFoldedLines;
}

QString AppCardState::downloadLabel() const
{
    if (!m_downloading)
        return QStringLiteral("下载");
    if (m_progress <= 0)
        return QStringLiteral("下载中");
    return QString::number(m_progress) + QLatin1Char('%');
}

void AppCardState::tapHeader()
{
    eventBus().fire(TabChange{homeTabIndex(m_record.packageName()).value_or(-1)});
}

void AppCardState::toggleExpanded()
{
    m_expanded = !m_expanded;
    Q_EMIT changed();
}

void AppCardState::download()
{
    DownloadSteps steps;
    steps.installLinkOpened = [this] {
        m_downloading = true;
        Q_EMIT changed();
    };
    steps.enqueued = [this](const std::optional<QString> &taskId) {
        m_taskId = taskId;
        m_downloading = true;
        Q_EMIT changed();
    };
    steps.logTaskId = true;
    // The steps run only while this state exists (downloadAction guards on it).
    downloadAction(m_record.record(), this, std::move(steps));
}

void AppCardState::openDetail()
{
    // The handle shares the record: the detail screen gets the card's own object.
    Router::instance()->pushNamed(QStringLiteral("/app-detail"), m_record);
}

void AppCardState::onDownloadEvent(const DownloadEvent &event)
{
    if (!m_taskId || event.downloadID != *m_taskId)
        return; // not this card's task: no redraw
    m_progress = event.downloadProgress;
    if (m_progress == 100)
        m_downloading = false;
    // A task that fails or is canceled never reaches 100: without this the button would
    // read "下载中" (or the last percentage) for ever.
    if (event.status == int(DownloadStatus::Failed) ||
        event.status == int(DownloadStatus::Canceled))
        m_downloading = false;
    Q_EMIT changed();
}

} // namespace orvo
