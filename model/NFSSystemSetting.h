#pragma once

#include <QtGlobal>

// One setting of the computer's NFS configuration: one row of the settings table. Every form of
// the configuration (the two files, the property lists per area, the archive, the copying between
// objects, change notification) walks the same rows, so that no setting is forgotten in one of them.
struct NFSSystemSetting
{
    enum class Type { Bool, Unsigned, Signed, Text, OptionList, Variables };

    // Which program the setting belongs to. Client and automounter settings form the first
    // configuration area, the server and its daemons the second.
    enum class Group { Client, Automounter, Server };

    const char *property; // the key-value name, which is also the getter's name
    const char *key;      // the same text in the configuration file, the property list and the archive
    Type type;
    Group group;
    quint64 defaultValue = 0; // for switches and numbers; signed values as their bit pattern
    quint64 maximum = 0;      // the largest value kept by validation, 0 for no limit
    // Archives written before the setting existed lack this key; then the setting keeps its
    // default instead of reading 0, NO or nothing. Null: the setting is always read.
    const char *archiveGate = nullptr;

    int area() const { return group == Group::Server ? 2 : 1; }
    bool isNumeric() const { return type == Type::Bool || type == Type::Unsigned || type == Type::Signed; }
};
