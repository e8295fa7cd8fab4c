#pragma once

#include "platform/ArchivableObject.h"
#include "platform/ObservableObject.h"

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

#include <memory>

class Error;
class KeyedArchiver;
class KeyedUnarchiver;

// One client entry of a share: a host name, an IPv4 or IPv6 address text or a netgroup name,
// exactly as the exports line writes it. Clients are objects with identity, as the share's list
// and the bound tables hold and edit them in place; "specifier" is observable.
class NFSClient : public ArchivableObject, public ObservableObject
{
public:
    // A new client of the computer itself, "localhost".
    NFSClient();
    ~NFSClient() override = default;
    NFSClient(const NFSClient &) = delete;
    NFSClient &operator=(const NFSClient &) = delete;

    static std::shared_ptr<NFSClient> clientWithSpecifier(const QString &specifier);

    // Archived as "Specifier"; a client archived without one has a null specifier.
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    static std::shared_ptr<NFSClient> initWithCoder(KeyedUnarchiver &coder);

    QString className() const { return QStringLiteral("NFSClient"); }

    const QString &specifier() const { return m_specifier; }
    void setSpecifier(const QString &specifier);

    // Equal specifiers; a missing (null) specifier equals nothing, not even another missing one.
    bool isEqualToNFSClient(const NFSClient *other) const;
    bool isEqual(const NFSClient *other) const { return isEqualToNFSClient(other); }
    // The specifier's hash, so that collections of clients keyed by hash and equality keep one
    // client per specifier.
    size_t hash(size_t seed = 0) const { return qHash(m_specifier, seed); }

    // "NFSClient: 'specifier'\n".
    QString description() const;

    // The check of the key "specifier": any non-empty text that the exports file can hold as one
    // client passes, also a host name that does not resolve. The specifier is never changed.
    // specifier must not be null.
    bool validateSpecifier(QString *specifier, Error *error) const;

    // Whether the text can stand in the exports file as one client. Specifiers are written as
    // they are, without escapes, and the file is written as root, so a blank would start a new
    // option ("host -maproot=0"), a leading "-" would be read as an option, an "=" ends a token,
    // and control characters would end or split the line: all of them are refused (code 206).
    static bool isSpecifierWritableToExportsFile(const QString &specifier, Error *error);

private:
    QString m_specifier;
};

Q_DECLARE_METATYPE(std::shared_ptr<NFSClient>)
