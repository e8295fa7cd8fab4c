#pragma once

#include "documents/QRVArrayController.h"
#include "foundation/QRVIdentity.h"

#include <QList>

// The identity panel's table: the identities it is given, in their order (by POSIX id), the
// columns ID, name and full name, and a search text that keeps only the identities whose short
// name or, failing that, full name contains it, whatever the case of either.
class QRVIdentityArrayController : public QRVArrayController
{
    Q_OBJECT
public:
    explicit QRVIdentityArrayController(const QList<QRVIdentity> *identities, QObject *parent = nullptr);

    const QString &searchString() const { return m_searchString; }
    void setSearchString(const QString &searchString) { m_searchString = searchString; }
    // Arranges the objects anew for the search text (all of them for an empty one).
    void rearrangeObjects();

    // Whether the identity passes the search text.
    static bool identityMatchesSearchString(const QRVIdentity &identity, const QString &searchString);

private:
    QString m_searchString;
};
