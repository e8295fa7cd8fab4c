// Configuration document files are opened from anywhere: any bytes, in either format, must
// load or be refused with an error. What decodes is then read the way the topics read their
// data, so that the model's property-list readers see the same input.
#include "documents/NFSConfigDocumentData.h"
#include "model/NFSAutoMountRequest.h"
#include "model/NFSExport.h"
#include "model/NFSSystemConfiguration.h"

#include <cstddef>
#include <cstdint>

namespace {

void readLikeTheTopics(const QVariantMap &document)
{
    for (const QVariant &share : document.value(QStringLiteral("Exports")).toList())
        NFSExport::initFromPropertyList(share);
    for (const QVariant &entries : document.value(QStringLiteral("AutoMountEntries")).toMap()) {
        for (const QVariant &request : entries.toList())
            NFSAutoMountRequest::initFromPropertyList(request);
    }
    NFSSystemConfiguration::initFromPropertyList(document.value(QStringLiteral("ClientConfiguration")));
    NFSSystemConfiguration::initFromPropertyList(document.value(QStringLiteral("ServerConfiguration")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (bool asPropertyList : {true, false}) {
        Error error;
        const auto document = NFSConfigDocumentData::readConfigurationAsPropertyList(asPropertyList, bytes, &error);
        if (!document) {
            if (error.code() != NFSConfigDocumentData::InvalidFileErrorCode)
                __builtin_trap(); // a file that cannot be loaded is always error 106
            continue;
        }
        if (asPropertyList)
            readLikeTheTopics(*document);
    }
    return 0;
}
