#pragma once

#include "documents/QRVValueTransformer.h"

// A POSIX id as the signed 32-bit number the system stores, whatever kind of integer holds it: the unsigned id 4294967294 shows as -2.
class QRVIntegerToPOSIXIDTransformer : public QRVValueTransformer
{
public:
    QString className() const override { return QStringLiteral("QRVIntegerToPOSIXIDTransformer"); }
    int transformedValueType() const override { return QMetaType::Int; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
};
