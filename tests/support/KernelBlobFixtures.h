#pragma once

#include "foundation/QRVFileSystemStatistics.h"
#include "platform/NFSMountInformation.h"

#include <QString>

// Kernel data that uses every part of its format, for the readers' tests: a mount information
// block with both argument records, locations with several servers and addresses, a current
// location and status flags, with the report it must give for mountListEntry().
class KernelBlobFixtures
{
public:
    static QRVFileSystemStatistics mountListEntry();
    static NFSMountInformation fullMountInformation();
    static const QString FullMountReport;
};
