/*
 * Reads an exports file line by line and gathers, in line order, what keeps each line from being
 * accepted. A line first goes through the share reader, whose logged error becomes the line's
 * problem. A line that scans has its folders and clients checked, and only one without a fault
 * there goes on to the search for an earlier export of the same folder to the same client. A file
 * that cannot be read or is not UTF-8 ends the check with that single problem.
 */
#include "ExportsFileCheck.h"

#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"
#include "model/NFSExport.h"
#include "platform/Log.h"
#include "platform/LogSink.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <netdb.h>
#include <sys/socket.h>

namespace {

// The share reader says why it refuses a line only in the log, so the check listens there while
// it reads one line and hands the reason on as the line's problem.
class ReasonCollector : public LogSink
{
public:
    ReasonCollector() { Log::addSink(this); }
    ~ReasonCollector() override { Log::removeSink(this); }
    void write(const LogRecord &record) override
    {
        // The first error wins; later ones logged for the same line do not replace it.
        if (record.level >= LogLevel::Error && m_reason.isEmpty())
            m_reason = record.message;
    }
    QString reason() const
    {
        static const QString prefix = QStringLiteral("NFSExport: ");
        return m_reason.startsWith(prefix) ? m_reason.mid(prefix.size()) : m_reason;
    }

private:
    QString m_reason;
};

bool isBlankOrComment(const QString &line)
{
    const QString trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(u'#');
}

bool resolvesAsHost(const QString &name)
{
    // No address family is set, so a name with either an IPv4 or an IPv6 address resolves.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &result) != 0)
        return false;
    ::freeaddrinfo(result);
    return true;
}

bool isKnownClient(const QString &specifier)
{
    // Name resolution, which may wait on a name server, runs only when the specifier is neither an
    // address nor a known netgroup.
    return QRVIPv4Address::initWithString(specifier) || QRVIPv6Address::initWithString(specifier)
        || NFSExport::isKnownNetGroupName(specifier) || resolvesAsHost(specifier);
}

// The clients a line exports to, as the server tells them apart: each named client, the network,
// or everyone when the line names neither.
QStringList clientKeys(const NFSExport &share)
{
    // A network address takes precedence: the client list is not looked at then.
    if (share.clientNetAddress()) {
        const QString mask = share.clientNetMask() ? share.clientNetMask()->string() : QString();
        return {QStringLiteral("network %1%2").arg(share.clientNetAddress()->string(),
            mask.isEmpty() ? QString() : QStringLiteral(" mask ") + mask)};
    }
    QStringList keys;
    // Host names do not depend on case, so "Alpha" and "alpha" must give one key.
    for (const QString &specifier : share.clientListAsStrings())
        keys.append(specifier.toLower());
    if (keys.isEmpty())
        keys.append(QStringLiteral("everyone"));
    return keys;
}

QString folderProblem(const QString &path)
{
    const QFileInfo info(SystemLayout::path(path));
    if (!info.exists())
        return QStringLiteral("the path '%1' does not exist").arg(path);
    if (!info.isDir())
        return QStringLiteral("the path '%1' is not a folder").arg(path);
    return QString();
}

} // namespace

QStringList ExportsFileCheck::problemsOfFileAtPath(const QString &systemPath, QList<std::shared_ptr<NFSExport>> *shares)
{
    // Emptied before the file is opened, so a caller's old shares do not survive an early return.
    if (shares)
        shares->clear();
    QFile file(SystemLayout::path(systemPath));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("%1: cannot be read: %2").arg(systemPath, file.errorString())};
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return {QStringLiteral("%1: is not UTF-8 text").arg(systemPath)};

    QStringList problems;
    // Each folder and client pair with the line that first exported it.
    QHash<QString, int> exported;
    const QStringList lines = text.split(u'\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString &line = lines[index];
        const int number = int(index + 1);
        // The number is filled in before the text, so a "%1" inside a path or reason is not taken
        // for a placeholder.
        const auto problem = [&](const QString &text) {
            problems.append(QStringLiteral("line %1: %2").arg(number).arg(text));
        };
        if (isBlankOrComment(line))
            continue;
        std::shared_ptr<NFSExport> share;
        QString reason;
        {
            // The collector lives for this one call, so errors logged elsewhere in the loop are
            // not taken for this line's reason. The reason is copied out before the collector
            // goes.
            const ReasonCollector collector;
            share = NFSExport::initFromExportsLine(line, uint64_t(index));
            reason = collector.reason();
        }
        if (!share) {
            problem(reason.isEmpty() ? QStringLiteral("the line cannot be read") : reason);
            continue;
        }
        // The share is handed out before its folders and clients are checked, so the list can hold
        // shares of lines that have problems.
        if (shares)
            shares->append(share);

        bool hasProblem = false;
        for (const QString &path : QStringList{share->exportPath()} + share->exportSubPaths()) {
            const QString text = folderProblem(path);
            if (!text.isEmpty()) {
                problem(text);
                hasProblem = true;
            }
        }
        for (const QString &specifier : share->clientListAsStrings()) {
            if (!isKnownClient(specifier)) {
                problem(QStringLiteral("unknown host or netgroup '%1'").arg(specifier));
                hasProblem = true;
            }
        }
        // A faulty line is not recorded below, so a later line is not reported as repeating an
        // export that was itself refused.
        if (hasProblem)
            continue;
        const QString folder = QDir::cleanPath(share->exportPath());
        for (const QString &client : clientKeys(*share)) {
            const QString key = folder + u'\n' + client;
            const auto earlier = exported.constFind(key);
            if (earlier != exported.cend()) {
                problem(QStringLiteral("'%1' is already exported to %2 on line %3")
                            .arg(folder, client == QLatin1String("everyone") ? client : u'\'' + client + u'\'')
                            .arg(*earlier));
                continue;
            }
            exported.insert(key, number);
        }
    }
    return problems;
}
