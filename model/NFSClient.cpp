#include "model/NFSClient.h"

#include "model/NFSExport.h"
#include "model/NFSExportsLineScanner.h"
#include "model/QRVTarnwickError.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Utf16Search.h"

#include <algorithm>

namespace {

constexpr const char *InvalidClientReason = "The specified client is invalid.";
constexpr const char *InvalidClientSuggestion = "Please use a valid specification for the client.";

} // namespace

NFSClient::NFSClient()
    : m_specifier(QStringLiteral("localhost"))
{ }

std::shared_ptr<NFSClient> NFSClient::clientWithSpecifier(const QString &specifier)
{
    auto client = std::make_shared<NFSClient>();
    client->m_specifier = specifier;
    return client;
}

QStringList NFSClient::archiveClassNames() const
{
    return QStringList{className()} + ArchivableObject::archiveClassNames();
}

void NFSClient::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(m_specifier.isNull() ? QVariant() : QVariant(m_specifier), QStringLiteral("Specifier"));
}

std::shared_ptr<NFSClient> NFSClient::initWithCoder(KeyedUnarchiver &coder)
{
    auto client = std::make_shared<NFSClient>();
    const QVariant specifier = coder.decodeObject(QStringLiteral("Specifier"));
    if (specifier.isValid() && specifier.typeId() != QMetaType::QString) {
        coder.failForUnexpectedValue(QStringLiteral("Specifier"));
        return nullptr;
    }
    client->m_specifier = specifier.toString();
    return client;
}

void NFSClient::setSpecifier(const QString &specifier)
{
    setValue(m_specifier, specifier, QStringLiteral("specifier"));
}

bool NFSClient::isEqualToNFSClient(const NFSClient *other) const
{
    return other && !m_specifier.isNull() && !other->m_specifier.isNull() && m_specifier == other->m_specifier;
}

QString NFSClient::description() const
{
    return QStringLiteral("%1: '%2'\n").arg(className(), m_specifier);
}

bool NFSClient::isSpecifierWritableToExportsFile(const QString &specifier, Error *error)
{
    // A leading hyphen would be read as an option, a leading slash as a folder of the share when
    // the client follows the paths: so would a slash after an opening quote or a backslash, which
    // the reader takes as a path's, so the reader's own look decides.
    // Control characters (below U+0020 and U+007F) and the blank lie below "!".
    const bool writable = Utf16Search::indexOfUnitBelowOr(specifier, u'!', u'=', u'\x7F') == specifier.size()
        && !specifier.startsWith(u'-') && !NFSExportsLineScanner(specifier).isPathBeginningWith(u'/');
    if (!writable)
        setError(error,
            QRVTarnwickError::make(206,
                "The specified client contains a blank, an equals sign or a control character, or it "
                "begins with a hyphen or a slash. The exports file cannot hold such a client.",
                InvalidClientReason, InvalidClientSuggestion));
    return writable;
}

bool NFSClient::validateSpecifier(QString *specifier, Error *error) const
{
    Q_ASSERT_X(specifier, "NFSClient", "no specifier given");
    if (!specifier)
        return false;
    if (!isSpecifierWritableToExportsFile(*specifier, error))
        return false;
    // A netgroup, a host name or an address: a host object is made for every non-empty text (an
    // unresolvable name included), so neither a netgroup nor a host lookup decides anything here,
    // and the check of a long list of shares asks no name service.
    if (!specifier->isEmpty())
        return true;
    setError(error,
        QRVTarnwickError::make(206,
            "The specified item does not seem to identify a client. The operating system could not decode "
            "the entry as a netgroup, DNS name, or Internet address within an acceptable time.",
            InvalidClientReason, InvalidClientSuggestion));
    return false;
}
