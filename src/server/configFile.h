#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace orvo::server {

// The server's config file: one "name = value" a line, names as on the command line without
// the dashes, '#' starts a comment line. An option absent from both takes its usual default.
// Returns the arguments with the file's options put right after the program name, so that the
// command line, parsed after them, wins. The file is the --config one, else `defaultPath` when
// it exists. Names in `accepted` go on; with `strict`, any other name is an error, without it
// (a command that takes only some of the server's options) the name is skipped. A name in
// `repeatable` (an accepted one) may be on several lines, one value each, in order; given on
// the command line at all, the command line's values replace the file's.
std::optional<QStringList> withConfigFile(const QStringList &arguments, const QStringList &accepted,
                                          bool strict, const QString &defaultPath, QString *error,
                                          const QStringList &repeatable = {});

// Where a program in BINDIR finds the installed config file: relative to itself, so that a
// package unpacked under another root reads its own file.
QString defaultConfigPath();

} // namespace orvo::server
