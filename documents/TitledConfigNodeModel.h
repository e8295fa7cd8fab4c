#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

class ConfigurationTopic;
class TitledConfigNode;

// The outline of a configuration window as an item model: the header nodes at the top level and
// the leaves of their topics below them. The model owns the nodes. Nodes are only ever appended
// (a header, or a leaf under a header, with the row signals a view needs to show it in place) or
// all removed at once, when the document builds its outline anew.
class TitledConfigNodeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit TitledConfigNodeModel(QObject *parent = nullptr);
    ~TitledConfigNodeModel() override;

    const std::vector<std::unique_ptr<TitledConfigNode>> &configurationNodes() const { return m_headers; }
    TitledConfigNode *appendHeader(const QString &title);
    // The leaf of the topic, appended to the header's children; null without a header or topic.
    TitledConfigNode *appendLeaf(TitledConfigNode *header, ConfigurationTopic *topic);
    void removeAllNodes();

    // The node at an index and back; null and an invalid index for the root.
    TitledConfigNode *nodeForIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(const TitledConfigNode *node) const;
    QModelIndex indexForTopic(const ConfigurationTopic *topic) const;
    // The rows from the top down to the index ({header, child} for a leaf); empty for the root.
    static QList<int> indexPath(const QModelIndex &index);
    QModelIndex indexForPath(const QList<int> &path) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<std::unique_ptr<TitledConfigNode>> m_headers;
};
