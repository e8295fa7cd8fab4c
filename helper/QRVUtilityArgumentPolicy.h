#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// The system utilities that the helper runs as root for the application, and the command lines it
// lets through to each. The helper runs these programs on a client's behalf, so a client's text
// must never turn into an option of a program running as root: each utility accepts exactly the
// argument forms that the application itself sends, and where the program reads options, "--"
// goes before the operands.
class QRVUtilityArgumentPolicy
{
public:
    // The utility's name (the last component of its path) to its system path; built once, on
    // first use from any thread, and never changed.
    static const QMap<QString, QString> &utilityTable();

    // The arguments to run the named utility with, when the client's arguments have one of the
    // forms the application sends for it:
    //   mount      -t nfs [-o options] specifier mount_point   -> -t nfs [-o options] -- specifier mount_point
    //   umount     path                                         -> -- path
    //   automount  any of -c, -u, -v                            -> the same
    //   launchctl  bootout system/label /path/of/description    -> the same (every operand starts
    //              with a fixed text or "/", so none reads as an option)
    // Nothing for any other name, form, empty text or element that is not a string.
    static std::optional<QStringList> commandLineForUtility(const QString &name, const QVariantList &arguments);
};
