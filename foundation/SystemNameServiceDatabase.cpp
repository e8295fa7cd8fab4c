#include "foundation/SystemNameServiceDatabase.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <utility>
#include <vector>

namespace {

// getpwent, getgrent, the netgroup cursor and the networks database keep one cursor for the whole
// process, so walks of them must not interleave.
QMutex &cursorMutex()
{
    static QMutex mutex;
    return mutex;
}

// The databases take C strings: a name with an embedded NUL would be looked up as its prefix
// ("root\0x" as "root"), so such names are refused rather than truncated.
std::optional<QByteArray> encodedName(const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)))
        return std::nullopt;
    return name.toUtf8();
}

std::optional<QString> optionalText(const char *text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

NameServiceDatabase::UserEntry userEntry(const passwd &entry)
{
    NameServiceDatabase::UserEntry user;
    user.name = QString::fromUtf8(entry.pw_name);
    user.uid = entry.pw_uid;
    user.gid = entry.pw_gid;
    user.fullName = optionalText(entry.pw_gecos);
    user.homeDirectory = optionalText(entry.pw_dir);
    user.shell = optionalText(entry.pw_shell);
    return user;
}

NameServiceDatabase::GroupEntry groupEntry(const group &entry)
{
    NameServiceDatabase::GroupEntry result;
    result.name = QString::fromUtf8(entry.gr_name);
    result.gid = entry.gr_gid;
    for (char **member = entry.gr_mem; member && *member; ++member)
        result.memberNames.append(QString::fromUtf8(*member));
    return result;
}

// Runs one reentrant lookup, growing the string buffer while the entry does not fit: large
// directory groups can need far more than the usual kilobyte. The entry's strings live in the
// buffer, so they are converted before it goes.
template<typename Entry, typename Lookup, typename Convert>
auto reentrantLookup(Lookup lookup, Convert convert) -> std::optional<decltype(convert(std::declval<const Entry &>()))>
{
    constexpr size_t maximumBufferSize = 16 * 1024 * 1024;
    std::vector<char> buffer(4096);
    for (;;) {
        Entry entry{};
        Entry *result = nullptr;
        const int status = lookup(&entry, buffer.data(), buffer.size(), &result);
        if (status == ERANGE && buffer.size() < maximumBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || !result)
            return std::nullopt;
        return convert(*result);
    }
}

} // namespace

std::optional<NameServiceDatabase::UserEntry> SystemNameServiceDatabase::userWithID(uint32_t uid) const
{
    return reentrantLookup<passwd>(
        [&](passwd *entry, char *buffer, size_t size, passwd **result) {
            return getpwuid_r(uid, entry, buffer, size, result);
        },
        userEntry);
}

std::optional<NameServiceDatabase::UserEntry> SystemNameServiceDatabase::userWithName(const QString &name) const
{
    const std::optional<QByteArray> encoded = encodedName(name);
    if (!encoded)
        return std::nullopt;
    return reentrantLookup<passwd>(
        [&](passwd *entry, char *buffer, size_t size, passwd **result) {
            return getpwnam_r(encoded->constData(), entry, buffer, size, result);
        },
        userEntry);
}

std::optional<NameServiceDatabase::GroupEntry> SystemNameServiceDatabase::groupWithID(uint32_t gid) const
{
    return reentrantLookup<group>(
        [&](group *entry, char *buffer, size_t size, group **result) {
            return getgrgid_r(gid, entry, buffer, size, result);
        },
        groupEntry);
}

std::optional<NameServiceDatabase::GroupEntry> SystemNameServiceDatabase::groupWithName(const QString &name) const
{
    const std::optional<QByteArray> encoded = encodedName(name);
    if (!encoded)
        return std::nullopt;
    return reentrantLookup<group>(
        [&](group *entry, char *buffer, size_t size, group **result) {
            return getgrnam_r(encoded->constData(), entry, buffer, size, result);
        },
        groupEntry);
}

QList<NameServiceDatabase::UserEntry> SystemNameServiceDatabase::allUsers() const
{
    QMutexLocker locker(&cursorMutex());
    QList<UserEntry> users;
    setpwent();
    while (const passwd *entry = getpwent())
        users.append(userEntry(*entry));
    endpwent();
    return users;
}

QList<NameServiceDatabase::GroupEntry> SystemNameServiceDatabase::allGroups() const
{
    QMutexLocker locker(&cursorMutex());
    QList<GroupEntry> groups;
    setgrent();
    while (const group *entry = getgrent())
        groups.append(groupEntry(*entry));
    endgrent();
    return groups;
}

std::optional<QList<uint32_t>> SystemNameServiceDatabase::groupIDsOfUser(const QString &name, uint32_t primaryGID) const
{
    const std::optional<QByteArray> encoded = encodedName(name);
    if (!encoded)
        return std::nullopt;
    // The list's length is known only after a call that was too small; the database may also
    // grow between calls, so the count it reports is doubled and the number of tries bounded.
    int count = 16;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    for (int attempt = 0; attempt < 10; ++attempt) {
        int reported = count;
        if (getgrouplist(encoded->constData(), primaryGID, groups.data(), &reported) >= 0) {
            QList<uint32_t> result;
            result.reserve(reported);
            for (int i = 0; i < reported; ++i)
                result.append(groups[size_t(i)]);
            return result;
        }
        count = qMax(reported, count) * 2;
        groups.resize(size_t(count));
    }
    return std::nullopt;
}

bool SystemNameServiceDatabase::isKnownNetgroup(const QString &name) const
{
    const std::optional<QByteArray> encoded = encodedName(name);
    if (!encoded)
        return false;
    QMutexLocker locker(&cursorMutex());
    char *host = nullptr;
    char *user = nullptr;
    char *domain = nullptr;
    setnetgrent(encoded->constData());
    const bool found = getnetgrent(&host, &user, &domain) == 1;
    endnetgrent();
    return found;
}

std::optional<uint32_t> SystemNameServiceDatabase::networkNumberWithName(const QString &name) const
{
    const std::optional<QByteArray> encoded = encodedName(name);
    if (!encoded)
        return std::nullopt;
    QMutexLocker locker(&cursorMutex());
    setnetent(1);
    const netent *entry = getnetbyname(encoded->constData());
    std::optional<uint32_t> number;
    if (entry && entry->n_addrtype == AF_INET)
        number = entry->n_net;
    endnetent();
    return number;
}
