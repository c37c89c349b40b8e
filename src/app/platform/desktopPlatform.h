#pragma once

#include "platform/desktopOpener.h"
#include "platform/services.h"

#include <QObject>
#include <memory>

// The desktop's path provider and URL launcher.
namespace orvo {

class DesktopPathProvider final : public PathProvider
{
public:
    // No external storage outside Android: always absent.
    Result<std::optional<QString>> externalStorageDirectory() override;
    // Qt's documents location, created when missing. Without HOME it is the one under the
    // account's home in the password database; it is never the file system's root.
    Result<QString> applicationDocumentsDirectory() override;
};

class DesktopUrlLauncher final : public UrlLauncher
{
public:
    explicit DesktopUrlLauncher(std::shared_ptr<DesktopOpener> opener);
    ~DesktopUrlLauncher() override;
    // http, https, file and mailto always; any other scheme when the desktop has a handler.
    void canLaunch(const QString &url, Callback<bool> done) override;
    // Hands the URL alone to the desktop's default handler.
    void launch(const QString &url, Callback<bool> done) override;

private:
    std::shared_ptr<DesktopOpener> m_opener;
    std::unique_ptr<QObject> m_context;
};

} // namespace orvo
