#pragma once

#include "eventBus/home.h"
#include "util/args.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orvo {

// The state and rules of one build card (AppCard.qml): download progress of the card's own
// task, the release notes' fold, and the card's taps. A change is one step followed by one
// `changed` signal, which redraws every binding of the card.
class AppCardState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Set by the list that builds the card, and again when it reuses the card for another
    // record: the card then starts over.
    Q_PROPERTY(QVariant record READ recordVariant WRITE setRecordVariant NOTIFY changed)
    Q_PROPERTY(bool iconCard READ iconCard WRITE setIconCard NOTIFY changed)
    // The card is in the search page's list, which mixes every environment.
    Q_PROPERTY(bool searchCard READ searchCard WRITE setSearchCard NOTIFY changed)
    // State.
    Q_PROPERTY(int progress READ progress NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(bool hasTaskId READ hasTaskId NOTIFY changed)
    Q_PROPERTY(QString taskId READ taskIdText NOTIFY changed)
    // What the card shows.
    Q_PROPERTY(QString headerText READ headerText NOTIFY changed)
    Q_PROPERTY(QString otherVersionsText READ otherVersionsText CONSTANT)
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString notesText READ notesText NOTIFY changed)
    // Its own signal: it follows the notes' layout, which must not redraw the notes.
    Q_PROPERTY(bool showArrow READ showArrow NOTIFY arrowChanged)
    Q_PROPERTY(int notesLineLimit READ notesLineLimit NOTIFY changed)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
    Q_PROPERTY(bool labelIsSmall READ labelIsSmall NOTIFY changed)
    // What a screen reader says for the card and for its download button.
    Q_PROPERTY(QString cardName READ cardName NOTIFY changed)
    Q_PROPERTY(QString downloadName READ downloadName NOTIFY changed)

public:
    // Release notes longer than this many UTF-16 code units get the fold arrow.
    static constexpr int kFoldLength = 60;
    static constexpr int kFoldedLines = 2;

    explicit AppCardState(QObject *parent = nullptr);

    AppRecord record() const { return m_record; }
    void setRecord(const AppRecord &record);
    // QML hands over a record handle, or undefined before the owner has set one.
    QVariant recordVariant() const { return QVariant::fromValue(m_record); }
    void setRecordVariant(const QVariant &record) { setRecord(record.value<AppRecord>()); }
    bool iconCard() const { return m_iconCard; }
    void setIconCard(bool iconCard);
    bool searchCard() const { return m_searchCard; }
    void setSearchCard(bool searchCard);

    int progress() const { return m_progress; }
    bool downloading() const { return m_downloading; }
    bool expanded() const { return m_expanded; }
    const std::optional<QString> &taskId() const { return m_taskId; }
    bool hasTaskId() const { return m_taskId.has_value(); }
    QString taskIdText() const { return m_taskId.value_or(QString()); }

    QString headerText() const;
    QString otherVersionsText() const { return QStringLiteral("其他版本"); }
    QString versionText() const;
    QString timeText() const;
    QString notesText() const;
    // Long enough for the fold rule, and really cut by the two-line fold.
    bool showArrow() const { return m_notesCut && notesText().size() > kFoldLength; }
    int notesLineLimit() const;
    QString downloadLabel() const;
    bool labelIsSmall() const { return m_downloading && m_progress <= 0; }
    QString cardName() const;
    // The label and the build's version ("下载 11.0 tarn 最新"): one name per button.
    QString downloadName() const;

    // A tap on the header row: ask the home screen for the build's environment tab.
    Q_INVOKABLE void tapHeader();
    // The view laid the release notes out: how many lines it shows and whether it cut them.
    Q_INVOKABLE void notesLaidOut(int lineCount, bool truncated);
    // A tap on the release notes.
    Q_INVOKABLE void toggleExpanded();
    // The download button.
    Q_INVOKABLE void download();
    // A tap on the logo or the text block: the detail screen of this very record.
    Q_INVOKABLE void openDetail();

Q_SIGNALS:
    void changed();
    void arrowChanged();

private:
    void onDownloadEvent(const DownloadEvent &event);

    AppRecord m_record;
    bool m_iconCard = false;
    bool m_searchCard = false;
    bool m_notesCut = false;
    int m_progress = -1;
    bool m_downloading = false;
    bool m_expanded = false;
    std::optional<QString> m_taskId;
    Subscription m_downloads;
};

} // namespace orvo
