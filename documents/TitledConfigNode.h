#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class ConfigurationTopic;

// One node of a configuration window's outline: a header ("NFS Client", "NFS Server") that
// represents its title, or a leaf that represents one topic. A header without topics is a leaf
// too, as the outline shows it without an expansion arrow.
class TitledConfigNode
{
public:
    static std::unique_ptr<TitledConfigNode> initAsHeaderWithTitle(const QString &title);
    static std::unique_ptr<TitledConfigNode> initForConfigurationTopic(ConfigurationTopic *topic);

    // The topic's name for a leaf, the title for a header.
    QString title() const;
    int childrenCount() const { return int(m_children.size()); }
    bool isLeaf() const { return m_children.empty(); }
    // Null for a header (and for a leaf whose topic is gone).
    ConfigurationTopic *configurationTopic() const { return m_topic; }
    const std::vector<std::unique_ptr<TitledConfigNode>> &children() const { return m_children; }
    TitledConfigNode *appendChild(std::unique_ptr<TitledConfigNode> child);

private:
    TitledConfigNode() = default;

    QString m_title;
    QPointer<ConfigurationTopic> m_topic;
    std::vector<std::unique_ptr<TitledConfigNode>> m_children;
};
