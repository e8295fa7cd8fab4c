/*
 * Carries searches, creation and deletion of Mounts records over one libldap connection, which a
 * node owns from open to its destructor. open prepares the handle, sets its options, starts TLS
 * where the address calls for it and reads the root DSE, so a node handed to a caller has a base
 * to build DNs from. setCredentials changes the identity of that same connection, and later
 * searches, adds and deletes run under it. One attribute table translates in both directions, to
 * the server's names on creation and back to the layer's on a query. errorForResult turns the
 * library's result codes into directory errors.
 */
#include "foundation/QRVLDAPDirectoryNode.h"

#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"
#include "foundation/QRVMemoryDirectoryRecord.h"

#include <ldap.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <deque>
#include <vector>

namespace {

// The directory attribute of each Mounts attribute of the layer.
struct AttributeMapping
{
    // The key as it stands in a record's attribute map; ldap is the name the server's schema uses
    // for the same values.
    QString layer;
    const char *ldap;
};
// Both lookups below walk this one table, so a row added here works for creation and for queries
// at once. An attribute without a row is refused on creation and dropped from query results.
const AttributeMapping MountAttributes[] = {
    {QRVDirectoryRecord::kODAttributeTypeVFSType, "tarnwickVFSType"},
    {QRVDirectoryRecord::kODAttributeTypeVFSLinkDir, "tarnwickVFSLinkDir"},
    {QRVDirectoryRecord::kODAttributeTypeVFSOpts, "tarnwickVFSOpts"},
};

// Compares exactly, because the keys come from the layer's own constants. An empty result means
// the attribute has no place on the server, and createRecordWithRecordType refuses the whole
// record for it.
QByteArray ldapAttributeFor(const QString &attribute)
{
    for (const AttributeMapping &mapping : MountAttributes) {
        if (mapping.layer == attribute)
            return mapping.ldap;
    }
    return QByteArray();
}

// Compares without regard to case, since LDAP attribute names are case-insensitive and a server
// may answer in its own spelling: "tarnwickvfstype" still finds the file-system type. An empty
// result marks attributes such as objectClass, which the query then leaves out.
QString layerAttributeFor(const char *attribute)
{
    for (const AttributeMapping &mapping : MountAttributes) {
        if (qstricmp(mapping.ldap, attribute) == 0)
            return mapping.layer;
    }
    return QString();
}

// The server's own words for a failure: its result text and diagnostic message.
QString serverReason(LDAP *ldap, int code)
{
    // The library's text for the code comes first and the diagnostic, if there is one, follows
    // after a colon. The diagnostic belongs to the last operation on the handle, so this has to
    // run before another call is made on it.
    QString reason = QString::fromUtf8(ldap_err2string(code));
    char *diagnostic = nullptr;
    if (ldap && ldap_get_option(ldap, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
        if (*diagnostic)
            reason += QStringLiteral(": ") + QString::fromUtf8(diagnostic);
        // The option hands out an allocated copy, which is freed here even when it is an empty
        // text.
        ldap_memfree(diagnostic);
    }
    return reason;
}

// Sorts a result code into the layer's error codes, while the server's own wording stays in the
// reason. Callers test the mapped code, as open does for connection failures, so moving a case to
// another group changes their behaviour too.
Error errorForResult(LDAP *ldap, int code, const QString &description)
{
    // Codes without a case below keep this general error, and the reason text still tells them
    // apart.
    QRVDirectoryError::Code mapped = QRVDirectoryError::PluginError;
    switch (code) {
    case LDAP_ALREADY_EXISTS:
        mapped = QRVDirectoryError::RecordAlreadyExists;
        break;
    // All three mean the operation was refused for the present identity or connection: too few
    // rights, a stronger login wanted, or encryption wanted.
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
        mapped = QRVDirectoryError::RecordPermissionError;
        break;
    case LDAP_UNWILLING_TO_PERFORM:
        mapped = QRVDirectoryError::RecordReadOnlyNode;
        break;
    case LDAP_NO_SUCH_OBJECT:
        mapped = QRVDirectoryError::RecordNoLongerExists;
        break;
    case LDAP_INVALID_CREDENTIALS:
        mapped = QRVDirectoryError::CredentialsInvalid;
        break;
    // The first is the library giving up its wait, the second the server stopping at its own time
    // limit; callers see both as one timeout.
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
        mapped = QRVDirectoryError::QueryTimeout;
        break;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
        mapped = QRVDirectoryError::NodeConnectionFailed;
        break;
    default:
        break;
    }
    return QRVDirectoryError::error(mapped, description, serverReason(ldap, code));
}

// Keeps the bytes that a berval merely points to. The result of value() is usable only while this
// object lives and its bytes stay unchanged, so callers hold it in a named variable across the
// library call.
struct OwnedBerval
{
    QByteArray bytes;
    berval value() { return berval{ber_len_t(bytes.size()), bytes.data()}; }
};

// Judges the address as written and looks nothing up, so a host name that resolves to this
// computer still counts as remote. Text that is neither localhost nor a numeric loopback address
// gives false, and so does an empty host.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

timeval limitOf(const QRVLDAPServerConfiguration &configuration)
{
    return timeval{configuration.timeLimitSeconds, 0};
}

} // namespace

// Takes over the handle, which must not be unbound elsewhere. The base is still empty at this
// point; open fills it in before it gives the node away.
QRVLDAPDirectoryNode::QRVLDAPDirectoryNode(const QString &nodeName, const QRVLDAPServerConfiguration &configuration,
                                           LDAP *ldap)
    : m_nodeName(nodeName)
    , m_configuration(configuration)
    , m_ldap(ldap)
{
}

QRVLDAPDirectoryNode::~QRVLDAPDirectoryNode()
{
    // Unbinding closes the connection and also frees the handle, so m_ldap must not be used after
    // this.
    if (m_ldap)
        ldap_unbind_ext_s(m_ldap, nullptr, nullptr);
}

bool QRVLDAPDirectoryNode::requiresTransportSecurity(const QString &uri)
{
    LDAPURLDesc *description = nullptr;
    // An address that cannot be parsed counts as one that needs TLS, so a mistake in it leads to
    // the stricter side.
    if (ldap_url_parse(uri.toUtf8().constData(), &description) != LDAP_URL_SUCCESS)
        return true;
    const QString scheme = QString::fromLatin1(description->lud_scheme).toLower();
    const QString host = QString::fromUtf8(description->lud_host ? description->lud_host : "");
    // Scheme and host were copied into strings above, because the description owns the texts it
    // points to.
    ldap_free_urldesc(description);
    // ldapi is a socket on this computer and its host part is a path, so the loopback test would
    // not fit it.
    if (scheme == QStringLiteral("ldapi"))
        return false;
    return !isLoopbackHost(host);
}

// Makes characters with a meaning in filters stand for themselves: a star in a user name matches a
// star and not any text. An empty result comes from an empty value as well as from a failure of
// the library.
QString QRVLDAPDirectoryNode::escapedFilterValue(const QString &value)
{
    OwnedBerval in{value.toUtf8()};
    berval input = in.value();
    berval output{0, nullptr};
    if (ldap_bv2escaped_filter_value(&input, &output) != 0)
        return QString();
    const QString escaped = QString::fromUtf8(output.bv_val, qsizetype(output.bv_len));
    ber_memfree(output.bv_val);
    return escaped;
}

QString QRVLDAPDirectoryNode::escapedDNValue(const QString &value)
{
    // One RDN "cn=<value>" written by the library, which escapes the value as RFC 4514 asks.
    OwnedBerval type{QByteArrayLiteral("cn")};
    OwnedBerval text{value.toUtf8()};
    LDAPAVA ava{};
    ava.la_attr = type.value();
    ava.la_value = text.value();
    ava.la_flags = LDAP_AVA_STRING;
    // The library expects a list of pointers ended by null; this RDN has a single attribute and
    // value.
    LDAPAVA *avas[] = {&ava, nullptr};
    berval rdn{0, nullptr};
    if (ldap_rdn2bv(avas, &rdn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
        return QString();
    const QString written = QString::fromUtf8(rdn.bv_val, qsizetype(rdn.bv_len));
    ber_memfree(rdn.bv_val);
    // Drops the three characters "cn=" that were written only to have the library escape the
    // value. An empty result can mean that the writing failed.
    return written.mid(3);
}

QString QRVLDAPDirectoryNode::distinguishedNameForMount(const QString &recordName) const
{
    // With the base "dc=example,dc=org" the name "data" gives
    // "cn=data,ou=mounts,dc=example,dc=org". The three texts go in with one arg call, which fills
    // the places in a single pass; chained calls would treat a "%2" inside a record name as a
    // place to fill.
    return QStringLiteral("cn=%1,%2,%3").arg(escapedDNValue(recordName), MountsContainer, m_base);
}

std::shared_ptr<QRVLDAPDirectoryNode> QRVLDAPDirectoryNode::open(const QString &nodeName,
                                                                 const QRVLDAPServerConfiguration &configuration,
                                                                 Error *error)
{
    const QString description = QStringLiteral("Unable to open the node %1.").arg(nodeName);
    LDAP *ldap = nullptr;
    // This only checks the address and prepares a handle. Nothing is sent yet, so an unreachable
    // server shows up later, at StartTLS or at the root DSE search.
    int result = ldap_initialize(&ldap, configuration.uri.toUtf8().constData());
    if (result != LDAP_SUCCESS || !ldap) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::SessionProxyUnknownHost, description,
                                                 QStringLiteral("The server address %1 is not valid.").arg(configuration.uri)));
        return nullptr;
    }
    // From here the node owns the connection and unbinds it on every way out.
    std::shared_ptr<QRVLDAPDirectoryNode> node(new QRVLDAPDirectoryNode(nodeName, configuration, ldap));
    // Has to be set before the first request, because StartTLS is an extended operation of
    // protocol version 3.
    const int version = LDAP_VERSION3;
    const timeval limit = limitOf(configuration);
    const int seconds = configuration.timeLimitSeconds;
    ldap_set_option(ldap, LDAP_OPT_PROTOCOL_VERSION, &version);
    // The one configured limit is applied in three places: to connecting, to the library's wait
    // for an answer, and as the limit the server is asked to keep. Binds, adds and deletes take no
    // limit argument of their own and depend on these options.
    ldap_set_option(ldap, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ldap, LDAP_OPT_TIMEOUT, &limit);
    ldap_set_option(ldap, LDAP_OPT_TIMELIMIT, &seconds);
    // The library does not follow referrals, so a request is not carried on to another server that
    // has not passed the checks made here.
    ldap_set_option(ldap, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // With this setting the handshake fails unless the server presents a certificate that can be
    // verified.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(ldap, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    // The TLS context is built from the options set so far, so this comes after the certificate
    // demand; the other way round the demand would not reach the context. Zero asks for a client
    // context.
    const int newContext = 0;
    ldap_set_option(ldap, LDAP_OPT_X_TLS_NEWCTX, &newContext);

    if (requiresTransportSecurity(configuration.uri)
        && !configuration.uri.startsWith(QStringLiteral("ldaps://"), Qt::CaseInsensitive)) {
        result = ldap_start_tls_s(ldap, nullptr, nullptr);
        if (result != LDAP_SUCCESS) {
            // Mapped first only to get the reason text, which is then placed inside an error that
            // tells the caller the transport was the problem. The handle must still be open here,
            // since the diagnostic is read from it.
            Error failure = errorForResult(ldap, result, description);
            failure = QRVDirectoryError::error(QRVDirectoryError::CredentialsTransportInsecure, description,
                                               QStringLiteral("The server %1 offers no verified TLS connection (%2), and "
                                                              "credentials are never sent to it in clear.")
                                                   .arg(configuration.uri, failure.localizedFailureReason()));
            setError(error, failure);
            return nullptr;
        }
    }

    // The root DSE shows that the server answers, and names the base when none is configured.
    char namingContexts[] = "namingContexts";
    // The library takes writable strings and a list ended by null, hence the char array instead of
    // a literal.
    char *attributes[] = {namingContexts, nullptr};
    LDAPMessage *answer = nullptr;
    timeval searchLimit = limit;
    // A base search on the empty DN reads the root DSE, a single entry, so a size limit of 1 is
    // enough.
    result = ldap_search_ext_s(ldap, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr, &searchLimit,
                               1, &answer);
    if (result != LDAP_SUCCESS) {
        Error failure = errorForResult(ldap, result, description);
        // A server that is down and one that does not answer in time are the same to someone
        // opening a node. Other failures keep their own code.
        if (failure.code() == QRVDirectoryError::NodeConnectionFailed || failure.code() == QRVDirectoryError::QueryTimeout)
            failure = QRVDirectoryError::error(QRVDirectoryError::NodeConnectionFailed, description,
                                               QStringLiteral("The server %1 cannot be reached: %2")
                                                   .arg(configuration.uri, failure.localizedFailureReason()));
        // A failed search can still leave a message behind, which has to be freed on this path
        // too.
        if (answer)
            ldap_msgfree(answer);
        setError(error, failure);
        return nullptr;
    }
    node->m_base = configuration.searchBase;
    // A configured base wins and the announced contexts are then not read. Without one the first
    // value is taken: of "dc=a" and "dc=b" the node uses "dc=a".
    if (LDAPMessage *entry = ldap_first_entry(ldap, answer); entry && node->m_base.isEmpty()) {
        if (berval **values = ldap_get_values_len(ldap, entry, namingContexts)) {
            if (values[0])
                node->m_base = QString::fromUtf8(values[0]->bv_val, qsizetype(values[0]->bv_len));
            ldap_value_free_len(values);
        }
    }
    ldap_msgfree(answer);
    // Every DN and search of the node is built on the base, so a node without one is not handed
    // out.
    if (node->m_base.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::NodeConnectionFailed, description,
                                                 QStringLiteral("The server %1 announces no naming context.").arg(configuration.uri)));
        return nullptr;
    }
    return node;
}

