#pragma once

#include <QtGlobal>

// One stored setting of a mount request: one row of its class's table. The rows describe each
// setting once, and the reset, the option list, the persistent forms, key-value access and change
// notification all walk the same rows, so that no setting can be forgotten in one of them.
struct QRVMountSetting
{
    enum class Type { Bool, Unsigned, Signed, Text };

    // How the option list writes the setting. Word: the word when YES. Number: the prefix and the
    // value when it differs from the unset value. Text: the prefix and the text when not empty.
    // Special: the class's own rule at this row (or none, for the rows that a rule covers).
    enum class Writing { None, Word, Number, Text, Special };

    const char *property;    // the key-value name, which is also the getter's name
    const char *key;         // the archive and property-list key
    Type type;
    Writing writing;
    const char *written;     // the word, or the prefix in front of the value
    quint64 unset = 0;       // for numbers and flags; signed values as their bit pattern
    bool unsetIsNil = false; // for texts: nil rather than the empty text
    bool isRepeatable = false;         // may be named more than once in one option list
    bool isArchivedOptionally = false; // older archives lack it, so it is read only when present
};
