#pragma once

#include "platform/ObservableObject.h"

#include <QString>

#include <memory>

// One row of a statistics topic's counter table: the counter's name and its count. Rows are made
// once, in the order of the topic's name list; a refresh changes only their counts, so that the
// table redraws the cells that changed. A counter this system's kernel does not keep is marked
// unavailable rather than shown as a zero that nobody counted.
class NFSStatisticsCounterRow : public ObservableObject
{
public:
    static inline const QString NameKey = QStringLiteral("Name");
    static inline const QString CountKey = QStringLiteral("Count");
    static inline const QString IsAvailableKey = QStringLiteral("isAvailable");

    explicit NFSStatisticsCounterRow(const QString &name)
        : m_name(name)
    {
    }

    const QString &name() const { return m_name; }
    // 0 until the first refresh.
    qint64 count() const { return m_count; }
    bool isAvailable() const { return m_isAvailable; }
    void setCount(qint64 count, bool available)
    {
        setValue(m_count, count, CountKey);
        setValue(m_isAvailable, available, IsAvailableKey);
    }

    const KeyDependencies &keyDependencies() const override;

private:
    QString m_name;
    qint64 m_count = 0;
    bool m_isAvailable = true;
};

