/*
 * Holds one table's values in two parallel arrays with a slot per row in each: flags and numbers
 * as 64-bit patterns, texts as optional strings. The row's type decides which of the two slots
 * counts. Typed setters, key-value writes and property-list reads end in storeNumber or setText,
 * which compare before storing and report a real change. The option words, the property list and
 * the archive are driven by the same rows, so a new row takes part in each of them without further
 * code here.
 */
#include "model/QRVMountSettings.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"

#include <cmath>
#include <limits>

using Type = QRVMountSetting::Type;
using Writing = QRVMountSetting::Writing;

// The span doesn't own the rows, so the table must outlive this object. Values begin blank, not
// unset: the defaults in the rows apply only once storeUnsetValues has run.
QRVMountSettings::QRVMountSettings(std::span<const QRVMountSetting> rows)
    : m_rows(rows)
    , m_numbers(rows.size(), 0)
    , m_texts(rows.size())
{
}

// Test the result for -1 before using it as an index: row() converts it to size_t without a range
// check.
int QRVMountSettings::indexOfProperty(QStringView property) const
{
    for (int index = 0; index < size(); ++index) {
        if (property == QLatin1String(row(index).property))
            return index;
    }
    return -1;
}

QStringList QRVMountSettings::properties() const
{
    QStringList names;
    for (int index = 0; index < size(); ++index)
        names.append(property(index));
    return names;
}

bool QRVMountSettings::isUnset(int index) const
{
    const QRVMountSetting &setting = row(index);
    if (setting.type != Type::Text)
        return m_numbers[size_t(index)] == setting.unset;
    // Nil and empty are different states here. An empty text counts as set on a row whose unset
    // value is nil, and a nil left over from the blank state doesn't count as unset on the other
    // rows.
    const std::optional<QString> &value = m_texts[size_t(index)];
    return setting.unsetIsNil ? !value.has_value() : (value && value->isEmpty());
}

bool QRVMountSettings::storeNumber(int index, quint64 value)
{
    quint64 &stored = m_numbers[size_t(index)];
    if (stored == value)
        return false;
    stored = value;
    return true;
}

bool QRVMountSettings::setText(int index, const std::optional<QString> &value)
{
    // Nil is replaced before the comparison, so storing nil over an empty text on a never-nil row
    // reports no change. The first such store into a blank slot does report one, because nil and
    // empty compare unequal.
    const std::optional<QString> text = value || row(index).unsetIsNil ? value : std::optional<QString>(QString());
    std::optional<QString> &stored = m_texts[size_t(index)];
    if (stored == text)
        return false;
    stored = text;
    return true;
}

bool QRVMountSettings::storeUnsetValue(int index)
{
    const QRVMountSetting &setting = row(index);
    if (setting.type == Type::Text)
        return setText(index, setting.unsetIsNil ? std::nullopt : std::optional<QString>(QString()));
    return storeNumber(index, setting.unset);
}

void QRVMountSettings::storeUnsetValues()
{
    for (int index = 0; index < size(); ++index)
        storeUnsetValue(index);
}

QVariant QRVMountSettings::value(int index) const
{
    switch (row(index).type) {
    case Type::Bool:
        return flag(index);
    case Type::Unsigned:
        return QVariant::fromValue<quint64>(unsignedValue(index));
    case Type::Signed:
        return QVariant::fromValue<qint64>(signedValue(index));
    case Type::Text:
        return text(index) ? QVariant(*text(index)) : QVariant();
    }
    return {};
}

bool QRVMountSettings::setValue(int index, const QVariant &value, bool *changed)
{
    // Two separate answers: storing 5 over 5 is accepted but not a change. A refused value also
    // sets *changed, to false.
    bool stored = false;
    bool accepted = false;
    switch (row(index).type) {
    case Type::Bool:
        if (const auto number = boolFromNumber(value)) {
            stored = setFlag(index, *number);
            accepted = true;
        }
        break;
    case Type::Unsigned:
        if (const auto number = unsignedFromNumber(value)) {
            stored = setUnsignedValue(index, *number);
            accepted = true;
        }
        break;
    case Type::Signed:
        if (const auto number = signedFromNumber(value)) {
            stored = setSignedValue(index, *number);
            accepted = true;
        }
        break;
    case Type::Text:
        // An invalid variant stands for nil, the counterpart of what value() hands out for a nil
        // text.
        if (!value.isValid() || value.typeId() == QMetaType::QString) {
            stored = setText(index, value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt);
            accepted = true;
        }
        break;
    }
    if (changed)
        *changed = stored;
    return accepted;
}

