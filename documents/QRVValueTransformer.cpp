/*
 * Carries the common part of the value transformers. The public calls filter out null input, let
 * the subclass do the conversion, and pass its result through one place that logs a failure and
 * drops the result. The static readers give subclasses one way to read numbers, texts and Booleans
 * out of a variant, with nullopt for a kind they cannot read. Transformers are found by class name
 * in a table built on first use, whose instances are shared by all callers.
 */
#include "documents/QRVValueTransformer.h"

#include "documents/QRVArrayToEnumerationStringTransformer.h"
#include "documents/QRVAutoMountFlagToActionTitleTransformer.h"
#include "documents/QRVBoolToBoldSystemFontTransformer.h"
#include "documents/QRVBoolToCautionImageValueTransformer.h"
#include "documents/QRVIntegerToPOSIXIDTransformer.h"
#include "documents/NFSBufferSizeToMenuIndexTransformer.h"
#include "documents/NFSReadAheadCountToIndexTransformer.h"
#include "platform/Log.h"

#include <QHash>

#include <limits>

namespace {

// The kind of a value under the names the reason texts use.
QString classNameOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return QStringLiteral("NSString");
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QStringLiteral("NSNumber");
    case QMetaType::QDateTime:
        return QStringLiteral("NSDate");
    case QMetaType::QByteArray:
        return QStringLiteral("NSData");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QStringLiteral("NSArray");
    case QMetaType::QVariantMap:
        return QStringLiteral("NSDictionary");
    default:
        // Kinds without a name of their own here appear under their Qt type name.
        return QString::fromLatin1(value.typeName());
    }
}

bool isNull(const QVariant &value)
{
    // Zero, false and an empty but non-null text are not null and go on to the transformation.
    return !value.isValid() || value.isNull();
}

// The integer at the start of a text, as a text answers it: leading white space, an optional
// sign and the digits; what follows is ignored, and values beyond the range stop at its ends.
int intValueOfText(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    // The index moves past either sign, but only a minus sets the flag.
    if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+'))
        negative = text.at(at++) == u'-';
    qint64 magnitude = 0;
    while (at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9') {
        // Capping at 2^32 in each round keeps the multiplication from overflowing however many
        // digits follow, and still lies beyond both ends of int. "99999999999" stops at 4294967296
        // and is then clamped to 2147483647; with a minus it gives -2147483648. A text without
        // leading digits gives 0.
        magnitude = std::min<qint64>(magnitude * 10 + (text.at(at++).unicode() - u'0'), qint64(1) << 32);
    }
    const qint64 value = negative ? -magnitude : magnitude;
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A text is YES when, after white space, an optional sign and zeros, it starts with Y, T or a
// digit 1 to 9, in either case.
bool boolValueOfText(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+'))
        ++at;
    while (at < text.size() && text.at(at) == u'0')
        ++at;
    // Empty, blank and all-zero texts end here, as does a lone sign.
    if (at == text.size())
        return false;
    // One character decides: "-007" is true because of the 7, while "0x1" is false because x
    // follows the zero.
    const QChar first = text.at(at).toUpper();
    return first == u'Y' || first == u'T' || (first >= u'1' && first <= u'9');
}

// What a transformation gave: when it gave a reason, the reason is a fault, logged and handed
// on, and the result is null.
QVariant reportedResult(QVariant result, const QString &why, QString *failureReason)
{
    // An empty reason means success, even when the result is null. The caller's failureReason is
    // then left untouched, so it may still hold an earlier text.
    if (why.isEmpty())
        return result;
    Log::defaultLog().fault(why);
    if (failureReason)
        *failureReason = why;
    return {};
}

} // namespace

std::optional<int> QRVValueTransformer::intValueOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // A 32-bit id read as unsigned comes back as the signed id: 4294967294 is -2.
        return int(qint32(quint32(value.toULongLong())));
    case QMetaType::Double:
        // The fraction is dropped toward zero, then the low 32 bits are read as for whole numbers:
        // 3.9 gives 3 and 4294967294.0 gives -2.
        return int(qint32(qint64(value.toDouble())));
    case QMetaType::QString:
        return intValueOfText(value.toString());
    default:
        return std::nullopt;
    }
}

std::optional<quint64> QRVValueTransformer::unsignedValueOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Reading as signed first extends the sign to 64 bits, so an Int of -1 becomes
        // 18446744073709551615.
        return quint64(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
        return quint64(qint64(value.toDouble()));
    default:
        return std::nullopt;
    }
}

std::optional<qint64> QRVValueTransformer::integerValueOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QString)
        return intValueOfText(value.toString());
    // A number's signed value has the bit pattern of its unsigned one.
    const std::optional<quint64> number = unsignedValueOf(value);
    // The cast undoes the wrap of unsignedValueOf: -5 comes back as -5, and 4294967294 keeps its
    // value where intValueOf gives -2.
    return number ? std::optional<qint64>(qint64(*number)) : std::nullopt;
}

std::optional<bool> QRVValueTransformer::boolValueOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toULongLong() != 0;
    case QMetaType::Double:
        // A fraction counts as true: 0.5 is true here although intValueOf reads it as 0.
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return boolValueOfText(value.toString());
    default:
        return std::nullopt;
    }
}

QVariant QRVValueTransformer::transformedValue(const QVariant &value, QString *failureReason) const
{
    if (isNull(value))
        return {};
    // The local text starts empty, so a reason in it comes from this run, and it is there for the
    // log even when the caller passes no pointer.
    QString why;
    QVariant result = transform(value, &why);
    return reportedResult(std::move(result), why, failureReason);
}

QVariant QRVValueTransformer::reverseTransformedValue(const QVariant &value, QString *failureReason) const
{
    // A transformer that does not allow the way back answers null without a reason, so nothing is
    // logged.
    if (isNull(value) || !allowsReverseTransformation())
        return {};
    QString why;
    QVariant result = reverseTransform(value, &why);
    return reportedResult(std::move(result), why, failureReason);
}

QVariant QRVValueTransformer::reverseTransform(const QVariant &, QString *) const
{
    // A subclass that allows the reverse direction has to override this as well; otherwise its
    // reverse calls give null with no reason.
    return {};
}

QString QRVValueTransformer::reason(const char *format, const QVariant &input) const
{
    // In the format, %1 stands for the transformer and %2 for the kind of the input.
    return QString::fromUtf8(format).arg(className(), classNameOf(input));
}

std::shared_ptr<const QRVValueTransformer> QRVValueTransformer::valueTransformerForName(const QString &name)
{
    static const QHash<QString, std::shared_ptr<const QRVValueTransformer>> transformers = [] {
        QHash<QString, std::shared_ptr<const QRVValueTransformer>> all;
        const std::shared_ptr<const QRVValueTransformer> list[] = {
            std::make_shared<QRVIntegerToPOSIXIDTransformer>(),
            std::make_shared<QRVBoolToCautionImageValueTransformer>(),
            std::make_shared<QRVBoolToBoldSystemFontTransformer>(),
            std::make_shared<QRVArrayToEnumerationStringTransformer>(),
            std::make_shared<QRVAutoMountFlagToActionTitleTransformer>(),
            std::make_shared<NFSReadAheadCountToIndexTransformer>(),
            std::make_shared<NFSBufferSizeToMenuIndexTransformer>(),
        };
        for (const auto &transformer : list)
            all.insert(transformer->className(), transformer);
        // Keys come from className() itself, so two transformers of the same name would leave only
        // the later one in the table.
        return all;
    }();
    return transformers.value(name);
}
