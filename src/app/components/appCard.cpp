#include "components/appCard.h"

#include "components/textPrefix.h"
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
    connect(this, &AppCardState::changed, this, &AppCardState::arrowChanged);
}

void AppCardState::setRecord(const AppRecord &record)
{
    if (record == m_record)
        return;
    // A list hands a card that left the view to another build: what it showed of the first
    // build (its task, progress, unfolded notes) is not the new one's.
    m_taskId.reset();
    m_progress = -1;
    m_downloading = false;
    m_expanded = false;
    m_notesCut = false;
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

void AppCardState::setSearchCard(bool searchCard)
{
    if (searchCard == m_searchCard)
        return;
    m_searchCard = searchCard;
    Q_EMIT changed();
}

// Every text is cut to a bounded prefix before the view lays it out: the card shows two lines
// of each anyway, and a catalogue may send megabytes.
QString AppCardState::headerText() const
{
    // Every key the catalogue produces has a long title; an unknown one is shown as it is.
    const QString key = m_record.packageType();
    return textPrefix(titleName(key).value_or(key) + QLatin1Char(' ') + m_record.packageName(),
                      kLineTextLimit);
}

QString AppCardState::versionText() const
{
    QString text = m_record.version();
    // The search list mixes environments: two builds of 11.4.0 must not read the same.
    const QString env = m_record.env();
    if (m_searchCard && !env.isEmpty())
        text = textPrefix(text, kLineTextLimit) + QStringLiteral(" · ") + env;
    if (!m_iconCard)
        text = QStringLiteral("版本：") + text;
    return textPrefix(text, kLineTextLimit);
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
    return textPrefix(QStringLiteral("时间：") + m_record.createTime(), kLineTextLimit);
}

QString AppCardState::notesText() const
{
    // Every line of the notes ends in a line feed; the last one starts no further line, so two
    // lines of notes fit the two-line fold without an ellipsis.
    QString notes = textPrefix(m_record.updateInfo(), kCardNotesLimit);
    qsizetype end = notes.size();
    while (end > 0 &&
           (notes.at(end - 1) == QLatin1Char('\n') || notes.at(end - 1) == QLatin1Char('\r')))
        --end;
    notes.truncate(end);
    return notes;
}

void AppCardState::notesLaidOut(int lineCount, bool truncated)
{
    // Folded, the view knows whether it cut; unfolded, whether the fold would.
    const bool cut = m_expanded ? lineCount > kFoldedLines : truncated;
    if (cut == m_notesCut)
        return;
    m_notesCut = cut;
    Q_EMIT arrowChanged();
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
