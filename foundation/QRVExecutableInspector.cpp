/*
 * Picks the processor for an executable by its leading contents and returns that processor's
 * digests, working from a single read of the file.
 */
#include "foundation/QRVExecutableInspector.h"

#include "foundation/QRVELFProcessor.h"
#include "foundation/QRVMachOProcessor.h"

#include <QFile>

QStringList QRVExecutableInspector::sectionDescriptorsForFileAtPath(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    if (QRVMachOProcessor::isFatBinary(data) || QRVMachOProcessor::isMachOFile(data)) {
        const std::optional<QRVMachOProcessor> processor = QRVMachOProcessor::initWithData(data);
        return processor ? processor->descriptorsForRelevantSectionsPerFilePart() : QStringList();
    }
    // Whatever is not Mach-O is tried as ELF; the processor rejects other formats itself, which
    // gives the empty list.
    const std::optional<QRVELFProcessor> processor = QRVELFProcessor::initWithData(data);
    return processor ? processor->descriptorsForRelevantSectionsPerFilePart() : QStringList();
}
