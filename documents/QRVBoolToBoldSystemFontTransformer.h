#pragma once

#include "documents/QRVValueTransformer.h"

// The bold system font for YES, the regular one for NO, both of the standard size.
class QRVBoolToBoldSystemFontTransformer : public QRVValueTransformer
{
public:
    QString className() const override { return QStringLiteral("QRVBoolToBoldSystemFontTransformer"); }
    int transformedValueType() const override { return QMetaType::QFont; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
};
