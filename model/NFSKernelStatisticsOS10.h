#pragma once

#include "model/NFSKernelStatistics.h"

// The statistics records before 10.16: an 8-byte export header and 165-byte user records with
// 32-bit unsigned times.
class NFSKernelStatisticsOS10 : public NFSKernelStatistics
{
    Q_OBJECT

public:
    explicit NFSKernelStatisticsOS10(KernelNFSSource *source = nullptr)
        : NFSKernelStatistics(source)
    {
    }

    KernelNFSSource::RecordLayout recordLayout() const override { return KernelNFSSource::RecordLayout::OS10; }

protected:
    QString className() const override { return QStringLiteral("NFSKernelStatisticsOS10"); }
};
