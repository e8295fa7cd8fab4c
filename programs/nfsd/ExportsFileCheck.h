#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class NFSExport;

// What the NFS server checks before it exports a file: every line that is not blank or a comment
// must scan as a share, every path it shares must be a folder of the system root, every client
// must be an address, a known netgroup or a host name that resolves, and no folder may be
// exported twice to the same client. The per-share validation of the application cannot see the
// last two, so the server is the one that has to refuse them.
class ExportsFileCheck
{
public:
    // Checks the file at systemPath (under the system root). The problems come one per entry, in
    // line order, each naming its line; none means the file is accepted. shares, when given, gets
    // every line that scanned as a share, in file order.
    static QStringList problemsOfFileAtPath(const QString &systemPath,
                                            QList<std::shared_ptr<NFSExport>> *shares = nullptr);
};
