#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// A value transformer of the window layouts: turns a model value into what a control shows (and,
// where allowed, back). A null input gives a null output. An input of the wrong kind is a
// programming error; it is not thrown across the event loop but answered with a null value and
// the reason, which is also logged at fault level, so that the faulty binding shows up in the log.
class QRVValueTransformer
{
public:
    virtual ~QRVValueTransformer() = default;

    // The class name, as the layouts name the transformer.
    virtual QString className() const = 0;
    // The Qt meta type of what transformedValue gives.
    virtual int transformedValueType() const = 0;
    virtual bool allowsReverseTransformation() const { return false; }

    // Null when the input is null; null with the reason when it is of the wrong kind.
    QVariant transformedValue(const QVariant &value, QString *failureReason = nullptr) const;
    QVariant reverseTransformedValue(const QVariant &value, QString *failureReason = nullptr) const;

    // The transformer of that class name; nullptr for a name that is none of ours.
    static std::shared_ptr<const QRVValueTransformer> valueTransformerForName(const QString &name);

    // What a value answers when asked for its integer or Boolean value, as the number and text
    // kinds answer; nullopt when the kind cannot answer at all.
    static std::optional<int> intValueOf(const QVariant &value);
    static std::optional<bool> boolValueOf(const QVariant &value);
    // A number's unsigned value (a negative one wraps around, as an unsigned read of it does);
    // texts and every other kind cannot answer it.
    static std::optional<quint64> unsignedValueOf(const QVariant &value);
    // A number's or a text's signed value, without the 32-bit reading of intValueOf.
    static std::optional<qint64> integerValueOf(const QVariant &value);

protected:
    // The transformation of a non-null input; a null result with the reason on a wrong kind.
    virtual QVariant transform(const QVariant &value, QString *failureReason) const = 0;
    virtual QVariant reverseTransform(const QVariant &value, QString *failureReason) const;
    // The reason text filled with the class names of the transformer and of the input.
    QString reason(const char *format, const QVariant &input) const;
};
