// The checks that decide whether a share can be written to "/etc/exports", and the warning about
// questionable shares. The share-definitions topic runs isValidGetError on every share before it
// writes the file; the editor's bound controls run the key validators.

#include "model/NFSExport.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVFileSystemLookupPass.h"
#include "model/QRVTarnwickError.h"
#include "platform/PathUtilities.h"
#include "platform/SystemLayout.h"


#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr const char *InvalidMountPointReason = "The specified mount point is invalid.";
constexpr const char *InvalidMountPointSuggestion = "Please specify a valid folder inside the shared folder.";
constexpr const char *InconsistencyReason = "An internal inconsistency was found.";

bool fail(Error *error, qint64 code, const char *description, const char *failureReason, const char *suggestion)
{
    setError(error, QRVTarnwickError::make(code, description, failureReason, suggestion));
    return false;
}

bool failForSubPath(Error *error, qint64 code, const char *description)
{
    return fail(error, code, description, InvalidMountPointReason, InvalidMountPointSuggestion);
}

// Whether path is folder or lies inside it, on component boundaries.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    // Every share's folder is compared with the root and every sub-path with its folder: the
    // units are compared as bytes, without the text search's set-up.
    const qsizetype size = folder.size();
    if (path.size() < size || std::memcmp(path.constData(), folder.constData(), size_t(size) * sizeof(QChar)) != 0)
        return false;
    return folder.endsWith(u'/') || (path.size() > size && path.at(size) == u'/');
}

// Whether an absolute system path names a folder of the system the application administers. The
// folder is looked for under the system root; a link that leads out of the root leads to a folder
// of another system, which the NFS server of this one would not find.
bool isFolderOfSystem(const QString &path)
{
    // Where the path leads is a folder exactly when the path is one, links followed.
    struct stat status {};
    const QString canonical = QRVFileSystemLookupPass::canonicalLocationOfSystemPath(path, &status);
    if (canonical.isEmpty() || !S_ISDIR(status.st_mode))
        return false;
    // The root is answered with its links resolved, as the canonical path is.
    return isAtOrBelow(canonical, SystemLayout::root());
}

} // namespace

bool NFSExport::isValidGetError(Error *error)
{
    QString path = m_exportPath;
    if (!validateExportPath(&path, error))
        return false;
    if (path != m_exportPath)
        setExportPath(path);
    const QStringList subPaths = m_exportSubPaths.list();
    for (const QString &subPath : subPaths) {
        QString checked = subPath;
        if (!validateExportSubPathsObject(&checked, error))
            return false;
    }
    // The enforced mount path goes into the line like the shared folder, but the server only
    // reports it to clients, so its text is all there is to check.
    if (m_enforcedMountPath && !isPathWritableToExportsFile(*m_enforcedMountPath, 201, error))
        return false;
    return isValidRegardingAccessMappingGetError(error) && isValidRegardingSecurityMechanismsGetError(error)
        && isValidRegardingClientSpecificationsGetError(error);
}

bool NFSExport::validateExportPath(QString *path, Error *error) const
{
    Q_ASSERT_X(path, "NFSExport+KVOFeatures", "no object specified");
    if (!path || !isPathWritableToExportsFile(*path, 201, error))
        return false;
    const QString standardized = PathUtilities::stringByStandardizingPath(*path);
    if (standardized != *path)
        *path = standardized;
    // A relative path would name a folder by the working directory of whoever reads the file.
    if (!path->startsWith(u'/') || !isFolderOfSystem(*path))
        return fail(error, 201,
            "The shared folder does not exist, or it was specified via a symbolic link or a relative path.",
            "The specified path is invalid.", "Please specify an existing folder of the current system.");
    return true;
}

bool NFSExport::validateExportSubPathsObject(QString *subPath, Error *error) const
{
    Q_ASSERT_X(subPath, "NFSExport+KVOFeatures", "no object specified");
    if (!subPath || !isPathWritableToExportsFile(*subPath, 202, error))
        return false;
    if (PathUtilities::stringByStandardizingPath(*subPath) != *subPath)
        return failForSubPath(error, 202, "The specified path contains symbolic links or relative components.");
    if (*subPath == m_exportPath)
        return failForSubPath(error, 203, "The specified folder is equal to the shared folder.");
    if (!isAtOrBelow(*subPath, m_exportPath))
        return failForSubPath(error, 204, "The specified folder is not contained in the shared folder.");
    if (!QRVActiveFileSystem::isPath(*subPath, m_exportPath))
        return failForSubPath(
            error, 205, "The specified folder is not on the same file system as the shared folder.");
    return true;
}

bool NFSExport::isValidRegardingAccessMappingGetError(Error *error) const
{
    const QList<QRVIdentity> &identities = m_mappedIdentities.list();
    bool consistent = m_accessMapping >= NoMapping && m_accessMapping <= AllUsersMapping;
    if (identities.isEmpty()) {
        consistent = consistent && m_accessMapping == NoMapping;
    } else {
        consistent = consistent && !(identities.size() > 1 && m_blocksGroupMapping)
            && identities.first().isUserIdentity()
            && std::all_of(identities.cbegin() + 1, identities.cend(),
                [](const QRVIdentity &identity) { return identity.isGroupIdentity(); });
    }
    if (consistent)
        return true;
    return fail(error, 207, "The mapping of users is inconsistent.", InconsistencyReason,
        "Please reset the user mapping and define correct settings.");
}

bool NFSExport::isValidRegardingSecurityMechanismsGetError(Error *error) const
{
    if (std::all_of(m_securityMechanisms.begin(), m_securityMechanisms.end(),
            [](const QString &mechanism) { return isSupportedSecurityMechanism(mechanism); }))
        return true;
    // The failure reason is spelled as the string tables have it.
    return fail(error, 208, "At least one of the specified security mechanisms is unknown.",
        "An unknown security mechanism was specifed.",
        "Please review the options set for required security mechanisms.");
}

bool NFSExport::isValidRegardingClientSpecificationsGetError(Error *error) const
{
    if ((m_clientNetAddress && !m_clientList.isEmpty()) || (m_clientNetMask && !m_clientNetAddress))
        return fail(error, 209, "The settings for access restrictions are inconsistent.", InconsistencyReason,
            "Please reset the access restrictions and define correct settings.");
    for (const std::shared_ptr<NFSClient> &client : m_clientList) {
        QString specifier = client ? client->specifier() : QString();
        // A missing client is checked as a client without a specifier, which fails.
        if (!client && !NFSClient().validateSpecifier(&specifier, error))
            return false;
        if (client && !client->validateSpecifier(&specifier, error))
            return false;
    }
    return true;
}

bool NFSExport::hasWarningGetError(Error *error) const
{
    // A share that validates is never questionable: unlike a mount request, it names no server
    // whose spelling could be doubtful.
    Q_UNUSED(error);
    return false;
}