void QRVMountSettings::appendWrittenWord(int index, QStringList &words) const
{
    const QRVMountSetting &setting = row(index);
    const QString written = QString::fromLatin1(setting.written);
    switch (setting.writing) {
    case Writing::Word:
        if (flag(index))
            words.append(written);
        break;
    case Writing::Number:
        if (unsignedValue(index) != setting.unset)
            words.append(written + QString::number(unsignedValue(index)));
        break;
    case Writing::Text:
        if (text(index) && !text(index)->isEmpty())
            words.append(written + *text(index));
        break;
    // Special rows add nothing here; their words have to come from the owning class.
    case Writing::None:
    case Writing::Special:
        break;
    }
}

void QRVMountSettings::writePropertyList(QVariantMap &plist) const
{
    for (int index = 0; index < size(); ++index) {
        const QRVMountSetting &setting = row(index);
        if (setting.type == Type::Text) {
            const std::optional<QString> &value = text(index);
            if (!value || (setting.unsetIsNil && value->isEmpty()))
                continue;
        }
        // Flags and numbers are written even when unset. readPropertyList leaves settings with
        // absent keys alone, so an omitted NO would let a YES already in the receiving object
        // stand.
        plist.insert(key(index), value(index));
    }
}

void QRVMountSettings::readPropertyList(const QVariantMap &plist)
{
    for (int index = 0; index < size(); ++index) {
        const auto found = plist.constFind(key(index));
        if (found == plist.constEnd())
            continue;
        const bool isText = row(index).type == Type::Text;
        // A nil text cannot come out of a property list; an entry of the wrong kind is skipped.
        if (isText ? found->typeId() == QMetaType::QString : PropertyList::isNumber(*found))
            setValue(index, *found);
    }
}

// A number survives the round trip when its upper half is the sign extension of its low 32 bits:
// -2 is stored as 0xFFFFFFFE, and decode widens that to -2 again.
void QRVMountSettings::encode(KeyedArchiver &coder) const
{
    for (int index = 0; index < size(); ++index) {
        switch (row(index).type) {
        case Type::Bool:
            coder.encodeBool(flag(index), key(index));
            break;
        case Type::Unsigned:
        case Type::Signed:
            // Older versions read these fields as 32-bit integers; documents must stay readable.
            coder.encodeInt32(qint32(quint32(m_numbers[size_t(index)] & 0xFFFFFFFFu)), key(index));
            break;
        case Type::Text:
            coder.encodeObject(text(index) ? QVariant(*text(index)) : QVariant(), key(index));
            break;
        }
    }
}

void QRVMountSettings::decode(KeyedUnarchiver &coder)
{
    for (int index = 0; index < size(); ++index) {
        switch (row(index).type) {
        case Type::Bool:
            m_numbers[size_t(index)] = coder.decodeBool(key(index)) ? 1 : 0;
            break;
        case Type::Unsigned:
        case Type::Signed:
            m_numbers[size_t(index)] = quint64(qint64(coder.decodeInt32(key(index))));
            break;
        case Type::Text: {
            const QVariant value = coder.decodeObject(key(index));
            // Going through setText turns nil into the empty text on never-nil rows, which a
            // direct store would not do.
            setText(index, value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString())
                                                                : std::nullopt);
            break;
        }
        }
    }
}

namespace {

// Reals reach integers by truncation, saturated instead of overflowing.
qint64 truncatedReal(double value)
{
    // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
    if (std::isnan(value))
        return 0;
    // As a double this literal is 2^63, the first value too large for qint64, hence >= rather than
    // >.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

std::optional<bool> QRVMountSettings::boolFromNumber(const QVariant &value)
{
    if (!PropertyList::isNumber(value))
        return std::nullopt;
    // Reals are tested before any truncation: 0.5 is YES, although it would become 0 as an
    // integer.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return value.toDouble() != 0.0;
    return *unsignedFromNumber(value) != 0;
}

std::optional<qint64> QRVMountSettings::signedFromNumber(const QVariant &value)
{
    if (!PropertyList::isNumber(value))
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return truncatedReal(value.toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Keeps the bit pattern: 18446744073709551615 becomes -1.
        return qint64(value.toULongLong());
    default:
        return value.toLongLong();
    }
}

std::optional<quint64> QRVMountSettings::unsignedFromNumber(const QVariant &value)
{
    if (!PropertyList::isNumber(value))
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toULongLong();
    default:
        // Signed values keep their bit pattern, so -1 becomes 18446744073709551615, and reals
        // truncate and saturate within the signed range. signedFromNumber handles the unsigned
        // types itself, so the two functions never call each other in a loop.
        return quint64(*signedFromNumber(value));
    }
}
