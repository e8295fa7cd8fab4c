#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

// Counts the settings of the root, from 1 on, so that a thread sees when the root it keeps was
// replaced.
std::atomic<quint64> &rootSetting()
{
    static std::atomic<quint64> setting{1};
    return setting;
}

// The environment's root as last read, and what it resolved to.
struct EnvironmentRoot
{
    QString text;
    QString resolved;
};

EnvironmentRoot &environmentRoot()
{
    static EnvironmentRoot root;
    return root;
}

// Lexical clean-up of an absolute path: "." and empty parts go, ".." removes the part before it
// and stops at "/". QDir::cleanPath keeps a leading "/..", which would climb above the root.

QString cleanAbsolutePath(const QString &path)
{
    if (SystemLayout::isCleanAbsolutePath(path))
        return path;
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

// The root as the kernel names it, with its links resolved: the locations that come from the
// kernel (mount points, paths with their links resolved) name it so, and under a root reached
// through a link none of them would lie inside the system, so that no folder of it would have a
// file system. Empty when the root cannot be resolved (it does not exist yet).
QString resolvedRoot(const QString &normalized)
{
    if (normalized == QLatin1String("/"))
        return normalized;
    char *resolved = ::realpath(QFile::encodeName(normalized).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString root = QFile::decodeName(resolved);
    std::free(resolved);
    return root;
}

// The resolved root, or the root as written while it cannot be resolved.
QString rootFor(const QString &text)
{
    const QString normalized = normalizedRoot(text);
    const QString resolved = resolvedRoot(normalized);
    return resolved.isEmpty() ? normalized : resolved;
}

} // namespace

bool SystemLayout::isCleanAbsolutePath(QStringView path)
{
    const qsizetype size = path.size();
    if (size == 0 || path.front() != u'/')
        return false;
    if (size == 1)
        return true;
    const char16_t *text = reinterpret_cast<const char16_t *>(path.constData());
    if (text[size - 1] == u'/')
        return false;
    // Each part begins after a "/": it must not be empty, "." or "..".
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] != u'/')
            continue;
        const char16_t next = i + 1 < size ? text[i + 1] : u'/';
        if (next == u'/')
            return false;
        if (next != u'.')
            continue;
        const char16_t second = i + 2 < size ? text[i + 2] : u'/';
        if (second == u'/' || (second == u'.' && (i + 3 >= size || text[i + 3] == u'/')))
            return false;
    }
    return true;
}

namespace {

// The set root a thread read last, with the setting it belongs to (0: none known).
struct KnownRoot
{
    quint64 setting = 0;
    QString root;
};

KnownRoot &knownRoot()
{
    thread_local KnownRoot known;
    return known;
}

} // namespace

QString SystemLayout::root()
{
    // A root that was set is answered without a look at the environment: many checks of a long
    // exports file ask for it. Each thread keeps the set root it last read until the root is set
    // again, so that most answers need no lock.
    KnownRoot &set = knownRoot();
    const quint64 setting = rootSetting().load(std::memory_order_acquire);
    if (setting == set.setting)
        return set.root;
    {
        QMutexLocker locker(&rootMutex());
        if (!rootOverride().isEmpty()) {
            set.root = rootOverride();
            set.setting = setting;
            return set.root;
        }
    }
    const QString text = qEnvironmentVariable(RootVariable);
    QMutexLocker locker(&rootMutex());
    if (!rootOverride().isEmpty())
        return rootOverride();
    // Every file access asks for the root, so it is resolved again only when the environment
    // names another one, or until it could be resolved.
    EnvironmentRoot &known = environmentRoot();
    if (known.resolved.isEmpty() || text != known.text) {
        const QString normalized = normalizedRoot(text);
        const QString resolved = resolvedRoot(normalized);
        if (resolved.isEmpty())
            return normalized;
        known = {text, resolved};
    }
    return known.resolved;
}

bool SystemLayout::isRoot(const QString &candidate)
{
    const KnownRoot &known = knownRoot();
    if (known.setting != rootSetting().load(std::memory_order_acquire))
        return root() == candidate;
    // Most often the candidate is a copy of the root this thread was given: the same text.
    return (candidate.constData() == known.root.constData() && candidate.size() == known.root.size())
        || candidate == known.root;
}

bool SystemLayout::isRootKeeping(QString &kept)
{
    const KnownRoot &known = knownRoot();
    const bool isKnown = known.setting == rootSetting().load(std::memory_order_acquire);
    if (isKnown && kept.constData() == known.root.constData() && kept.size() == known.root.size())
        return true;
    const QString current = isKnown ? known.root : root();
    if (current != kept)
        return false;
    kept = current;
    return true;
}

void SystemLayout::setRoot(const QString &root)
{
    QMutexLocker locker(&rootMutex());
    rootOverride() = root.isEmpty() ? QString() : rootFor(root);
    // The roots that threads keep are of an earlier setting now; 0 is never a setting.
    rootSetting().fetch_add(1, std::memory_order_acq_rel);
}

QString SystemLayout::path(const QString &systemPath)
{
    if (!systemPath.startsWith(QLatin1Char('/')))
        return systemPath;
    return pathUnder(root(), cleanAbsolutePath(systemPath));
}

QString SystemLayout::pathUnder(const QString &base, const QString &clean)
{
    if (base == QLatin1String("/"))
        return clean;
    if (clean == QLatin1String("/"))
        return base;
    // Made at its size in one step: every file access asks for a location.
    QString location(base.size() + clean.size(), Qt::Uninitialized);
    std::copy(base.cbegin(), base.cend(), location.begin());
    std::copy(clean.cbegin(), clean.cend(), location.begin() + base.size());
    return location;
}

QString SystemLayout::systemPath(const QString &location)
{
    // Most locations begin with "/", which answers whether they are absolute without a file
    // information object.
    const bool isAbsolute = location.startsWith(u'/') || QDir::isAbsolutePath(location);
    const QString clean = cleanAbsolutePath(isAbsolute ? location : QDir::current().absoluteFilePath(location));
    const QString base = root();
    if (base == QLatin1String("/"))
        return clean;
    if (clean == base)
        return QStringLiteral("/");
    if (clean.size() > base.size() && clean.startsWith(base) && clean.at(base.size()) == QLatin1Char('/'))
        return clean.mid(base.size());
    return QString();
}

bool SystemLayout::isSystemPathOfLocation(const QString &path, const QString &location)
{
    if (!isCleanAbsolutePath(location))
        return systemPath(location) == path;
    const QString base = root();
    if (base == QLatin1String("/"))
        return location == path;
    if (location == base)
        return path == QLatin1String("/");
    if (location.size() > base.size() && location.startsWith(base) && location.at(base.size()) == QLatin1Char('/'))
        return QStringView(location).sliced(base.size()) == path;
    // Outside the root the system path is empty.
    return path.isEmpty();
}
