/*
 * Builds an operation set from a static table: a constructor walks the rows up to the end marker,
 * turns each into an operation object and files it in two maps, identifier to operation and code
 * to identifier. A lookup by code therefore takes two steps, through the identifier. The default
 * constructor delegates to the same path with the table held here, and that is the set the shared
 * accessor creates on request.
 */
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

namespace {

using Description = QRVPrivilegedOperation::StaticDescription;
// Stands in the sixth column of rows whose number of arguments is not fixed; those rows carry no
// signature string. Where that column holds a number above zero, the signature has as many
// letters, as with 3 and "NSS".
constexpr quint64 Any = QRVPrivilegedOperation::NotFound;
constexpr quint64 Allow = QRVPrivilegedOperation::PolicyAllow;
constexpr quint64 Rule = QRVPrivilegedOperation::PolicyDefaultRule;

// The one place that decides what the helper can be asked to do, who must authorize it and with
// which arguments. Nothing outside this table is reachable through the helper.
const Description Table[] = {
    {9998, "nop", Allow, 0, 0, 0, nullptr, "perform an empty operation to contact its privileged component"},
    {9997, "discard-auth", Allow, 0, 0, 0, nullptr, "enforce that future privileged commands require new authorization"},
    {9996, "delete-files", Rule, 0, 0, Any, nullptr, "delete files of the privileged auxiliary program"},
    {9995, "perform-uninstall", Rule, 0, 0, 3, "NSS", "uninstall the privileged auxiliary program"},
    {9994, "check-securitypolicy", Allow, 0, 0, 0, "", "check the security policy of the operating system"},
    {0, "modify-systemfile", Rule, 0, 0, 3, "SDN", "modify a file owned by the operating system"},
    {1, "create-fileobject", Rule, 0, 0, 2, "SS", "create a file system object in a possibly protected folder"},
    {2, "rename-fileobject", Rule, 0, 0, 2, "SS", "rename a file system object in a possibly protected folder"},
    {3, "delete-fileobjects", Rule, 1, 0, Any, nullptr,
     "delete file system objects independent of their permission settings"},
    {4, "signal-process", Rule, 0, 0, 2, "NN", "send a signal to a running process"},
    {5, "execute-utility", Rule, 0, 1, Any, nullptr, "run a utility program of the operating system"},
    {6, "read-privacydatabase", Allow, 0, 0, 0, "", "read the privacy policy database of this computer"},
    {QRVPrivilegedToolOperationSetNFS::EndMarkerCode, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

} // namespace

QRVPrivilegedToolOperationSetNFS::QRVPrivilegedToolOperationSetNFS()
    : QRVPrivilegedToolOperationSetNFS(Table)
{
}

// The table must contain a row with EndMarkerCode, since nothing else stops the walk. The version
// string comes out as "2.2".
QRVPrivilegedToolOperationSetNFS::QRVPrivilegedToolOperationSetNFS(const QRVPrivilegedOperation::StaticDescription *table)
    : m_implementationCode(QStringLiteral("qz4"))
    , m_implementationVersion(QStringLiteral("%1.%2").arg(2ull).arg(2ull))
{
    // The marker ends the table; it is never an operation itself.
    for (const Description *row = table; row->code != EndMarkerCode; ++row) {
        // A row that yields no operation is skipped and enters neither map, so its code stays
        // unknown to lookups.
        const std::optional<QRVPrivilegedOperation> operation = QRVPrivilegedOperation::initWithStaticDescription(*row);
        if (!operation)
            continue;
        // QMap::insert replaces an existing entry: if two rows gave the same identifier, the later
        // one would win and both codes would lead to it.
        m_implementedOperations.insert(operation->identifier(), *operation);
        m_opIdentifiersByCode.insert(row->code, operation->identifier());
    }
}

const QRVPrivilegedToolOperationSet &QRVPrivilegedToolOperationSetNFS::privilegedOperationSet()
{
    return sharedSet([] { return new QRVPrivilegedToolOperationSetNFS; });
}

const QList<QRVPrivilegedOperation::StaticDescription> &QRVPrivilegedToolOperationSetNFS::staticTable()
{
    // Copied once, on the first call, so the returned reference stays good for later callers. The
    // range covers the whole array, marker row included, so a caller that iterates must stop at
    // the marker itself.
    static const QList<Description> table(std::begin(Table), std::end(Table));
    return table;
}
