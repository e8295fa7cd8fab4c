#include "platform/SystemLayout.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace {

QMutex &rootMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &rootOverride()
{
    static QString root;
    return root;
}

// Lexical clean-up of an absolute path: "." and empty parts go, ".." removes the part before it
// and stops at "/". QDir::cleanPath keeps a leading "/..", which would climb above the root.
QString cleanAbsolutePath(const QString &path)
{
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString normalizedRoot(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("/");
    return cleanAbsolutePath(QDir::isAbsolutePath(text) ? text : QDir::current().absoluteFilePath(text));
}

} // namespace

QString SystemLayout::root()
{
    {
        QMutexLocker locker(&rootMutex());
        if (!rootOverride().isEmpty())
            return rootOverride();
    }
    return normalizedRoot(qEnvironmentVariable(RootVariable));
}

void SystemLayout::setRoot(const QString &root)
{
    QMutexLocker locker(&rootMutex());
    rootOverride() = root.isEmpty() ? QString() : normalizedRoot(root);
}

QString SystemLayout::path(const QString &systemPath)
{
    if (!systemPath.startsWith(QLatin1Char('/')))
        return systemPath;
    const QString clean = cleanAbsolutePath(systemPath);
    const QString base = root();
    if (base == QLatin1String("/"))
        return clean;
    return clean == QLatin1String("/") ? base : base + clean;
}

QString SystemLayout::systemPath(const QString &location)
{
    const QString clean = cleanAbsolutePath(QDir::isAbsolutePath(location) ? location : QDir::current().absoluteFilePath(location));
    const QString base = root();
    if (base == QLatin1String("/"))
        return clean;
    if (clean == base)
        return QStringLiteral("/");
    if (clean.startsWith(base + QLatin1Char('/')))
        return clean.mid(base.size());
    return QString();
}