QVariantMap QRVLDAPDirectoryNode::nodeDetailsForKeys(const QStringList &keys, Error *) const
{
    QVariantMap details;
    // Only this key is answered, from the configuration; other keys are simply absent from the
    // map, without an error.
    if (keys.contains(kODAttributeTypeReadOnlyNode))
        details.insert(kODAttributeTypeReadOnlyNode, m_configuration.readOnly ? ReadOnlyValue : ReadWriteValue);
    return details;
}

// Turns the name into a DN, then binds the shared connection as that DN. The uid search runs under
// whatever identity the connection has at that moment, anonymous or an earlier user, so that
// identity must be able to read uid below the base.
bool QRVLDAPDirectoryNode::setCredentials(const QString &recordType, const QString &recordName, const QString &password,
                                          Error *error)
{
    const QString description = QStringLiteral("Unable to set the node's credentials.");
    const auto invalid = [&] {
        setError(error, QRVDirectoryError::credentialsInvalid());
        // Back to anonymous: the earlier credentials no longer count.
        berval none{0, nullptr};
        ldap_sasl_bind_s(m_ldap, "", LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
        return false;
    };
    // An empty type is taken as a user. This refusal comes before any traffic and leaves the
    // present identity of the connection in place.
    if (!recordType.isEmpty() && recordType != QRVDirectoryRecord::kODRecordTypeUsers) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::CredentialsMethodNotSupported, description,
                                                 QStringLiteral("Only user credentials are supported.")));
        return false;
    }
    // A simple bind with an empty password is an anonymous bind that succeeds: refuse it here.
    if (recordName.isEmpty() || password.isEmpty())
        return invalid();

    QByteArray dn;
    // An equals sign decides between the two forms: "uid=anna,ou=people,dc=example,dc=org" is used
    // as a DN, "anna" is searched as a uid.
    if (recordName.contains(QLatin1Char('='))) {
        LDAPDN parsed = nullptr;
        // Checks the syntax only; whether the entry exists is left for the bind to find out.
        if (ldap_str2dn(recordName.toUtf8().constData(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
            return invalid();
        ldap_dnfree(parsed);
        dn = recordName.toUtf8();
    } else {
        const QByteArray filter = QStringLiteral("(uid=%1)").arg(escapedFilterValue(recordName)).toUtf8();
        char noAttributes[] = LDAP_NO_ATTRS;
        char *attributes[] = {noAttributes, nullptr};
        LDAPMessage *answer = nullptr;
        timeval limit = limitOf(m_configuration);
        // Two entries are enough to know that a uid is not unique. With two matches the count is
        // 2, with more the server reports the size limit, and in both cases no DN is chosen. Only
        // the DN is wanted, so no attributes are requested.
        const int result = ldap_search_ext_s(m_ldap, m_base.toUtf8().constData(), LDAP_SCOPE_SUBTREE, filter.constData(),
                                             attributes, 0, nullptr, nullptr, &limit, 2, &answer);
        const bool single = result == LDAP_SUCCESS && ldap_count_entries(m_ldap, answer) == 1;
        if (single) {
            char *found = ldap_get_dn(m_ldap, ldap_first_entry(m_ldap, answer));
            dn = found ? QByteArray(found) : QByteArray();
            ldap_memfree(found);
        }
        if (answer)
            ldap_msgfree(answer);
        // A lost or silent server is reported as such, so that the user is not told the password
        // was wrong. Other search failures leave the DN empty and end as invalid credentials, just
        // like an unknown or ambiguous uid.
        if (result == LDAP_TIMEOUT || result == LDAP_SERVER_DOWN) {
            setError(error, errorForResult(m_ldap, result, description));
            return false;
        }
        if (dn.isEmpty())
            return invalid();
    }
    QByteArray secret = password.toUtf8();
    berval credentials{ber_len_t(secret.size()), secret.data()};
    const int result = ldap_sasl_bind_s(m_ldap, dn.constData(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    // Overwrites this UTF-8 copy as soon as the bind is done, before any of the returns below.
    secret.fill('\0');
    if (result == LDAP_INVALID_CREDENTIALS)
        return invalid();
    if (result != LDAP_SUCCESS) {
        setError(error, errorForResult(m_ldap, result, description));
        return false;
    }
    return true;
}

QList<std::shared_ptr<QRVDirectoryRecord>> QRVLDAPDirectoryNode::recordsForQuery(const QRVDirectoryQuery &query,
                                                                                 Error *error)
{
    QList<std::shared_ptr<QRVDirectoryRecord>> results;
    // A query for other record types is not a failure: the node has none, so the answer is an
    // empty list without an error.
    if (!query.recordTypes().contains(QRVDirectoryRecord::kODRecordTypeMounts))
        return results;
    const QByteArray base = (MountsContainer + QLatin1Char(',') + m_base).toUtf8();
    const QByteArray filter = QStringLiteral("(objectClass=%1)").arg(MountObjectClass).toUtf8();
    LDAPMessage *answer = nullptr;
    timeval limit = limitOf(m_configuration);
    // Zero asks the server for no limit. A larger 64-bit maximum is cut to INT_MAX before the
    // conversion, because the library takes an int and the value would otherwise change in it.
    const int sizeLimit = query.maximumResults() > 0 ? int(qMin<qint64>(query.maximumResults(), INT_MAX)) : 0;
    const int result = ldap_search_ext_s(m_ldap, base.constData(), LDAP_SCOPE_ONELEVEL, filter.constData(), nullptr, 0,
                                         nullptr, nullptr, &limit, sizeLimit, &answer);
    // A server on which the mounts container was never created has no records yet, which is an
    // empty answer and not an error.
    if (result == LDAP_NO_SUCH_OBJECT) {
        if (answer)
            ldap_msgfree(answer);
        return results;
    }
    // A server's own size limit cuts the answer short: that is a failure with what arrived, never a
    // silently shorter list. Only the limit the query asked for itself is a complete answer.
    const bool reachedOwnLimit = result == LDAP_SIZELIMIT_EXCEEDED && sizeLimit > 0
                                 && ldap_count_entries(m_ldap, answer) >= sizeLimit;
    // The loop below still runs after an error, so a caller can get records and an error together.
    // With a wanted maximum of 5, five entries and the size-limit code are complete; three entries
    // with the same code set the error and return the three.
    if (result != LDAP_SUCCESS && !reachedOwnLimit)
        setError(error, errorForResult(m_ldap, result, QStringLiteral("Unable to search the node %1.").arg(m_nodeName)));
    for (LDAPMessage *entry = answer ? ldap_first_entry(m_ldap, answer) : nullptr; entry;
         entry = ldap_next_entry(m_ldap, entry)) {
        QString name;
        QMap<QString, QVariantList> attributes;
        BerElement *position = nullptr;
        for (char *attribute = ldap_first_attribute(m_ldap, entry, &position); attribute;
             attribute = ldap_next_attribute(m_ldap, entry, position)) {
            // Empty for attributes outside the table. These are read and then dropped, so
            // objectClass does not appear in the record.
            const QString layer = layerAttributeFor(attribute);
            const bool isName = qstricmp(attribute, "cn") == 0;
            if (berval **values = ldap_get_values_len(m_ldap, entry, attribute)) {
                QVariantList list;
                for (berval **value = values; *value; ++value)
                    list.append(QString::fromUtf8((*value)->bv_val, qsizetype((*value)->bv_len)));
                ldap_value_free_len(values);
                // The name comes from the first cn value and goes to the record on its own, not
                // into its attributes.
                if (isName && !list.isEmpty())
                    name = list.first().toString();
                else if (!layer.isEmpty())
                    attributes.insert(layer, list);
            }
            ldap_memfree(attribute);
        }
        // The position is freed without its buffer, hence the 0: the buffer belongs to the
        // message, which ldap_msgfree releases.
        if (position)
            ber_free(position, 0);
        auto record = std::make_shared<QRVMemoryDirectoryRecord>(QRVDirectoryRecord::kODRecordTypeMounts, name, attributes);
        // The record is handed a weak reference, so the node does not depend on a cycle between
        // the two being broken.
        record->attachToNode(weak_from_this());
        results.append(record);
    }
    if (answer)
        ldap_msgfree(answer);
    return results;
}

std::shared_ptr<QRVDirectoryRecord> QRVLDAPDirectoryNode::createRecordWithRecordType(
    const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes, Error *error)
{
    const QString description = QStringLiteral("Unable to create the record.");
    if (recordType != QRVDirectoryRecord::kODRecordTypeMounts) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordTypeDisabled, description,
                                                 QStringLiteral("The node %1 keeps no records of type %2.").arg(m_nodeName, recordType)));
        return nullptr;
    }
    if (recordName.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordParameterError, description,
                                                 QStringLiteral("The record has no name.")));
        return nullptr;
    }
    // The texts and the pointers the library reads stay alive in these lists until the call ends
    // (a deque keeps its elements in place as it grows).
    std::deque<QByteArray> texts;
    // values and valuePointers run in step with modifications: index n in each belongs to the same
    // attribute. The berval lists may move while they grow, so pointers into them are taken only
    // in the later pass.
    std::vector<std::vector<berval>> values;
    std::vector<std::vector<berval *>> valuePointers;
    std::vector<LDAPMod> modifications;
    const auto addAttribute = [&](const QByteArray &type, const QVariantList &list) {
        texts.push_back(type);
        // Taken from the stored copy, not from the argument, because the library reads this text
        // after the lambda has returned.
        char *typeText = texts.back().data();
        values.emplace_back();
        for (const QVariant &value : list) {
            // Byte arrays are sent unchanged, other values as UTF-8 text.
            texts.push_back(value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8());
            values.back().push_back(berval{ber_len_t(texts.back().size()), texts.back().data()});
        }
        LDAPMod modification{};
        // The second flag tells the library to read the values as bervals with a length, so a
        // value may contain zero bytes.
        modification.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
        modification.mod_type = typeText;
        modifications.push_back(modification);
    };
    // An entry needs an object class, and its cn has to agree with the RDN of the DN built below;
    // both therefore come from here and not from the caller's attributes.
    addAttribute(QByteArrayLiteral("objectClass"), {MountObjectClass});
    addAttribute(QByteArrayLiteral("cn"), {recordName});
    for (auto attribute = attributes.constBegin(); attribute != attributes.constEnd(); ++attribute) {
        // The name was already added as cn. Empty lists are skipped because an LDAP attribute
        // cannot exist without a value.
        if (attribute.key() == QRVDirectoryRecord::kODAttributeTypeRecordName || attribute.value().isEmpty())
            continue;
        const QByteArray type = ldapAttributeFor(attribute.key());
        // An unknown attribute ends the creation before anything is sent, so no entry is stored
        // with part of its attributes missing.
        if (type.isEmpty()) {
            setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordParameterError, description,
                                                     QStringLiteral("Mounts records have no attribute %1.").arg(attribute.key())));
            return nullptr;
        }
        addAttribute(type, attribute.value());
    }
    valuePointers.resize(values.size());
    std::vector<LDAPMod *> list;
    // Links the finished lists together. A type "nfs" with the options "ro" and "nosuid" makes
    // four modifications, counting objectClass and cn, and the options' pointer list has three
    // elements: two values and the closing null.
    for (size_t index = 0; index < modifications.size(); ++index) {
        for (berval &value : values[index])
            valuePointers[index].push_back(&value);
        valuePointers[index].push_back(nullptr);
        modifications[index].mod_bvalues = valuePointers[index].data();
    }
    for (LDAPMod &modification : modifications)
        list.push_back(&modification);
    list.push_back(nullptr);

    const QByteArray dn = distinguishedNameForMount(recordName).toUtf8();
    const int result = ldap_add_ext_s(m_ldap, dn.constData(), list.data(), nullptr, nullptr);
    if (result != LDAP_SUCCESS) {
        setError(error, result == LDAP_ALREADY_EXISTS ? QRVDirectoryError::recordAlreadyExists(recordName)
                                                      : errorForResult(m_ldap, result, description));
        return nullptr;
    }
    // The returned record is made from the arguments and not read back from the server. The name
    // is taken out because the record gets it separately, as it does in a query.
    QMap<QString, QVariantList> stored = attributes;
    stored.remove(QRVDirectoryRecord::kODAttributeTypeRecordName);
    auto record = std::make_shared<QRVMemoryDirectoryRecord>(recordType, recordName, stored);
    record->attachToNode(weak_from_this());
    return record;
}

bool QRVLDAPDirectoryNode::deleteRecord(const QRVDirectoryRecord &record, Error *error)
{
    if (record.recordType() != QRVDirectoryRecord::kODRecordTypeMounts) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordTypeDisabled, QStringLiteral("Unable to delete the record."),
                                                 QStringLiteral("The node %1 keeps no records of type %2.")
                                                     .arg(m_nodeName, record.recordType())));
        return false;
    }
    // The entry is found by type and name alone; the other attributes of the record are not
    // compared. If it is already gone, the server's answer becomes RecordNoLongerExists.
    const QByteArray dn = distinguishedNameForMount(record.recordName()).toUtf8();
    const int result = ldap_delete_ext_s(m_ldap, dn.constData(), nullptr, nullptr);
    if (result != LDAP_SUCCESS) {
        setError(error, errorForResult(m_ldap, result, QStringLiteral("Unable to delete the record.")));
        return false;
    }
    return true;
}
