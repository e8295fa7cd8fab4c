// The topic base: what it answers when a topic does not override an operation, the two-level
// observation of a topic's list, the find panel's cyclic search, the key loop, the CSV table name,
// the logging switch and the registry of topic classes.

#include "documents/ConfigurationTopic.h"
#include "documents/ConfigurationTopicDelegate.h"
#include "documents/ConfigurationTopicRegistry.h"
#include "documents/QRVArrayController.h"
#include "model/NFSExport.h"
#include "platform/ObservableList.h"
#include "support/CapturingLogSink.h"
#include "support/SettingsFolderScope.h"

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cerrno>

// A topic with a list of shares and a view of three fields, as concrete topics are made.
class SharesTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    // The key given here has to be the one that awakeFromLayout passes on, since the observation
    // finds the list by that name.
    ObservableList<std::shared_ptr<NFSExport>> m_shares{this, QStringLiteral("shares")};
    // Not owned: the fields are children of the control view and live as long as it does. Their
    // order is the tab order that the key loop test expects.
    QList<QLineEdit *> m_fields;

protected:
    // The constructor is protected, so the base needs this to build the object in create, which
    // the tests use in place of a constructor.
    friend class ConfigurationTopic;
    SharesTopic() = default;
    bool loadLayout() override
    {
        auto view = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(view.get());
        // Qt chains widgets for tabbing in the order in which they are created, so the loop index
        // is also the position in the key loop.
        for (int index = 0; index < 3; ++index) {
            m_fields.append(new QLineEdit(view.get()));
            layout->addWidget(m_fields.last());
        }
        // Without this, creating the topic would log that the key loop is broken, as it does for
        // NFSForgetfulTopic.
        setInitialFirstResponder(m_fields.first());
        // Hands the view over to the topic. The pointers in m_fields stay valid, because the
        // widgets themselves do not move.
        setControlView(std::move(view));
        return true;
    }
    void awakeFromLayout() override
    {
        // Sets up both levels: the list under the first key, and the marker key on the shares in
        // it. The last argument is the element class as text, which secondLevelObservedClass
        // returns.
        establishTwoLevelObservationForArrayWithKey<NFSExport>(QStringLiteral("shares"), ModificationMarkerKey,
            QStringLiteral("NFSExport"));
    }
};

// A class that keeps document data and needs an instance per directory node, but overrides
// nothing, and has no layout of its own.
class NFSForgetfulTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    // These two answers make the base expect an identifier, a root object and a node name from the
    // class. As it supplies none of them, the base logs an error for each.
    static bool isKeepingDocumentData() { return true; }
    static bool needsInstancePerConnectedDirectoryNode() { return true; }
    bool hasLayout = true;

protected:
    friend class ConfigurationTopic;
    NFSForgetfulTopic() = default;
    // Sets a view but no first responder, which produces the first of the messages expected in the
    // logging test.
    bool loadLayout() override
    {
        setControlView(std::make_unique<QWidget>());
        return hasLayout;
    }
};

// Does not override loadLayout, so create has no view to work with and returns null.
class NoLayoutTopic : public ConfigurationTopic
{
    Q_OBJECT

protected:
    friend class ConfigurationTopic;
    NoLayoutTopic() = default;
};

// Counts the delegate message, as the document receives it.
class RecordingDocument : public QObject, public ConfigurationTopicDelegate
{
    Q_OBJECT

public:
    // One entry per message, repeats included, so the size counts notifications and not distinct
    // topics.
    QList<ConfigurationTopic *> changes;
    void configurationTopicDidChange(ConfigurationTopic *topic) override { changes.append(topic); }
    QWidget *windowForSheet() const override { return nullptr; }
};

namespace {

TEST(ConfigurationTopic, BaseAnswersForOperationsNotOverridden)
{
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->localizedName(), QStringLiteral("<abstract class: ConfigurationTopic>"));
    EXPECT_FALSE(topic->authenticateWriteOperationIfNecessary());
    EXPECT_FALSE(topic->readFromConfigurationStore());
    EXPECT_TRUE(topic->makeLocalSystemReadConfigurationChanges());
    EXPECT_EQ(topic->writeToConfigurationStore(), Error(Error::POSIXDomain, ENOTSUP));
    // Starts as true to show that the base leaves the argument alone: it reports valid data and
    // writes neither the warning flag nor the error.
    bool hasWarning = true;
    Error error;
    EXPECT_TRUE(topic->documentDataIsValidHasWarning(&hasWarning, &error));
    EXPECT_TRUE(hasWarning);
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(ConfigurationTopic::isRelevantInConfigurationMode(ConfigurationTopic::LocalComputerMode));
    EXPECT_FALSE(topic->isEdited());
}

