#include "platform/PathUtilities.h"

#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whether the file system's name for a path decodes to the same text; plain ASCII always does.
bool isNamedByItsEncoding(QStringView path, const QByteArray &encoded)
{
    if (std::all_of(path.cbegin(), path.cend(), [](QChar unit) { return unit.unicode() < 0x80; }))
        return true;
    return QFile::decodeName(encoded) == path;
}

// The last component of an absolute path where it names an entry of its folder by itself: not
// empty (no trailing slash), "." or "..".
std::optional<QStringView> lastComponentOf(QStringView path)
{
    const qsizetype slash = PathUtilities::lastSlashBefore(path);
    if (slash < 0 || path.front() != u'/')
        return std::nullopt;
    const QStringView last = path.sliced(slash + 1);
    const qsizetype size = last.size();
    if (size == 0 || (last.front() == u'.' && (size == 1 || (size == 2 && last.back() == u'.'))))
        return std::nullopt;
    return last;
}

// Whether the path exists and no component of it is a link: -1 where the kernel cannot tell
// (a link on the way, no permission, no openat2), 0 where the path does not exist. The status of
// what it names is read through the same descriptor when asked for.
int leadsToItselfWithoutLinks(const QByteArray &path, struct stat *status)
{
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long descriptor = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    if (descriptor >= 0) {
        const bool known = !status || ::fstat(int(descriptor), status) == 0;
        ::close(int(descriptor));
        return known ? 1 : -1;
    }
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

} // namespace

QString PathUtilities::canonicalPath(const QString &path)
{
    return canonicalPath(path, nullptr);
}

QString PathUtilities::canonicalPath(const QString &path, struct stat *status)
{
    if (path.isEmpty())
        return {};
    if (SystemLayout::isCleanAbsolutePath(path)) {
        const QByteArray encoded = QFile::encodeName(path);
        // Only a path the file system names by the same text can stand for itself.
        if (isNamedByItsEncoding(path, encoded)) {
            const int plain = leadsToItselfWithoutLinks(encoded, status);
            if (plain == 1)
                return path;
            if (plain == 0)
                return {};
        }
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !status)
        return canonical;
    // What was resolved may be gone the moment after; then it leads nowhere.
    struct stat resolved {};
    if (::stat(QFile::encodeName(canonical).constData(), &resolved) != 0)
        return {};
    *status = resolved;
    return canonical;
}

QString PathUtilities::canonicalPathInPlainFolder(const QString &path, struct stat *status)
{
    if (!lastComponentOf(path))
        return canonicalPath(path, status);
    const QByteArray encoded = QFile::encodeName(path);
    if (!isNamedByItsEncoding(path, encoded))
        return canonicalPath(path, status);
    return canonicalPathInPlainFolder(path, AT_FDCWD, encoded.constData(), status);
}

QString PathUtilities::canonicalPathInPlainFolder(const QString &path, int folderDescriptor, const char *name,
                                                  struct stat *status)
{
    // The folder is plain, so only the last component can make the path another's.
    struct stat own {};
    if (::fstatat(folderDescriptor, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : canonicalPath(path, status);
    if (S_ISLNK(own.st_mode))
        return canonicalPath(path, status);
    if (status)
        *status = own;
    return path;
}

bool PathUtilities::plainLastComponent(QStringView path, QVarLengthArray<char, 256> *name)
{
    const std::optional<QStringView> last = lastComponentOf(path);
    if (!last)
        return false;
    // Most names are ASCII, the same in every encoding: copied unit by unit while looking for
    // one that is not.
    const qsizetype size = last->size();
    name->resize(size + 1);
    char *copy = name->data();
    const char16_t *units = last->utf16();
    char16_t seen = 0;
    for (qsizetype i = 0; i < size; ++i) {
        seen |= units[i];
        copy[i] = char(units[i]);
    }
    copy[size] = '\0';
    if (seen < 0x80)
        return true;
    name->clear();
    // Qt names files in UTF-8 here.
    const QByteArray encoded = last->toUtf8();
    if (!isNamedByItsEncoding(*last, encoded))
        return false;
    name->append(encoded.constData(), encoded.size() + 1);
    return true;
}

QString PathUtilities::stringByStandardizingPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    // A plain absolute path is its own standard form, unless it begins with "/private".
    if (SystemLayout::isCleanAbsolutePath(path)
        && !(path.size() > 9 && path.at(1) == u'p' && path.startsWith(QLatin1String("/private/"))))
        return path;
    QString expanded = path;
    if (expanded == u'~' || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    QString standardized = QDir::cleanPath(expanded);
    // The root is its own parent.
    while (standardized == QLatin1String("/..") || standardized.startsWith(QLatin1String("/../")))
        standardized = standardized.size() == 3 ? QStringLiteral("/") : standardized.mid(3);
    // Folders such as /private/var are reached through links at the top of the system volume;
    // the short form is the one the system shows, as long as it leads somewhere.
    const QLatin1String privatePrefix("/private/");
    if (standardized.startsWith(privatePrefix)) {
        const QString shortened = standardized.mid(privatePrefix.size() - 1);
        if (QFileInfo::exists(SystemLayout::path(shortened)))
            standardized = shortened;
    }
    return standardized;
}

QString PathUtilities::stringByAppendingPathComponent(const QString &path, const QString &component)
{
    QString joined = path.isEmpty() ? component : path + u'/' + component;
    // Only repeated and trailing slashes go; "." and ".." are left to the caller.
    while (joined.contains(QLatin1String("//")))
        joined.replace(QLatin1String("//"), QLatin1String("/"));
    if (joined.size() > 1 && joined.endsWith(u'/'))
        joined.chop(1);
    return joined;
}

QString PathUtilities::stringByDecodingOctalEscapes(const QByteArray &field)
{
    const auto isOctalDigit = [](char digit) { return digit >= '0' && digit <= '7'; };
    QByteArray decoded;
    decoded.reserve(field.size());
    for (qsizetype index = 0; index < field.size(); ++index) {
        const char character = field.at(index);
        // Three digits give up to 0777; only a byte's values (up to 0377) are escapes.
        if (character == '\\' && index + 3 < field.size() && field.at(index + 1) >= '0' && field.at(index + 1) <= '3'
            && isOctalDigit(field.at(index + 2)) && isOctalDigit(field.at(index + 3))) {
            decoded.append(char(((field.at(index + 1) - '0') << 6) | ((field.at(index + 2) - '0') << 3)
                | (field.at(index + 3) - '0')));
            index += 3;
            continue;
        }
        decoded.append(character);
    }
    return QString::fromUtf8(decoded);
}

QByteArray PathUtilities::octalEscapedPath(const QByteArray &path)
{
    QByteArray escaped;
    escaped.reserve(path.size());
    for (const char character : path) {
        if (character == ' ' || character == '\t' || character == '\n' || character == '\\') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(character));
            escaped.append(octal);
        } else {
            escaped.append(character);
        }
    }
    return escaped;
}
