#pragma once

#include "model/QRVMountSetting.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <span>

class KeyedArchiver;
class KeyedUnarchiver;
#include <vector>

// The values of one table of mount settings, and what every table does the same way: unset
// values, option words of the plain rows, property-list entries and key-value access. A class
// keeps one of these for its own rows; the rows are indexed by the class's own enumeration.
class QRVMountSettings
{
public:
    // Every value starts blank (0, NO, nil), as a freshly allocated object of the platform does.
    explicit QRVMountSettings(std::span<const QRVMountSetting> rows);

    int size() const { return int(m_rows.size()); }
    const QRVMountSetting &row(int index) const { return m_rows[size_t(index)]; }
    QString property(int index) const { return QString::fromLatin1(row(index).property); }
    QString key(int index) const { return QString::fromLatin1(row(index).key); }
    // The row of a key-value name, or -1.
    int indexOfProperty(QStringView property) const;
    QStringList properties() const;

    bool flag(int index) const { return m_numbers[size_t(index)] != 0; }
    quint64 unsignedValue(int index) const { return m_numbers[size_t(index)]; }
    qint64 signedValue(int index) const { return qint64(m_numbers[size_t(index)]); }
    const std::optional<QString> &text(int index) const { return m_texts[size_t(index)]; }
    bool isUnset(int index) const;

    // The stores answer whether the value changed, so that observers hear only of real changes.
    bool setFlag(int index, bool value) { return storeNumber(index, value ? 1 : 0); }
    bool setUnsignedValue(int index, quint64 value) { return storeNumber(index, value); }
    bool setSignedValue(int index, qint64 value) { return storeNumber(index, quint64(value)); }
    // A text whose unset value is the empty text is never nil: nil stores the empty text.
    bool setText(int index, const std::optional<QString> &value);
    bool storeUnsetValue(int index);
    void storeUnsetValues();

    // The value as key-value coding hands it out: bool, quint64, qint64, QString, or an invalid
    // variant for a nil text.
    QVariant value(int index) const;
    // Stores a value of the row's kind (any number for flags and numbers, a text or nil for
    // texts); false for a value of another kind, which leaves the setting as it was.
    bool setValue(int index, const QVariant &value, bool *changed = nullptr);

    // The option word of a Word, Number or Text row, when the row writes one.
    void appendWrittenWord(int index, QStringList &words) const;

    // Every row under its key. Nil texts are left out, and so are empty texts whose unset value is
    // nil, because an empty entry would only read back as a different value.
    void writePropertyList(QVariantMap &plist) const;
    // Takes every key present with a value of the row's kind; anything else keeps its value.
    void readPropertyList(const QVariantMap &plist);

    // Every row under its key: flags as Booleans, numbers in the 32 bits that the archive form
    // has always held (the low 32 bits), texts as objects.
    void encode(KeyedArchiver &coder) const;
    // Reads every row; a missing key gives 0 or NO, and a missing text or one of another kind
    // gives nil, or the empty text for rows that are never nil. Numbers are sign-extended.
    void decode(KeyedUnarchiver &coder);

    // Number values the way the platform's number objects give them: any number for a flag,
    // truncation for reals, and the bit pattern between signed and unsigned.
    static std::optional<bool> boolFromNumber(const QVariant &value);
    static std::optional<qint64> signedFromNumber(const QVariant &value);
    static std::optional<quint64> unsignedFromNumber(const QVariant &value);

private:
    bool storeNumber(int index, quint64 value);

    std::span<const QRVMountSetting> m_rows;
    std::vector<quint64> m_numbers;
    std::vector<std::optional<QString>> m_texts;
};