TEST(ConfigurationTopic, MissingOverridesAreLoggedOnlyForClassesThatNeedThem)
{
    ConfigurationTopicRegistry::registerTopicClass<NFSForgetfulTopic>(QStringLiteral("NFSForgetfulTopic"));
    // Installed before the topic is created, because the first expected message is logged during
    // creation and not by a later call.
    CapturingLogSink log;
    const auto forgetful = ConfigurationTopic::create<NFSForgetfulTopic>();
    ASSERT_TRUE(forgetful);
    EXPECT_TRUE(forgetful->identifierForDocumentData().isEmpty());
    EXPECT_FALSE(forgetful->rootObjectForDocumentAsPropertyList(true).isValid());
    EXPECT_TRUE(forgetful->nameOfConnectedDirectoryNode().isEmpty());
    // The whole list is compared, so the order counts and a further error would fail the test. The
    // first message comes from create, the other three from the calls above in their order.
    EXPECT_EQ(log.messages(LogLevel::Error),
        (QStringList{QStringLiteral("NFSForgetfulTopic: initialFirstResponder is not set for the controlView. This will "
                                    "break the key loop."),
            QStringLiteral("NFSForgetfulTopic: internal error: implementation does not provide identifier for document data."),
            QStringLiteral("NFSForgetfulTopic: internal error: implementation does not provide root object for document."),
            QStringLiteral("NFSForgetfulTopic: internal error: implementation does not provide name of directory node.")}));

    // From here on, the same three calls on a class that does not claim to keep data or to need a
    // node have to stay silent.
    log.clear();
    const auto plain = ConfigurationTopic::create<SharesTopic>();
    plain->identifierForDocumentData();
    plain->rootObjectForDocumentAsPropertyList(false);
    plain->nameOfConnectedDirectoryNode();
    EXPECT_TRUE(log.messages().isEmpty()) << qPrintable(log.messages().join(u'\n'));
}

TEST(ConfigurationTopic, TopicWithoutLayoutIsNotCreated)
{
    CapturingLogSink log;
    // A failed layout gives a null pointer, not a topic without a view, so callers have to check
    // the result of create.
    EXPECT_FALSE(ConfigurationTopic::create<NoLayoutTopic>());
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("NoLayoutTopic: could not open associated NIB document.")));
}

TEST(ConfigurationTopic, TwoLevelObservationFollowsInsertionsRemovalsAndReplacements)
{
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    RecordingDocument document;
    topic->setDelegate(&document);
    auto first = std::make_shared<NFSExport>();
    auto second = std::make_shared<NFSExport>();
    topic->m_shares.append(first);
    topic->m_shares.append(second);
    EXPECT_TRUE(topic->isEdited());
    // The second append is reported too, although the topic was already marked as edited by the
    // first.
    EXPECT_EQ(document.changes.size(), 2);

    topic->m_shares.removeAt(0);
    // The removal is a change of the topic as well, so the flag and the recorded messages are
    // reset after it. Reset earlier, they would hide whether the next calls had any effect.
    topic->setIsEdited(false);
    document.changes.clear();
    // The test still holds this share, so its change really happens. That the topic stays unedited
    // shows that the observation ended with the removal.
    first->setIsReadOnly(false); // no longer in the list: no change of the topic
    EXPECT_FALSE(topic->isEdited());
    EXPECT_TRUE(document.changes.isEmpty());
    second->setIsReadOnly(false);
    EXPECT_TRUE(topic->isEdited());
    // Exactly one message is expected, naming the topic and not the share that changed.
    EXPECT_EQ(document.changes, QList<ConfigurationTopic *>{topic.get()});

    // Replacing the list as a whole: the new shares count from now on, the old ones no longer.
    auto third = std::make_shared<NFSExport>();
    topic->m_shares.setList({third});
    topic->setIsEdited(false);
    document.changes.clear();
    second->setIsReadOnly(true);
    EXPECT_FALSE(topic->isEdited());
    third->setIsReadOnly(false);
    EXPECT_TRUE(topic->isEdited());
    EXPECT_EQ(document.changes.size(), 1);

    // Replacing one element in place.
    auto fourth = std::make_shared<NFSExport>();
    // The flag is reset after the replacement for the same reason as above, then the old share
    // must have no effect and the new one must mark the topic.
    topic->m_shares.replace(0, fourth);
    topic->setIsEdited(false);
    third->setIsReadOnly(true);
    EXPECT_FALSE(topic->isEdited());
    fourth->setIsReadOnly(false);
    EXPECT_TRUE(topic->isEdited());
}

