#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

using OptText = std::optional<QString>; // absent and "" stay different

// One test build of one product line in one environment. Immutable once built and shared
// by every holder (page, list, card, route, detail screen): pass AppArgumentsPtr around,
// never copies.
struct AppArguments
{
    qint64 id = 0;
    OptText tab;
    OptText env;
    OptText packageName;
    OptText downloadUrl;
    OptText updateInfo;
    OptText createTime;
    OptText bundleIdentifier;
    OptText buildName;
    OptText packageType;
    OptText version;
    OptText groupName;

    // Facts a catalogue server may add (docs/catalogue-protocol.md, optional record fields);
    // an older server sends none of them and every view looks as it did without them.
    OptText buildNumber;
    OptText branch;
    OptText commit;
    OptText ciUrl;
    OptText sha256; // lower-case hex, checked before a downloaded package is used
    OptText minOs;
    OptText uploadedAt;
    std::optional<qint64> size;
    // Stable links: the build (a phone's browser gets its install page there), the package
    // itself and its channel's newest build.
    OptText buildLink;
    OptText packageLink;
    OptText latestLink;

    bool operator==(const AppArguments &) const = default; // every field, absent != ""
};
using AppArgumentsPtr = std::shared_ptr<const AppArguments>;

// One page of the catalogue.
struct AppList
{
    qint64 total = 0;
    qint64 page = 1;
    OptText message;
    std::vector<AppArgumentsPtr> list;
};
using AppListPtr = std::shared_ptr<const AppList>;

// Events on the bus: plain records, built by the publisher and never changed.
struct SearchQuery
{
    QString query;
};

// The search page has closed: the home lists that its texts filtered or emptied load their
// own catalogue again.
struct SearchClosed
{
};

struct DownloadEvent
{
    int downloadProgress = 0;
    QString downloadID;
    // The download manager's status code (3 complete, 4 failed, 5 canceled), so that a
    // view can leave its downloading state when a task ends without reaching 100.
    int status = 0;
};

struct TabChange
{
    int tab = 0;
};

struct BarScroll
{
    double animationVal = 1.0;
};

// Read-only view of a shared record for QML. Copying it copies the handle, never the record.
class AppRecord
{
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(bool valid READ valid CONSTANT)
    Q_PROPERTY(qint64 id READ id CONSTANT)
    Q_PROPERTY(QString tab READ tab CONSTANT)
    Q_PROPERTY(QString env READ env CONSTANT)
    Q_PROPERTY(QString packageName READ packageName CONSTANT)
    Q_PROPERTY(QString downloadUrl READ downloadUrl CONSTANT)
    Q_PROPERTY(QString updateInfo READ updateInfo CONSTANT)
    Q_PROPERTY(QString createTime READ createTime CONSTANT)
    Q_PROPERTY(QString bundleIdentifier READ bundleIdentifier CONSTANT)
    Q_PROPERTY(QString buildName READ buildName CONSTANT)
    Q_PROPERTY(QString packageType READ packageType CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
    Q_PROPERTY(QString branch READ branch CONSTANT)

public:
    AppRecord() = default;
    explicit AppRecord(AppArgumentsPtr record) : m_record(std::move(record)) {}

    const AppArgumentsPtr &record() const { return m_record; }
    bool valid() const { return m_record != nullptr; }
    // Whether two handles name the very same record object.
    Q_INVOKABLE bool sameAs(const orvo::AppRecord &other) const
    {
        return m_record == other.m_record;
    }

    qint64 id() const { return m_record ? m_record->id : 0; }
    QString tab() const { return text(&AppArguments::tab); }
    QString env() const { return text(&AppArguments::env); }
    QString packageName() const { return text(&AppArguments::packageName); }
    QString downloadUrl() const { return text(&AppArguments::downloadUrl); }
    QString updateInfo() const { return text(&AppArguments::updateInfo); }
    QString createTime() const { return text(&AppArguments::createTime); }
    QString bundleIdentifier() const { return text(&AppArguments::bundleIdentifier); }
    QString buildName() const { return text(&AppArguments::buildName); }
    QString packageType() const { return text(&AppArguments::packageType); }
    QString version() const { return text(&AppArguments::version); }
    QString groupName() const { return text(&AppArguments::groupName); }
    QString branch() const { return text(&AppArguments::branch); }

    bool operator==(const AppRecord &other) const { return m_record == other.m_record; }

private:
    QString text(OptText AppArguments::*field) const
    {
        if (!m_record)
            return {};
        const OptText &t = (*m_record).*field;
        return t ? *t : QString();
    }
    AppArgumentsPtr m_record;
};

} // namespace orvo

Q_DECLARE_METATYPE(orvo::AppRecord)
