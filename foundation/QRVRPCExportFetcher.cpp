/*
 * Fetches the list of file systems a host exports by running two command-line utilities and
 * parsing their text. The first asks the host's port mapper for the mount daemon's address, the
 * second lists the exports at that address. Each run collects its output in the same member
 * buffers through receiveTaskOutput(), so the output must be used before the next run or
 * clearBuffers(). Failures along the way end in an empty text, which parses to an empty list, and
 * results are cached per host string.
 */
#include "foundation/QRVRPCExportFetcher.h"

#include "foundation/QRVHost.h"
#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"
#include "foundation/QRVTaskExecutor.h"
#include "platform/Log.h"
#include "platform/PathUtilities.h"
#include "platform/SystemLayout.h"

#include <QElapsedTimer>
#include <QStringDecoder>

namespace {

const QString ClassName = QStringLiteral("QRVRPCExportFetcher");
const QString Heading = QStringLiteral("Exports list on ");
// The mount daemon's program number; version 0 lets the port mapper name any version it has.
const QString MountProgram = QStringLiteral("100005");
const QString AnyVersion = QStringLiteral("0");
constexpr qsizetype ClientColumn = 35;

qint64 monotonicMilliseconds()
{
    // Started once, on the first call, so the values are only good for differences such as the age
    // of a cache entry.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

// A decimal port byte of a universal address: 0 to 255, digits only.
bool isAddressByte(const QString &text, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    // toInt() would accept a leading plus, so that is refused separately; the length limit keeps
    // out padded forms such as "0235".
    if (!ok || text.isEmpty() || text.size() > 3 || text.front() == QLatin1Char('+') || number < 0 || number > 255)
        return false;
    *value = number;
    return true;
}

// Reads up to six decimal integers separated by "." from the start of text, as a scanning
// conversion does; the rest of the text is not looked at.
QList<long> leadingDottedIntegers(const QString &text)
{
    QList<long> numbers;
    qsizetype position = 0;
    while (numbers.size() < 6) {
        if (!numbers.isEmpty()) {
            if (position >= text.size() || text[position] != QLatin1Char('.'))
                break;
            // The dot is consumed only between numbers: "192.0.2.1.3.235\n" gives six numbers and
            // the line end is never reached, while "10.0.x" gives just 10 and 0.
            ++position;
        }
        qsizetype end = position;
        if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+')))
            ++end;
        const qsizetype digits = end;
        while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128)
            ++end;
        if (end == digits)
            break;
        bool ok = false;
        const long number = text.mid(position, end - position).toLong(&ok);
        // A number too large for a long ends the list, which leaves the caller with fewer than
        // six.
        if (!ok)
            break;
        numbers.append(number);
        position = end;
    }
    return numbers;
}

} // namespace

QRVRPCExportFetcher::QRVRPCExportFetcher()
    : m_clock(monotonicMilliseconds)
{
}

QRVRPCExportFetcher &QRVRPCExportFetcher::sharedFetcher()
{
    static QRVRPCExportFetcher fetcher;
    return fetcher;
}

QList<QVariantMap> QRVRPCExportFetcher::liveExportDescriptionsForHostWithString(const QString &host)
{
    if (host.isEmpty())
        return {};
    const qint64 now = m_clock();
    const auto cached = m_timeStampResultPairsByHostSpecifier.constFind(host);
    // The key is the host string as given, so two spellings of one host are cached apart. An entry
    // whose age equals CacheLifetimeMs is already fetched anew.
    if (cached != m_timeStampResultPairsByHostSpecifier.constEnd() && now - cached->first < CacheLifetimeMs)
        return cached->second;
    const QList<QVariantMap> result = exportDescriptionsFromShowMountText(liveExportDescriptionStringForHostWithString(host));
    // The clock is read again so that the lifetime starts after the utilities have finished. Empty
    // results of failed fetches are stored too, so a host that does not answer is not asked again
    // on every call.
    m_timeStampResultPairsByHostSpecifier.insert(host, {m_clock(), result});
    return result;
}

QList<QVariantMap> QRVRPCExportFetcher::exportDescriptionsFromShowMountText(const QString &text)
{
    QList<QVariantMap> result;
    if (!text.startsWith(Heading))
        return result;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype index = 1; index < lines.size(); ++index) {
        QString path;
        QStringList clients;
        if (!getFromShowMountLine(lines[index], &path, &clients))
            continue;
        result.append(QVariantMap{{ExportedPathKey, path}, {ClientListKey, QVariant(clients).toList()}});
    }
    return result;
}

