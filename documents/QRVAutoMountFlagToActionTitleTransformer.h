#pragma once

#include "documents/QRVValueTransformer.h"

// The title of an automount's action button: "Create Desktop icon..." for YES, "Unmount" for NO.
class QRVAutoMountFlagToActionTitleTransformer : public QRVValueTransformer
{
public:
    QString className() const override { return QStringLiteral("QRVAutoMountFlagToActionTitleTransformer"); }
    int transformedValueType() const override { return QMetaType::QString; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
};
