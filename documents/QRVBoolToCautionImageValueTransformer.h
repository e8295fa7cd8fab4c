#pragma once

#include "documents/QRVValueTransformer.h"

// The caution image for YES, no image for NO: a warning sign beside what a check found doubtful.
class QRVBoolToCautionImageValueTransformer : public QRVValueTransformer
{
public:
    QString className() const override { return QStringLiteral("QRVBoolToCautionImageValueTransformer"); }
    int transformedValueType() const override { return QMetaType::QIcon; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
};
