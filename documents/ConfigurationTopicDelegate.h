#pragma once

class ConfigurationTopic;
class QWidget;

// What a topic tells the document that owns it, and what it asks of it. The document is the
// delegate of each of its topics; it outlives them, as its window owns them.
class ConfigurationTopicDelegate
{
public:
    // The topic's model objects changed: the document counts as edited from now on.
    virtual void configurationTopicDidChange(ConfigurationTopic *topic) = 0;
    // The window the topic's sheets and alerts belong to; null while there is none.
    virtual QWidget *windowForSheet() const = 0;

protected:
    ~ConfigurationTopicDelegate() = default;
};
