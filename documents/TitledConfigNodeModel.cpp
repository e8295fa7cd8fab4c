/*
 * Presents a two-level outline, headers with topic leaves below them, to Qt's item views. The
 * model owns the headers and they own their leaves; each index carries the address of its node.
 * Nodes hold no link to their parent, so rows and parents are found by searching the headers.
 * Changes go through the append and remove methods, which tell the views before and after each
 * one.
 */
#include "documents/TitledConfigNodeModel.h"

#include "documents/ConfigurationTopic.h"
#include "documents/TitledConfigNode.h"

TitledConfigNodeModel::TitledConfigNodeModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    m_headers.reserve(2);
}

TitledConfigNodeModel::~TitledConfigNodeModel() = default;

TitledConfigNode *TitledConfigNodeModel::appendHeader(const QString &title)
{
    const int row = int(m_headers.size());
    // The views must hear of the row before the vector grows, so the row number is taken from the
    // old size.
    beginInsertRows(QModelIndex(), row, row);
    m_headers.push_back(TitledConfigNode::initAsHeaderWithTitle(title));
    endInsertRows();
    return m_headers.back().get();
}

TitledConfigNode *TitledConfigNodeModel::appendLeaf(TitledConfigNode *header, ConfigurationTopic *topic)
{
    const QModelIndex parent = indexForNode(header);
    // Refused are a header that is not in this model, a leaf offered as header, which would start
    // a third level, and a null topic.
    if (!parent.isValid() || parent.parent().isValid() || !topic)
        return nullptr;
    const int row = header->childrenCount();
    beginInsertRows(parent, row, row);
    TitledConfigNode *leaf = header->appendChild(TitledConfigNode::initForConfigurationTopic(topic));
    endInsertRows();
    return leaf;
}

void TitledConfigNodeModel::removeAllNodes()
{
    beginResetModel();
    // This destroys all nodes, so pointers handed out by the append methods and indexes made
    // earlier must not be used afterwards.
    m_headers.clear();
    endResetModel();
}

TitledConfigNode *TitledConfigNodeModel::nodeForIndex(const QModelIndex &index) const
{
    // The pointer inside another model's index need not be a node, so the cast is made for this
    // model's own indexes only.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TitledConfigNode *>(index.internalPointer());
}

QModelIndex TitledConfigNodeModel::indexForNode(const TitledConfigNode *node) const
{
    if (!node)
        return QModelIndex();
    for (size_t header = 0; header < m_headers.size(); ++header) {
        const TitledConfigNode *headerNode = m_headers[header].get();
        // Only addresses are compared; the node passed in is not read.
        if (headerNode == node)
            return createIndex(int(header), 0, const_cast<TitledConfigNode *>(headerNode));
        const auto &children = headerNode->children();
        for (size_t child = 0; child < children.size(); ++child) {
            if (children[child].get() == node)
                return createIndex(int(child), 0, children[child].get());
        }
    }
    return QModelIndex();
}

QModelIndex TitledConfigNodeModel::indexForTopic(const ConfigurationTopic *topic) const
{
    if (!topic)
        return QModelIndex();
    for (const auto &header : m_headers) {
        for (const auto &child : header->children()) {
            // The first match wins if a topic was added twice. A leaf whose topic is gone holds
            // null and cannot match, as null was turned away above.
            if (child->configurationTopic() == topic)
                return indexForNode(child.get());
        }
    }
    return QModelIndex();
}

QList<int> TitledConfigNodeModel::indexPath(const QModelIndex &index)
{
    QList<int> path;
    for (QModelIndex at = index; at.isValid(); at = at.parent())
        path.prepend(at.row());
    return path;
}

QModelIndex TitledConfigNodeModel::indexForPath(const QList<int> &path) const
{
    QModelIndex at;
    for (int row : path) {
        // Each step uses the index found before it as parent. [0, 1] leads to a leaf, [0, 1, 0]
        // fails because a leaf has no children, and an empty path gives an invalid index.
        at = index(row, 0, at);
        if (!at.isValid())
            return QModelIndex();
    }
    return at;
}

QModelIndex TitledConfigNodeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return QModelIndex();
    if (!parent.isValid()) {
        if (row >= int(m_headers.size()))
            return QModelIndex();
        return createIndex(row, 0, m_headers[size_t(row)].get());
    }
    const TitledConfigNode *header = nodeForIndex(parent);
    // A parent that itself has a parent is a leaf, and nothing lies below it.
    if (!header || parent.parent().isValid() || row >= header->childrenCount())
        return QModelIndex();
    return createIndex(row, 0, header->children()[size_t(row)].get());
}

QModelIndex TitledConfigNodeModel::parent(const QModelIndex &child) const
{
    const TitledConfigNode *node = nodeForIndex(child);
    if (!node)
        return QModelIndex();
    for (size_t header = 0; header < m_headers.size(); ++header) {
        if (m_headers[header].get() == node)
            return QModelIndex();
        for (const auto &leaf : m_headers[header]->children()) {
            // The row of the parent index is the header's place among the headers, not the leaf's
            // own row.
            if (leaf.get() == node)
                return createIndex(int(header), 0, m_headers[header].get());
        }
    }
    return QModelIndex();
}

int TitledConfigNodeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_headers.size());
    if (parent.parent().isValid())
        return 0; // leaves have no children
    const TitledConfigNode *header = nodeForIndex(parent);
    return header ? header->childrenCount() : 0;
}

int TitledConfigNodeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TitledConfigNodeModel::data(const QModelIndex &index, int role) const
{
    const TitledConfigNode *node = nodeForIndex(index);
    if (!node)
        return QVariant();
    // The tool tip gives the whole title where the pane is too narrow for it.
    return role == Qt::DisplayRole || role == Qt::ToolTipRole ? QVariant(node->title()) : QVariant();
}

Qt::ItemFlags TitledConfigNodeModel::flags(const QModelIndex &index) const
{
    if (!nodeForIndex(index))
        return Qt::NoItemFlags;
    // Headers can be selected just like leaves, so code that handles a selection has to expect a
    // node without a topic.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