TEST(ConfigurationTopic, SheetsGoToTheRedirectedWindowElseToTheDocumentsWindow)
{
    class WindowedDocument : public ConfigurationTopicDelegate
    {
    public:
        void configurationTopicDidChange(ConfigurationTopic *) override { }
        QWidget *windowForSheet() const override { return window; }
        QWidget *window = nullptr;
    };
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    // With neither a delegate nor a redirection there is no window to offer.
    EXPECT_EQ(topic->windowForSheets(), nullptr);
    QWidget documentWindow;
    WindowedDocument document;
    document.window = &documentWindow;
    topic->setDelegate(&document);
    EXPECT_EQ(topic->windowForSheets(), &documentWindow);
    {
        // The inner block destroys the panel before the next check. No call takes the redirection
        // back, so the topic has to notice by itself that the window is gone.
        QWidget panel;
        topic->redirectSheetsToWindow(&panel);
        EXPECT_EQ(topic->windowForSheets(), &panel);
    }
    // A panel that is gone no longer takes the sheets.
    EXPECT_EQ(topic->windowForSheets(), &documentWindow);
    // The document's window is asked for through the delegate, so without the delegate the answer
    // is null again although the window still exists.
    topic->setDelegate(nullptr);
    EXPECT_EQ(topic->windowForSheets(), nullptr);
}

TEST(ConfigurationTopic, ObservationNeedsBothKeys)
{
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    EXPECT_EQ(topic->firstLevelObservedArrayKey(), QStringLiteral("shares"));
    EXPECT_EQ(topic->secondLevelObservedKey(), QStringLiteral("modificationMarker"));
    EXPECT_EQ(topic->secondLevelObservedClass(), QStringLiteral("NFSExport"));

    // This class sets up no observation of its own, so its keys start empty and anything stored by
    // the call would show.
    auto other = ConfigurationTopic::create<NFSForgetfulTopic>();
    // An empty list key refuses the whole call, so nothing is kept from it.
    other->establishTwoLevelObservationForArrayWithKey<NFSExport>(QString(), QStringLiteral("modificationMarker"),
        QStringLiteral("NFSExport"));
    EXPECT_TRUE(other->firstLevelObservedArrayKey().isEmpty());
}

// One search with the objects it has to visit. The objects are their own indexes, so the lists
// below read as positions.
struct SearchCase
{
    const char *name;
    int count;
    int selection; // -1: none
    bool backwards;
    // The indexes for which the test's matcher returns true.
    QList<int> matching;
    // The matcher's calls in order, up to and including the first match.
    QList<int> tested;
    bool found;
    // -1 stands for no selection, as in the field for the selection before the search.
    int selectedAfter;
};

// A failure names the row.
void PrintTo(const SearchCase &row, std::ostream *out)
{
    *out << row.name;
}

class ConfigurationTopicSearch : public testing::TestWithParam<SearchCase>
{
};

TEST_P(ConfigurationTopicSearch, TestsEveryObjectOnceTheSelectedOneLast)
{
    const SearchCase &test = GetParam();
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    // The controller gets a function for the count, one for the object at an index, and its
    // columns. Returning the index as the object lets the matcher record which position it was
    // given.
    QRVArrayController controller([&] { return qsizetype(test.count); }, [](qsizetype index) { return QVariant(int(index)); },
        {{QStringLiteral("Index"), [](const QVariant &object) { return object; }}});
    // With -1 the controller is left as created, which is without a selection.
    if (test.selection >= 0)
        controller.setSelectionIndex(test.selection);
    QList<int> tested;
    const bool found = topic->selectObjectOfArrayController(&controller, QStringLiteral("x"), test.backwards,
        [&](const QVariant &object, const QString &text) {
            EXPECT_EQ(text, QStringLiteral("x"));
            tested.append(object.toInt());
            return test.matching.contains(object.toInt());
        });
    EXPECT_EQ(found, test.found);
    // Comparing the full order also proves that the search stops at the first match and tests no
    // object twice.
    EXPECT_EQ(tested, test.tested);
    EXPECT_EQ(controller.selectionIndex().value_or(-1), test.selectedAfter);
}

