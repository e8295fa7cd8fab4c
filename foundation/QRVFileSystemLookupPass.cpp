#include "foundation/QRVFileSystemLookupPass.h"

#include "platform/PathUtilities.h"
#include "platform/SystemLayout.h"

namespace {

thread_local QRVFileSystemLookupPass *runningPass = nullptr;

} // namespace

QRVFileSystemLookupPass::QRVFileSystemLookupPass()
{
    if (!runningPass) {
        runningPass = this;
        m_isOuter = true;
        m_root = SystemLayout::root();
    }
}

QRVFileSystemLookupPass::~QRVFileSystemLookupPass()
{
    if (m_isOuter)
        runningPass = nullptr;
}

QRVFileSystemLookupPass *QRVFileSystemLookupPass::current()
{
    if (runningPass)
        runningPass->forgetUnlessRootIs(SystemLayout::root());
    return runningPass;
}

void QRVFileSystemLookupPass::forgetUnlessRootIs(const QString &root)
{
    if (root == m_root)
        return;
    m_root = root;
    m_resolutions.clear();
    m_kernelMounts.reset();
    m_kernelGeneration = 0;
    m_simulatedMounts.reset();
    m_fileSystems.clear();
}

QString QRVFileSystemLookupPass::canonicalLocation(const QString &location, struct stat *status)
{
    QRVFileSystemLookupPass *pass = current();
    return pass ? pass->resolve(location, status) : PathUtilities::canonicalPath(location, status);
}

QString QRVFileSystemLookupPass::resolve(const QString &location, struct stat *status)
{
    QRVFileSystemLookupPass *pass = this;
    Resolution &resolution = pass->m_resolutions[location];
    if (!resolution.isResolved) {
        const qsizetype slash = location.lastIndexOf(u'/');
        const auto folder = slash >= 0 ? pass->m_resolutions.constFind(slash > 0 ? location.left(slash) : QStringLiteral("/"))
                                       : pass->m_resolutions.cend();
        const bool inPlainFolder = folder != pass->m_resolutions.cend() && folder->isPlainFolder;
        // The shares of a file mostly lie side by side: once their folder is known to be
        // plain, each needs only a look at its own last component.
        resolution.canonical = inPlainFolder ? PathUtilities::canonicalPathInPlainFolder(location, &resolution.status)
                                             : PathUtilities::canonicalPath(location, &resolution.status);
        resolution.isResolved = true;
        resolution.isPlainFolder = resolution.canonical == location && S_ISDIR(resolution.status.st_mode);
        const Resolution resolved = resolution;
        // A location that resolves to itself holds no link in any of its folders; the table may
        // grow here, so the entry is not used past this point.
        if (resolved.canonical == location && !inPlainFolder) {
            for (qsizetype end = slash; end >= 0; end = end > 0 ? location.lastIndexOf(u'/', end - 1) : -1) {
                Resolution &ancestor = pass->m_resolutions[end > 0 ? location.left(end) : QStringLiteral("/")];
                if (ancestor.isPlainFolder)
                    break;
                ancestor.isPlainFolder = true;
            }
        }
        // A resolved location leads to itself.
        if (!resolved.canonical.isEmpty() && resolved.canonical != location)
            pass->m_resolutions.insert(resolved.canonical, resolved);
        if (status && !resolved.canonical.isEmpty())
            *status = resolved.status;
        return resolved.canonical;
    }
    if (status && !resolution.canonical.isEmpty())
        *status = resolution.status;
    return resolution.canonical;
}

const QList<QRVKernelMountTable::Entry> &QRVFileSystemLookupPass::kernelMounts(quint64 *generation)
{
    if (!m_kernelMounts)
        m_kernelMounts = QRVKernelMountTable::current(&m_kernelGeneration);
    if (generation)
        *generation = m_kernelGeneration;
    return *m_kernelMounts;
}

const QList<SimulatedMountTable::Mount> &QRVFileSystemLookupPass::simulatedMounts()
{
    if (!m_simulatedMounts)
        m_simulatedMounts = SimulatedMountTable::read();
    return *m_simulatedMounts;
}

bool QRVFileSystemLookupPass::keptFileSystem(int mountID, const QString &systemMountPoint,
                                             std::optional<QRVActiveFileSystem> *fileSystem) const
{
    const auto found = m_fileSystems.constFind(FileSystemKey{mountID, systemMountPoint});
    if (found == m_fileSystems.cend())
        return false;
    *fileSystem = *found;
    return true;
}

void QRVFileSystemLookupPass::keepFileSystem(int mountID, const QString &systemMountPoint,
                                             const std::optional<QRVActiveFileSystem> &fileSystem)
{
    m_fileSystems.insert(FileSystemKey{mountID, systemMountPoint}, fileSystem);
}
