/*
 * Makes outline nodes through two factories; each parent owns its children.
 */
#include "documents/TitledConfigNode.h"

#include "documents/ConfigurationTopic.h"

std::unique_ptr<TitledConfigNode> TitledConfigNode::initAsHeaderWithTitle(const QString &title)
{
    std::unique_ptr<TitledConfigNode> node(new TitledConfigNode);
    node->m_title = title;
    node->m_children.reserve(4);
    return node;
}

std::unique_ptr<TitledConfigNode> TitledConfigNode::initForConfigurationTopic(ConfigurationTopic *topic)
{
    std::unique_ptr<TitledConfigNode> node(new TitledConfigNode);
    node->m_topic = topic;
    return node;
}

QString TitledConfigNode::title() const
{
    // The pointer clears itself when the topic is destroyed; such a leaf then shows its empty
    // title.
    return m_topic ? m_topic->localizedName() : m_title;
}

TitledConfigNode *TitledConfigNode::appendChild(std::unique_ptr<TitledConfigNode> child)
{
    m_children.push_back(std::move(child));
    // Growth moves the owning pointers, not the nodes, so this address stays good.
    return m_children.back().get();
}
