/*
 * Supplies the account table with rows, column texts and a search filter. The base class reads the
 * rows through two functions that look into a list owned by the caller, so nothing is copied here
 * at construction. A new search text takes effect once rearrangeObjects() turns it into a filter
 * predicate.
 */
#include "documents/QRVIdentityArrayController.h"

#include "documents/QRVValueTransformer.h"
#include "platform/StringTable.h"

namespace {

QList<QRVArrayController::Column> identityColumns()
{
    const auto posixID = QRVValueTransformer::valueTransformerForName(QStringLiteral("QRVIntegerToPOSIXIDTransformer"));
    return {
        {StringTable::localizedString("ID"),
         [posixID](const QVariant &object) {
             return posixID->transformedValue(qint64(object.value<QRVIdentity>().posixIdentification()));
         }},
        {StringTable::localizedString("Name"),
         [](const QVariant &object) { return QVariant(object.value<QRVIdentity>().posixName().value_or(QString())); }},
        {StringTable::localizedString("Full Name"),
         [](const QVariant &object) { return QVariant(object.value<QRVIdentity>().fullName().value_or(QString())); }},
    };
}

} // namespace

// The functions keep the bare pointer, so the list has to outlive this controller, and its owner
// calls reload() after changing it.
QRVIdentityArrayController::QRVIdentityArrayController(const QList<QRVIdentity> *identities, QObject *parent)
    : QRVArrayController([identities] { return identities->size(); },
                         [identities](qsizetype index) { return QVariant::fromValue(identities->at(index)); },
                         identityColumns(), parent)
{
}

// A missing name counts as empty and so matches no search text: "ADM" finds "admin", but not an
// account without names.
bool QRVIdentityArrayController::identityMatchesSearchString(const QRVIdentity &identity, const QString &searchString)
{
    if (searchString.isEmpty())
        return true;
    if (identity.posixName().value_or(QString()).contains(searchString, Qt::CaseInsensitive))
        return true;
    return identity.fullName().value_or(QString()).contains(searchString, Qt::CaseInsensitive);
}

void QRVIdentityArrayController::rearrangeObjects()
{
    if (m_searchString.isEmpty()) {
        setFilterPredicate({});
        return;
    }
    // The predicate holds its own copy of the text, so a later setSearchString() does not alter a
    // filter in force.
    setFilterPredicate([search = m_searchString](const QVariant &object) {
        return identityMatchesSearchString(object.value<QRVIdentity>(), search);
    });
}
