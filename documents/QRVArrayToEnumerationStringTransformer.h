#pragma once

#include "documents/QRVValueTransformer.h"

// A list shown as one text, its elements joined by ", ", and a text split at every ", " back into a list of texts.
class QRVArrayToEnumerationStringTransformer : public QRVValueTransformer
{
public:
    QString className() const override { return QStringLiteral("QRVArrayToEnumerationStringTransformer"); }
    int transformedValueType() const override { return QMetaType::QString; }
    bool allowsReverseTransformation() const override { return true; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
    QVariant reverseTransform(const QVariant &value, QString *failureReason) const override;
};
