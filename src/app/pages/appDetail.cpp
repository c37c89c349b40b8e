/*
 * Backs the build detail screen with texts, flags and actions that are worked out on request. The
 * download getters keep nothing of their own: each looks up the store's entry under the current
 * record's URL, and a store change for that URL raises the one progressChanged signal that makes
 * the view read them again. On iOS a simulated progress value takes precedence over the store. The
 * m_alive object is both the context of the screen's callbacks and its open flag, so close() must
 * come last; actions that test it do nothing afterwards.
 */
#include "pages/appDetail.h"

#include "components/textPrefix.h"
#include "context/appContext.h"
#include "core/console.h"
#include "downloads/downloadStore.h"
#include "platform/services.h"
#include "util/buildFacts.h"
#include "util/lib.h"
#include "util/var.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

namespace orvo {

namespace {
QString longTitle(const AppRecord &record)
{
    // Every key the catalogue produces has a long title; anything else shows its bare key.
    return displayTitle(record.packageType());
}

DownloadStore &store()
{
    return AppContext::current().downloads();
}
} // namespace

AppDetailState::AppDetailState(QObject *parent) : QObject(parent), m_alive(new QObject(this))
{
    // Through m_alive: a closed screen hears nothing more.
    connect(&store(), &DownloadStore::entryChanged, m_alive, [this](const QString &changedUrl) {
        // The store reports changes for all its downloads, so those of other builds are dropped
        // here. The URL is read at the time of the signal, so the filter follows a later
        // setRecord().
        if (m_record.valid() && changedUrl == url())
            Q_EMIT progressChanged();
    });
}

AppDetailState::~AppDetailState() = default;

void AppDetailState::setRecord(const AppRecord &record)
{
    if (record == m_record)
        return;
    // Stored before the signals, because their receivers read the getters again and those look up
    // url(). Both signals are needed: another record means another store entry, hence other
    // progress, label and status.
    m_record = record;
    Q_EMIT recordChanged();
    Q_EMIT progressChanged();
}

int AppDetailState::progress() const
{
    // Zero means that no simulation is running; any other value hides what the store says.
    if (m_fakeProgress != 0)
        return m_fakeProgress;
    const DownloadStore::Entry entry = store().entry(url());
    if (entry.phase == DownloadStore::Phase::Running || entry.phase == DownloadStore::Phase::Done)
        return entry.progress;
    // Starting and failed downloads count as 0, even if their entry still carries a number.
    return 0;
}

bool AppDetailState::progressShown() const
{
    if (m_fakeProgress != 0)
        return true;
    const DownloadStore::Phase phase = store().entry(url()).phase;
    return phase == DownloadStore::Phase::Starting || phase == DownloadStore::Phase::Running;
}

bool AppDetailState::progressBusy() const
{
    if (m_fakeProgress != 0)
        return false;
    const DownloadStore::Entry entry = store().entry(url());
    return entry.phase == DownloadStore::Phase::Starting ||
           (entry.phase == DownloadStore::Phase::Running && !entry.lengthKnown);
}

double AppDetailState::progressFraction() const
{
    // 37 gives 0.37, while 130 gives 1.0 and a negative value 0.0, so the bar never leaves its
    // track.
    return std::clamp(progress() / 100.0, 0.0, 1.0);
}

std::optional<QString> AppDetailState::taskId() const
{
    return store().taskId(url());
}

QString AppDetailState::statusText() const
{
    return DownloadStore::statusText(store().entry(url()));
}

bool AppDetailState::succeeded() const
{
    return store().succeeded(url());
}

bool AppDetailState::failed() const
{
    return store().failed(url());
}

bool AppDetailState::openable() const
{
    return store().openable(url());
}

bool AppDetailState::cancellable() const
{
    return store().busy(url());
}

QString AppDetailState::downloadLabel() const
{
    switch (store().entry(url()).phase) {
    case DownloadStore::Phase::Starting:
    case DownloadStore::Phase::Running:
        return QCoreApplication::translate("appDetail", "下载中");
    case DownloadStore::Phase::Done:
        return QCoreApplication::translate("appDetail", "重新下载");
    default:
        return QCoreApplication::translate("appDetail", "下载");
    }
}

QString AppDetailState::fileName() const
{
    const DownloadStore::Entry entry = store().entry(url());
    // Starting has no name to show yet, although downloadLabel() already reads "下载中" in that
    // phase.
    if (entry.phase != DownloadStore::Phase::Running)
        return {};
    return textPrefix(entry.fileName, kLineTextLimit);
}

QString AppDetailState::transferText() const
{
    return DownloadStore::transferText(store().entry(url()));
}

void AppDetailState::cancelDownload()
{
    // After close() the request is ignored, and the download itself goes on in the store.
    if (m_alive)
        store().cancel(url());
}

void AppDetailState::openFile()
{
    if (m_alive)
        store().open(url());
}

void AppDetailState::showInFolder()
{
    if (m_alive)
        store().showInFolder(url());
}

QString AppDetailState::_share(const QString &url) const
{
    if (!AppContext::current().osQuery().isIOS())
        return url;
    static const QRegularExpression plistName(QStringLiteral("[^/]+.plist"));
    QString text = url;
    // On iOS ".../static/apps/tarn/app.plist" first becomes ".../info/tarn/app.plist", then loses
    // its last segment and ends as ".../info/tarn/". The slash stays because the pattern matches
    // no slash before the name.
    text.replace(QStringLiteral("static/apps"), QStringLiteral("info"));
    text.remove(plistName);
    return text;
}

// Catalogue texts are laid out only as bounded prefixes: a megabyte version or notes text would
// freeze the window while it is laid out.
QString AppDetailState::title(const AppRecord &record) const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the title text is not
    // taken for a placeholder.
    return textPrefix(QCoreApplication::translate("appDetail", "%1%2")
                          .arg(longTitle(record), displayLabel(record.packageName())),
                      kLineTextLimit);
}

