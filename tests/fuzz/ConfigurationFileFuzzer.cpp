// "/etc/nfs.conf" and "/etc/autofs.conf" are read by one reader, as root or anyone may have
// edited them: any bytes must give settings or nothing. What is read is written as both files,
// and those read back give the same settings.
#include "model/NFSSystemConfiguration.h"
#include "QuietLog.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

namespace {

std::unique_ptr<NFSSystemConfiguration> read(const QList<QByteArray> &files)
{
    auto configuration = std::make_unique<NFSSystemConfiguration>();
    for (const QByteArray &file : files)
        configuration->updateContentsWithPropertyList(configuration->propertiesFromConfigurationData(file));
    return configuration;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    silenceLog();

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto configuration = read({bytes});
    if (!configuration->isValidGetError(nullptr))
        return 0;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const auto back = read({configuration->dataForConfigurationFile(now), configuration->dataForAutoFSConfigurationFile(now)});
    if (back->propertyList() != configuration->propertyList())
        __builtin_trap();
    return 0;
}