// The search starts next to the selection and wraps around. With 4 objects and index 2 selected,
// going forwards tests 3, 0 and then 1, which matches and becomes selected. Without a selection it
// behaves as if index 0 were selected: 3 objects are tested as 1, 2, 0 forwards and 2, 1, 0
// backwards. The selected object comes last but can still match. A search without a match leaves
// the selection as it was.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationTopicSearch,
    testing::Values(SearchCase{"ForwardsWithoutSelection", 3, -1, false, {}, {1, 2, 0}, false, -1},
        SearchCase{"BackwardsWithoutSelection", 3, -1, true, {}, {2, 1, 0}, false, -1},
        SearchCase{"ForwardsWrapsAround", 4, 2, false, {1}, {3, 0, 1}, true, 1},
        SearchCase{"BackwardsWrapsAround", 4, 1, true, {3}, {0, 3}, true, 3},
        SearchCase{"OnlyTheSelectedMatches", 3, 1, false, {1}, {2, 0, 1}, true, 1},
        SearchCase{"FirstMatchWins", 5, 0, false, {2, 3}, {1, 2}, true, 2},
        SearchCase{"SingleObject", 1, -1, false, {0}, {0}, true, 0},
        SearchCase{"Empty", 0, -1, false, {}, {}, false, -1}),
    [](const testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

TEST(ConfigurationTopic, SearchRefusesMissingInputs)
{
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    QRVArrayController controller([] { return qsizetype(2); }, [](qsizetype index) { return QVariant(int(index)); }, {});
    // Accepts any object, so a false answer below can come from nothing but the missing
    // controller, text or matcher.
    const auto always = [](const QVariant &, const QString &) { return true; };
    EXPECT_FALSE(topic->selectObjectOfArrayController(nullptr, QStringLiteral("x"), false, always));
    EXPECT_FALSE(topic->selectObjectOfArrayController(&controller, QString(), false, always));
    EXPECT_FALSE(topic->selectObjectOfArrayController(&controller, QStringLiteral("x"), false, {}));
    EXPECT_FALSE(controller.selectionIndex());
}

TEST(ConfigurationTopic, KeyLoopEndsAtItsLastView)
{
    const auto topic = ConfigurationTopic::create<SharesTopic>();
    // The view alone: its fields form a ring.
    bool hasCircle = false;
    EXPECT_EQ(topic->lastViewInKeyLoop(), topic->m_fields.last());
    EXPECT_EQ(topic->lastViewInKeyLoopBeginningAt(topic->m_fields.first(), &hasCircle), topic->m_fields.last());
    EXPECT_TRUE(hasCircle);
    // In a ring the last view is the one before the start: from the second field the walk goes to
    // the third, then to the first, and would then be back.
    EXPECT_EQ(topic->lastViewInKeyLoopBeginningAt(topic->m_fields[1], &hasCircle), topic->m_fields.first());

    // In a window with a view of its own after the topic's, the loop leaves the topic's view.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Moves the view into the window. This has to come before setTabOrder, which links just
    // widgets of the same window.
    layout->addWidget(topic->controlView());
    auto *outline = new QLineEdit(&window);
    layout->addWidget(outline);
    QWidget::setTabOrder(topic->m_fields.last(), outline);
    // The chain now goes on to outline, but the walk stops at the last view inside the topic's
    // control view and therefore reports no ring.
    EXPECT_EQ(topic->lastViewInKeyLoopBeginningAt(topic->m_fields.first(), &hasCircle), topic->m_fields.last());
    EXPECT_FALSE(hasCircle);
    // A disabled field in the middle must not end the walk early.
    topic->m_fields[1]->setEnabled(false);
    EXPECT_EQ(topic->lastViewInKeyLoopBeginningAt(topic->m_fields.first(), &hasCircle), topic->m_fields.last());

    // Set to true beforehand to show that a null start leaves the flag untouched.
    hasCircle = true;
    EXPECT_EQ(topic->lastViewInKeyLoopBeginningAt(nullptr, &hasCircle), nullptr);
    EXPECT_TRUE(hasCircle);
    layout->removeWidget(topic->controlView());
    // The window is destroyed before the topic, because it was declared later, and a widget
    // deletes its children. Taking the view out leaves its deletion to the topic, which owns it.
    topic->controlView()->setParent(nullptr);
}

TEST(ConfigurationTopic, CSVColumnTableNameComesFromTheClassName)
{
    // The prefix NFS and the suffix Topic are cut off and the rest follows CSVCol-, so
    // NFSServerTopic gives CSVCol-Server. An empty rest is allowed. If either part is missing, or
    // stands at the wrong end as in TopicOfNFS, the name is empty.
    const struct
    {
        const char *className;
        QString table;
    } cases[] = {
        {"NFSAutoMountsTopic", QStringLiteral("CSVCol-AutoMounts")},
        {"NFSExportDefsTopic", QStringLiteral("CSVCol-ExportDefs")},
        {"NFSServerTopic", QStringLiteral("CSVCol-Server")},
        {"NFSTopic", QStringLiteral("CSVCol-")},
        {"ExportDefsTopic", QString()},
        {"NFSExportDefs", QString()},
        {"TopicOfNFS", QString()},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(ConfigurationTopic::csvColumnDescriptionTableNameForClassName(QString::fromLatin1(test.className)),
            test.table)
            << test.className;
    }
    EXPECT_EQ(ConfigurationTopic::create<NFSForgetfulTopic>()->nameOfCSVColumnDescriptionTable(),
        QStringLiteral("CSVCol-Forgetful"));
}

// The switch is read once per process, so each case runs in a process of its own.
void expectLoggingSwitch(const QVariant &value, bool expected)
{
    // In this style the child process runs the test program anew instead of continuing a copy of
    // the parent, so it cannot inherit an answer that the parent has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, which is 0 if the answers before and after the
    // change both match the expected one. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            const SettingsFolderScope settings;
            if (value.isValid())
                QSettings().setValue(ConfigurationTopic::LoggingDefaultsKey, value);
            const bool first = ConfigurationTopic::isLoggingObjectStoreModifications();
            // Changing the defaults later does not change the answer of this process.
            if (value.isValid())
                QSettings().remove(ConfigurationTopic::LoggingDefaultsKey);
            else
                QSettings().setValue(ConfigurationTopic::LoggingDefaultsKey, true);
            const bool second = ConfigurationTopic::isLoggingObjectStoreModifications();
            std::exit(first == expected && second == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// What counts is that the key is present, not what it holds: false and an empty text switch
// logging on as well. Just the invalid variant leaves the key unset. Googletest runs suites whose
// names end in DeathTest before the others.
TEST(ConfigurationTopicDeathTest, AnyValueOfTheDefaultsKeySwitchesLoggingOn)
{
    expectLoggingSwitch(QVariant(), false);
    expectLoggingSwitch(QVariant(false), true);
    expectLoggingSwitch(QVariant(QString()), true);
    expectLoggingSwitch(QVariant(1), true);
}

TEST(ConfigurationTopicRegistry, KnowsTheLibrarysTopicsByName)
{
    EXPECT_TRUE(ConfigurationTopicRegistry::registeredClassNames().contains(QStringLiteral("NFSExportDefsTopic")));
    // Gives access to the static answers of the class without creating a topic, and null for a
    // name that is not registered.
    const auto *topicClass = ConfigurationTopicRegistry::topicClassNamed(QStringLiteral("NFSExportDefsTopic"));
    ASSERT_TRUE(topicClass);
    EXPECT_TRUE(topicClass->isRelevantInConfigurationMode(ConfigurationTopic::LocalComputerMode));
    EXPECT_FALSE(topicClass->isRelevantInConfigurationMode(ConfigurationTopic::DirectoryServerMode));
    EXPECT_TRUE(topicClass->isRelevantInConfigurationMode(ConfigurationTopic::FileMode));
    EXPECT_TRUE(topicClass->isRelevantForServer());
    EXPECT_FALSE(topicClass->needsInstancePerConnectedDirectoryNode());
    EXPECT_TRUE(topicClass->isKeepingDocumentData());

    EXPECT_FALSE(ConfigurationTopicRegistry::topicClassNamed(QStringLiteral("NFSUnknownTopic")));
    EXPECT_FALSE(ConfigurationTopicRegistry::createTopicOfClassNamed(QStringLiteral("NFSUnknownTopic")));
}

TEST(ConfigurationTopicRegistry, CreatesRegisteredClassesByName)
{
    ConfigurationTopicRegistry::registerTopicClass<NFSForgetfulTopic>(QStringLiteral("NFSForgetfulTopic"));
    ConfigurationTopicRegistry::registerTopicClass<NoLayoutTopic>(QStringLiteral("NoLayoutTopic"));
    const auto topic = ConfigurationTopicRegistry::createTopicOfClassNamed(QStringLiteral("NFSForgetfulTopic"));
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->className(), QStringLiteral("NFSForgetfulTopic"));
    // The class is registered but cannot be created, so null from this function does not by itself
    // mean that the name is unknown.
    EXPECT_FALSE(ConfigurationTopicRegistry::createTopicOfClassNamed(QStringLiteral("NoLayoutTopic")));
    // An earlier test in the same process may have registered the class too; a repeated
    // registration must not list the name twice.
    EXPECT_EQ(ConfigurationTopicRegistry::registeredClassNames().count(QStringLiteral("NFSForgetfulTopic")), 1);
}

} // namespace

#include "ConfigurationTopicTest.moc"