QString QRVRPCExportFetcher::liveExportDescriptionStringForHostWithString(const QString &host)
{
    if (host.isEmpty())
        return QString();
    // The host goes onto two command lines; only a host name or an address may.
    if (!QRVHost::isValidHostSpecifier(host)) {
        Log::defaultLog().error(QStringLiteral("%1: '%2' is neither a host name nor an address.").arg(ClassName, host));
        return QString();
    }
    // Both programs are checked before the first one runs, at the same SystemLayout paths that
    // runUtility() executes.
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(SystemLayout::path(RPCInfoPath))
        || !QRVTaskExecutor::hasExecutableSafePermissionsAtPath(SystemLayout::path(ShowMountPath))) {
        Log::defaultLog().fault(
            QStringLiteral("%1: permissions are too unsafe to communicate with RPC utilities.").arg(ClassName));
        return QString();
    }

    // The "--" ends the options, so the host that follows cannot be read as one.
    const int lookupStatus = runUtility(RPCInfoPath, {QStringLiteral("--timeout"), QStringLiteral("1"),
                                                      QStringLiteral("--getaddr"), QStringLiteral("--"), host,
                                                      MountProgram, AnyVersion});
    QString universalAddress;
    // The answer is copied out of the buffer here, before clearBuffers() empties it.
    const bool found = lookupStatus == 0 && getFromRPCInfoResponse(m_incomingData, &universalAddress);
    clearBuffers();
    if (!found)
        return QString();
    const QString address = transferAddressForUniversalAddress(universalAddress);
    if (address.isEmpty())
        return QString();

    Log::defaultLog().notice(QStringLiteral("Trying to fetch export list from '%1' via address %2.").arg(host, address));
    const int listStatus = runUtility(ShowMountPath, {QStringLiteral("-e"), QStringLiteral("--"), address});
    if (listStatus != 0) {
        clearBuffers();
        Log::defaultLog().error(QStringLiteral("%1: showmount utility return error code %2.").arg(ClassName).arg(listStatus));
        return QString();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(m_incomingData);
    // hasError() means something only once the decoded text has been converted to a string, as the
    // line above does. Latin-1 maps every byte to a character, so a path that is not valid UTF-8
    // still yields text.
    if (decoder.hasError())
        text = QString::fromLatin1(m_incomingData);
    clearBuffers();
    return text;
}

// Empties the buffers first so that output of an earlier run cannot mix with this one. Callers
// take 0 as success and read m_incomingData after the return.
int QRVRPCExportFetcher::runUtility(const QString &systemPath, const QStringList &arguments)
{
    m_incomingData = QByteArray();
    m_incomingErrorData = QByteArray();
    QRVTaskExecutor executor;
    executor.setDelegate(this);
    return executor.executeProgramAtPath(SystemLayout::path(systemPath), arguments);
}

void QRVRPCExportFetcher::clearBuffers()
{
    m_incomingData = QByteArray();
    m_incomingErrorData = QByteArray();
}

void QRVRPCExportFetcher::receiveTaskOutput(const QByteArray &data, bool isError)
{
    (isError ? m_incomingErrorData : m_incomingData).append(data);
}

// Takes everything after the first marker up to the end of the response, including a final line
// end, which transferAddressForUniversalAddress() copes with in both address forms.
bool QRVRPCExportFetcher::getFromRPCInfoResponse(const QByteArray &response, QString *universalAddress)
{
    const QString text = QString::fromLatin1(response);
    const QString marker = QStringLiteral("is available at ");
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return false;
    const QString address = text.mid(at + marker.size());
    if (address.isEmpty())
        return false;
    *universalAddress = address;
    return true;
}

QString QRVRPCExportFetcher::transferAddressForUniversalAddress(const QString &universalAddress)
{
    if (universalAddress.isEmpty())
        return QString();
    // A colon occurs only in the IPv6 form, so its absence selects the six-number IPv4 form.
    if (!universalAddress.contains(QLatin1Char(':'))) {
        const QList<long> parts = leadingDottedIntegers(universalAddress);
        if (parts.size() != 6)
            return QString();
        for (long part : parts) {
            if (part < 0 || part > 255)
                return QString();
        }
        return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
    }
    // The IPv6 form is the address and two port bytes. The port is taken off the end rather than
    // cut at the first ".", which would break an address written with an embedded IPv4 part
    // ("::ffff:192.0.2.1.3.235").
    const QString trimmed = universalAddress.trimmed();
    QStringList parts = trimmed.split(QLatin1Char('.'));
    int byte = 0;
    // The size check must come first, as takeLast() needs a non-empty list. "::1.3.235" splits
    // into "::1", "3" and "235"; the two port bytes come off and "::1" remains. With an embedded
    // IPv4 part, the join puts its dots back.
    if (parts.size() < 3 || !isAddressByte(parts.takeLast(), &byte) || !isAddressByte(parts.takeLast(), &byte))
        return QString();
    const QString address = parts.join(QLatin1Char('.'));
    // What a remote port mapper sends goes onto a command line; only a real address may.
    return QRVIPv6Address::isValidAddress(address) ? address : QString();
}

bool QRVRPCExportFetcher::getFromShowMountLine(const QString &line, QString *exportPath, QStringList *clients)
{
    // The line must be longer than the column index, or reading the character there would run past
    // its end.
    if (line.size() <= ClientColumn)
        return false;
    // A short path is padded with blanks: "/srv/data" has 9 characters and 26 blanks, then a blank
    // at index 35, and the clients start at 36. A path of 40 characters covers index 35, so the
    // search finds the blank at 40 and the clients start at 41.
    qsizetype pathEnd = ClientColumn;
    if (line[ClientColumn] != QLatin1Char(' ')) {
        pathEnd = line.indexOf(QLatin1Char(' '), ClientColumn);
        if (pathEnd < 0)
            return false;
    }
    // Blanks inside the path come escaped, so the first blank at or after the column ends it.
    *exportPath = PathUtilities::stringByDecodingOctalEscapes(line.left(pathEnd).trimmed().toUtf8());
    *clients = line.mid(pathEnd + 1).split(QLatin1Char(' '));
    return true;
}
