#include "components/appCard.h"

#include "components/textPrefix.h"
#include "context/appContext.h"
#include "downloads/downloadStore.h"
#include "navigation/router.h"
#include "platform/services.h"
#include "util/buildFacts.h"
#include "util/lib.h"
#include "util/var.h"

#include <QCoreApplication>
#include <climits>

namespace orvo {

namespace {
DownloadStore &store()
{
    return AppContext::current().downloads();
}
} // namespace

AppCardState::AppCardState(QObject *parent) : QObject(parent)
{
    // Only the card's own build redraws it.
    connect(&store(), &DownloadStore::entryChanged, this, [this](const QString &changedUrl) {
        if (m_record.valid() && changedUrl == url())
            Q_EMIT changed();
    });
    connect(this, &AppCardState::changed, this, &AppCardState::arrowChanged);
}

void AppCardState::setRecord(const AppRecord &record)
{
    if (record == m_record)
        return;
    // A list hands a card that left the view to another build: what it showed of the first
    // build (unfolded notes) is not the new one's; the download shown is the new build's own.
    m_installLinkOpened = false;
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

void AppCardState::setIsNew(bool isNew)
{
    if (isNew == m_isNew)
        return;
    m_isNew = isNew;
    Q_EMIT changed();
}

QString AppCardState::newText()
{
    return QCoreApplication::translate("appCard", "新");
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
    return textPrefix(displayTitle(key) + QLatin1Char(' ') + displayLabel(m_record.packageName()),
                      kLineTextLimit);
}

QString AppCardState::versionText() const
{
    QString text = m_record.valid() ? versionWithBuild(*m_record.record()) : QString();
    // The search list mixes environments: two builds of 11.4.0 must not read the same.
    const QString env = m_record.env();
    if (m_searchCard && !env.isEmpty())
        text = textPrefix(text, kLineTextLimit) + QStringLiteral(" · ") + env;
    if (!m_iconCard)
        text = QCoreApplication::translate("appCard", "版本：") + text;
    return textPrefix(text, kLineTextLimit);
}

// A list can hold one version in several environments (and the "最新" list one version of
// several product lines): every accessible name ends in what tells the builds apart.
QString AppCardState::whichBuild() const
{
    return m_iconCard ? headerText()
                      : textPrefix(displayLabel(m_record.packageName()), kLineTextLimit);
}

QString AppCardState::cardName() const
{
    // A screen reader hears the badge first, as a sighted user sees it first.
    const QString badge = m_isNew ? newText() + QLatin1Char(' ') : QString();
    if (m_iconCard)
        return badge + headerText() + QLatin1Char(' ') + versionText();
    return badge + versionText() + QLatin1Char(' ') + whichBuild();
}

QString AppCardState::downloadName() const
{
    return actionName(downloadLabel());
}

QString AppCardState::timeText() const
{
    QString line = QCoreApplication::translate("appCard", "时间：") + m_record.createTime();
    if (m_record.valid())
        line += cardFactsSuffix(*m_record.record());
    return textPrefix(line, kLineTextLimit);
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

int AppCardState::progress() const
{
    const DownloadStore::Entry entry = store().entry(url());
    switch (entry.phase) {
    case DownloadStore::Phase::Running:
    case DownloadStore::Phase::Done:
        return entry.progress;
    default:
        return -1;
    }
}

bool AppCardState::downloading() const
{
    return m_installLinkOpened || store().busy(url());
}

std::optional<QString> AppCardState::taskId() const
{
    return store().taskId(url());
}

bool AppCardState::succeeded() const
{
    return store().succeeded(url());
}

bool AppCardState::failed() const
{
    return store().failed(url());
}

bool AppCardState::openable() const
{
    return store().openable(url());
}

bool AppCardState::cancellable() const
{
    return store().busy(url());
}

QString AppCardState::outcomeText() const
{
    const DownloadStore::Entry entry = store().entry(url());
    // While it runs, the button itself says how far it is.
    if (entry.phase != DownloadStore::Phase::Done && entry.phase != DownloadStore::Phase::Failed)
        return {};
    return DownloadStore::statusText(entry);
}

QString AppCardState::downloadLabel() const
{
    if (m_installLinkOpened)
        return QCoreApplication::translate("appCard", "下载中");
    const DownloadStore::Entry entry = store().entry(url());
    if (entry.phase == DownloadStore::Phase::Starting ||
        entry.phase == DownloadStore::Phase::Running)
        return DownloadStore::statusText(entry);
    return QCoreApplication::translate("appCard", "下载");
}

QString AppCardState::actionName(const QString &label) const
{
    const QString version = m_record.valid() ? versionWithBuild(*m_record.record()) : QString();
    return label + QLatin1Char(' ') + textPrefix(version, kLineTextLimit) +
           QLatin1Char(' ') + whichBuild();
}

void AppCardState::tapHeader()
{
    AppContext::current().bus().fire(TabChange{homeTabIndex(m_record.packageName()).value_or(-1)});
}

void AppCardState::toggleExpanded()
{
    m_expanded = !m_expanded;
    Q_EMIT changed();
}

void AppCardState::download()
{
    if (!m_record.valid())
        return;
    if (AppContext::current().osQuery().isIOS()) {
        DownloadSteps steps;
        steps.installLinkOpened = [this] {
            m_installLinkOpened = true;
            Q_EMIT changed();
        };
        steps.logTaskId = true;
        // The steps run only while this state exists (downloadAction guards on it).
        downloadAction(AppContext::current().services(), m_record.record(), this, std::move(steps));
        return;
    }
    // The store redraws the card through entryChanged.
    store().start(m_record.record(), /*logTaskId=*/true);
}

void AppCardState::cancelDownload()
{
    store().cancel(url());
}

void AppCardState::openFile()
{
    store().open(url());
}

void AppCardState::showInFolder()
{
    store().showInFolder(url());
}

void AppCardState::openDetail()
{
    // The handle shares the record: the detail screen gets the card's own object.
    AppContext::current().router().pushNamed(QStringLiteral("/app-detail"), m_record);
}

} // namespace orvo
