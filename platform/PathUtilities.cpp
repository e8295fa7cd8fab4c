#include "platform/PathUtilities.h"

#include "platform/SystemLayout.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

QString PathUtilities::stringByStandardizingPath(const QString &path)
{
    if (path.isEmpty())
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
