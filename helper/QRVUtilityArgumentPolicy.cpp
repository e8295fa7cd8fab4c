/*
 * Turns a client's arguments for a named system utility into the command line to run it with, or
 * into nothing when they do not have an expected form. The name picks one checking function, the
 * arguments are reduced to plain strings, and that function tests their number, fixed words and
 * operands before it builds the result. The only state is two constant tables, one for system
 * paths and one for the checking functions. They hold the same four names and have to change
 * together, or a name would have a path without a form or the reverse.
 */
#include "helper/QRVUtilityArgumentPolicy.h"

#include <functional>

namespace {

using Shape = std::function<std::optional<QStringList>(const QStringList &arguments)>;

bool isOperand(const QString &text)
{
    return !text.isEmpty();
}

std::optional<QStringList> mountCommandLine(const QStringList &arguments)
{
    // -t nfs, then optionally -o with the option words, then the specifier and the mount point.
    if (arguments.size() != 4 && arguments.size() != 6)
        return std::nullopt;
    if (arguments[0] != QLatin1String("-t") || arguments[1] != QLatin1String("nfs"))
        return std::nullopt;
    QStringList commandLine{arguments[0], arguments[1]};
    // Position of the first operand: 2 in the form with four arguments, 4 when -o and its words
    // take positions 2 and 3.
    qsizetype operands = 2;
    if (arguments.size() == 6) {
        // The option words are the argument of -o, which the program takes as they stand.
        if (arguments[2] != QLatin1String("-o") || arguments[3].isEmpty())
            return std::nullopt;
        commandLine << arguments[2] << arguments[3];
        operands = 4;
    }
    if (!isOperand(arguments[operands]) || !isOperand(arguments[operands + 1]))
        return std::nullopt;
    // A specifier such as "-x" passes isOperand, which refuses only empty text, so it is the "--"
    // that keeps it from being read as an option.
    commandLine << QStringLiteral("--") << arguments[operands] << arguments[operands + 1];
    return commandLine;
}

std::optional<QStringList> umountCommandLine(const QStringList &arguments)
{
    if (arguments.size() != 1 || !isOperand(arguments[0]))
        return std::nullopt;
    return QStringList{QStringLiteral("--"), arguments[0]};
}

std::optional<QStringList> automountCommandLine(const QStringList &arguments)
{
    static const QStringList Flags{QStringLiteral("-c"), QStringLiteral("-u"), QStringLiteral("-v")};
    for (const QString &argument : arguments) {
        // Whole words are compared, so "-cv" is refused, while a repeated flag passes and an empty
        // list gives an empty command line.
        if (!Flags.contains(argument))
            return std::nullopt;
    }
    return arguments;
}

std::optional<QStringList> launchctlCommandLine(const QStringList &arguments)
{
    // launchctl reads no "--"; its operands are made safe by their fixed beginnings instead.
    const QString target = QStringLiteral("system/");
    if (arguments.size() != 3 || arguments[0] != QLatin1String("bootout"))
        return std::nullopt;
    // The bare prefix of 7 characters names no service and is refused; "system/a" passes.
    if (!arguments[1].startsWith(target) || arguments[1].size() == target.size())
        return std::nullopt;
    if (!arguments[2].startsWith(QLatin1Char('/')))
        return std::nullopt;
    return arguments;
}

const QMap<QString, Shape> &shapes()
{
    static const QMap<QString, Shape> Shapes{
        {QStringLiteral("mount"), mountCommandLine},
        {QStringLiteral("umount"), umountCommandLine},
        {QStringLiteral("automount"), automountCommandLine},
        {QStringLiteral("launchctl"), launchctlCommandLine},
    };
    return Shapes;
}

} // namespace

const QMap<QString, QString> &QRVUtilityArgumentPolicy::utilityTable()
{
    // A function-local static: initialised exactly once, also when operations start together.
    static const QMap<QString, QString> Table{
        {QStringLiteral("mount"), QStringLiteral("/sbin/mount")},
        {QStringLiteral("umount"), QStringLiteral("/sbin/umount")},
        {QStringLiteral("automount"), QStringLiteral("/usr/sbin/automount")},
        {QStringLiteral("launchctl"), QStringLiteral("/bin/launchctl")},
    };
    return Table;
}

std::optional<QStringList> QRVUtilityArgumentPolicy::commandLineForUtility(const QString &name,
                                                                           const QVariantList &arguments)
{
    const auto shape = shapes().constFind(name);
    if (shape == shapes().constEnd())
        return std::nullopt;
    QStringList texts;
    for (const QVariant &argument : arguments) {
        // Checked before the conversion, since toString would turn the number 5 into the text "5";
        // one such element refuses the whole list.
        if (argument.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(argument.toString());
    }
    return (*shape)(texts);
}
