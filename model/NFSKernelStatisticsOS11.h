#pragma once

#include "model/NFSKernelStatistics.h"

// The statistics records from 10.16 on: a 12-byte export header with a 64-bit count and 173-byte
// user records with signed 64-bit times.
class NFSKernelStatisticsOS11 : public NFSKernelStatistics
{
    Q_OBJECT

public:
    explicit NFSKernelStatisticsOS11(KernelNFSSource *source = nullptr)
        : NFSKernelStatistics(source)
    {
    }

    KernelNFSSource::RecordLayout recordLayout() const override { return KernelNFSSource::RecordLayout::OS11; }

protected:
    QString className() const override { return QStringLiteral("NFSKernelStatisticsOS11"); }
};
