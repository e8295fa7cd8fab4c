/*
 * Declares the modification marker of a row as dependent on its count and its availability.
 */
#include "documents/NFSStatisticsCounterRow.h"

const ObservableObject::KeyDependencies &NFSStatisticsCounterRow::keyDependencies() const
{
    static const KeyDependencies table(ObservableObject::keyDependencies(),
                                       {{ModificationMarkerKey, {CountKey, IsAvailableKey}}});
    return table;
}
