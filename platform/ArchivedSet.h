#pragma once

#include <QMetaType>
#include <QVariantList>

// A set read from a keyed archive. Older document files stored some lists as sets (the security
// mechanisms of a share); the model classes turn them into lists, so a set only needs to carry
// its elements, in the order the archive lists them.
struct ArchivedSet
{
    QVariantList elements;
    bool operator==(const ArchivedSet &other) const { return elements == other.elements; }
};

Q_DECLARE_METATYPE(ArchivedSet)