QString AppDetailState::heading(const AppRecord &record) const
{
    return textPrefix(longTitle(record) + QLatin1Char(' ') + record.groupName() + QLatin1Char(' ') +
                          displayLabel(record.packageName()),
                      kLineTextLimit);
}

QString AppDetailState::timeLine(const AppRecord &record) const
{
    return textPrefix(QCoreApplication::translate("appDetail", "时间: ") + record.createTime(),
                      kLineTextLimit);
}

QString AppDetailState::version(const AppRecord &record) const
{
    // The validity test must come first, as record() is dereferenced; an invalid record yields an
    // empty text.
    return textPrefix(record.valid() ? versionWithBuild(*record.record()) : QString(),
                      kLineTextLimit);
}

QString AppDetailState::notes(const AppRecord &record) const
{
    return textPrefix(record.updateInfo(), kDetailNotesLimit, /*mark=*/false);
}

bool AppDetailState::notesCut(const AppRecord &record) const
{
    // Has to use the same limit as notes(), or the note about cut text would disagree with what is
    // shown. Notes of exactly the limit are whole and give false.
    return record.updateInfo().size() > kDetailNotesLimit;
}

QString AppDetailState::shareText(const AppRecord &record) const
{
    // The build's stable link outlives moves of the package, and a phone that scans it gets
    // the build's install page; older servers have none.
    if (record.valid() && record.record()->buildLink)
        return *record.record()->buildLink;
    // Presence alone decides: a link that is set wins even when its text is empty. An invalid
    // record skips both links and falls through to its download URL.
    if (record.valid() && record.record()->packageLink)
        return *record.record()->packageLink;
    return _share(record.downloadUrl());
}

QVariantList AppDetailState::facts(const AppRecord &record) const
{
    QVariantList list;
    if (!record.valid())
        return list;
    const AppArguments &r = *record.record();
    // Facts appear in the order of the calls below. An empty value adds no row, which is how
    // value_or(QString()) leaves out a fact that was not sent; the description may run to four
    // times the length of the value.
    const auto add = [&list](const QString &label, const QString &value,
                             const QString &description = {}) {
        if (value.isEmpty())
            return;
        list.append(QVariantMap{
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), textPrefix(value, kLineTextLimit)},
            {QStringLiteral("description"), textPrefix(description, kLineTextLimit * 4)}});
    };
    add(QCoreApplication::translate("appDetail", "构建号"), r.buildNumber.value_or(QString()));
    add(QCoreApplication::translate("appDetail", "分支"), r.branch.value_or(QString()));
    if (r.commit)
        add(QCoreApplication::translate("appDetail", "提交"), shortCommit(*r.commit), *r.commit);
    if (r.size)
        add(QCoreApplication::translate("appDetail", "大小"), humanSize(*r.size),
            QCoreApplication::translate("appDetail", "%1 字节").arg(*r.size));
    if (r.uploadedAt)
        add(QCoreApplication::translate("appDetail", "上传时间"), localTime(*r.uploadedAt),
            *r.uploadedAt);
    add(QCoreApplication::translate("appDetail", "最低系统"), r.minOs.value_or(QString()));
    return list;
}

bool AppDetailState::hasCiLink(const AppRecord &record) const
{
    return record.valid() && record.record()->ciUrl.has_value();
}

void AppDetailState::openCiLink(const AppRecord &record)
{
    // hasCiLink() also guards the dereferences below, which need a valid record with its link set.
    if (!m_alive || !hasCiLink(record))
        return;
    const QString link = *record.record()->ciUrl;
    // The callback holds its own copy of the link and nothing of this object, so it may run after
    // the screen has closed. A launch counts as failed both on an error and on a plain false, and
    // the log line omits any user name and password in the address.
    AppContext::current().services().launcher->launch(link, [link](const Result<bool> &launched) {
        if (!launched.ok() || !launched.value())
            console::error(QStringLiteral("CI link: could not open %1")
                               .arg(QUrl(link).toDisplayString(QUrl::RemoveUserInfo)));
    });
}

void AppDetailState::download(const AppRecord &record)
{
    if (!m_alive || !record.valid())
        return;
    if (AppContext::current().osQuery().isIOS()) {
        DownloadSteps steps;
        // The simulation begins only when this step is called, not with the tap on the button. It
        // is tied to m_alive, so close() ends it.
        steps.installLinkOpened = [this] {
            iosFakeDownloading(AppContext::current().scheduler(), m_alive,
                               [this](int value) { setFakeProgress(value); });
        };
        downloadAction(AppContext::current().services(), record.record(), m_alive,
                       std::move(steps));
        // The iOS path ends here, without touching m_record or starting anything in the store.
        return;
    }
    // Must precede start(): entryChanged is filtered by url(), so with the old record still set
    // the first changes of this download would be missed.
    setRecord(record);
    store().start(record.record());
}

void AppDetailState::share(const AppRecord &record)
{
    if (!record.valid())
        return;
    AppContext::current().share().share(shareText(record));
}

void AppDetailState::close()
{
    if (!m_alive)
        return;
    // A desktop has no status bar to hand back to its light style: nothing else to restore.
    delete m_alive;
    // Cleared before the signal so that its receivers read isOpen() as false. A second close()
    // then returns early, without a double delete or another signal.
    m_alive = nullptr;
    Q_EMIT openChanged();
}

void AppDetailState::setFakeProgress(int progress)
{
    // Going back to 0 hands the progress getters over to the store again.
    m_fakeProgress = progress;
    Q_EMIT progressChanged(); // every value redraws, also a repeated one
}

} // namespace orvo
