#pragma once

#include "util/args.h"

#include <QCoreApplication>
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
    // The build came by following and has not been seen yet: the "新" badge.
    Q_PROPERTY(bool isNew READ isNew WRITE setIsNew NOTIFY changed)
    Q_PROPERTY(QString newText READ newText CONSTANT)
    // State. The download belongs to the build (DownloadStore), not to the card: a card
    // reused for another build shows that build's download.
    Q_PROPERTY(int progress READ progress NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(bool hasTaskId READ hasTaskId NOTIFY changed)
    Q_PROPERTY(QString taskId READ taskIdText NOTIFY changed)
    // How the download ended, until the user acts on it: the line under the card's main row.
    Q_PROPERTY(bool outcomeShown READ outcomeShown NOTIFY changed)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool openable READ openable NOTIFY changed)
    Q_PROPERTY(bool cancellable READ cancellable NOTIFY changed)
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
    bool isNew() const { return m_isNew; }
    void setIsNew(bool isNew);
    static QString newText();

    // The running download's percent; -1 before any report of it.
    int progress() const;
    bool downloading() const;
    bool expanded() const { return m_expanded; }
    std::optional<QString> taskId() const;
    bool hasTaskId() const { return taskId().has_value(); }
    QString taskIdText() const { return taskId().value_or(QString()); }
    bool outcomeShown() const { return succeeded() || failed() || cancellable(); }
    QString outcomeText() const;
    bool succeeded() const;
    bool failed() const;
    bool openable() const;
    bool cancellable() const;

    QString headerText() const;
    QString otherVersionsText() const { return QCoreApplication::translate("appCard", "其他版本"); }
    QString versionText() const;
    QString timeText() const;
    QString notesText() const;
    // Long enough for the fold rule, and really cut by the two-line fold.
    bool showArrow() const { return m_notesCut && notesText().size() > kFoldLength; }
    int notesLineLimit() const;
    QString downloadLabel() const;
    bool labelIsSmall() const { return downloading(); }
    QString cardName() const;
    // The label and the build's version ("下载 11.0 tarn 最新"): one name per button.
    QString downloadName() const;
    // What tells this build apart from the others of its list: the environment, and on the
    // "最新" list the product line too.
    QString whichBuild() const;
    // The name of one of the outcome line's buttons: its label and the build's version.
    Q_INVOKABLE QString actionName(const QString &label) const;

    // A tap on the header row: ask the home screen for the build's environment tab.
    Q_INVOKABLE void tapHeader();
    // The view laid the release notes out: how many lines it shows and whether it cut them.
    Q_INVOKABLE void notesLaidOut(int lineCount, bool truncated);
    // A tap on the release notes.
    Q_INVOKABLE void toggleExpanded();
    // The download button, and "重试" after a failure.
    Q_INVOKABLE void download();
    // The outcome line's buttons.
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void openFile();
    Q_INVOKABLE void showInFolder();
    // A tap on the logo or the text block: the detail screen of this very record.
    Q_INVOKABLE void openDetail();

Q_SIGNALS:
    void changed();
    void arrowChanged();

private:
    QString url() const { return m_record.downloadUrl(); }

    AppRecord m_record;
    bool m_iconCard = false;
    bool m_searchCard = false;
    bool m_isNew = false;
    bool m_notesCut = false;
    bool m_installLinkOpened = false; // iOS: the system took the install over
    bool m_expanded = false;
};

} // namespace orvo
