// The table controller over a topic's observable list: the row signals it gives for each change
// of the list and of its elements, editing through the objects' setters up to the topic's edited
// state and back through Revert, and a selection that stays on its object while the rows are
// sorted, filtered, inserted and removed.

#include "documents/ConfigurationTopic.h"
#include "documents/ConfigurationTopicDelegate.h"
#include "documents/QRVArrayController.h"
#include "platform/ObservableList.h"
#include "platform/ObservableObject.h"

#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// A model object with one observed property.
class NamedItem : public ObservableObject
{
public:
    explicit NamedItem(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }
    // Goes through the base class's setter with the key "name", which is how observers learn of
    // the change; writing the member directly would leave the table and the edited state behind.
    void setName(const QString &name) { setValue(m_name, name, QStringLiteral("name")); }
    const KeyDependencies &keyDependencies() const override
    {
        // Makes the modification marker depend on "name", on top of the base class's own table. An
        // observer of the marker therefore hears of a rename without knowing the property. The
        // table is static, so it is built once for all items.
        static const KeyDependencies table(ObservableObject::keyDependencies(), {{ModificationMarkerKey, {"name"}}});
        return table;
    }

private:
    QString m_name;
};
using Item = std::shared_ptr<NamedItem>;
// Lets a QVariant carry the shared pointer, which is how the controller passes objects to column
// functions and predicates. The macro has to stand at global scope, so the item class is declared
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Item)

// A topic whose configuration store is a list of names; its table edits the names.
class NamesTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    // The key given here is the one awakeFromLayout observes; the two texts must stay the same or
    // edits of the elements go unnoticed.
    ObservableList<Item> m_items{this, QStringLiteral("items")};
    QStringList store;
    QRVArrayController *controller = nullptr;

    bool readFromConfigurationStore() override
    {
        // Clearing and appending one by one gives the table removals and insertions, where setList
        // would give a reset. The Revert test depends on that. New objects are made on every read,
        // so edits held by the old ones are dropped.
        m_items.clear();
        for (const QString &name : std::as_const(store))
            m_items.append(std::make_shared<NamedItem>(name));
        // Comes after the list is filled, so that an edited mark set by the refill itself does not
        // remain.
        setIsEdited(false);
        return true;
    }
    QRVArrayController *tableController() const override { return controller; }

protected:
    // The constructor and the layout hooks are protected, and the base class's create function has
    // to reach them.
    friend class ConfigurationTopic;
    NamesTopic() = default;
    bool loadLayout() override
    {
        // The view owns the layout and the field through Qt's parent relation, and the topic takes
        // over the view. The plain field pointer stays good after the move because the widget
        // itself does not change place.
        auto view = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(view.get());
        auto *field = new QLineEdit(view.get());
        layout->addWidget(field);
        setInitialFirstResponder(field);
        setControlView(std::move(view));
        // The column has a title, a function that reads the name and one that writes it; the
        // writer is what makes its cells editable. The controller is a child of the topic and is
        // deleted with it.
        controller = new QRVArrayController(
            {{QStringLiteral("Name"), [](const QVariant &object) { return QVariant(object.value<Item>()->name()); },
                [](const QVariant &object, const QVariant &value) { object.value<Item>()->setName(value.toString()); }}},
            this);
        // From here on the controller follows the list by itself. The list is still empty now, so
        // the rows appear when readFromConfigurationStore appends them.
        controller->setContent(m_items);
        return true;
    }
    void awakeFromLayout() override
    {
        // Observes the list under its key and, one level down, the marker of the elements in it.
        // This is the link from a cell edit to the edited state: setName touches "name", the
        // marker depends on it, and the topic hears the marker.
        establishTwoLevelObservationForArrayWithKey<NamedItem>(QStringLiteral("items"), ModificationMarkerKey,
            QStringLiteral("NamedItem"));
    }
};

// Stands in for the document and counts how often the topic reports a change, so a test can tell
// one report from two.
class CountingDocument : public ConfigurationTopicDelegate
{
public:
    void configurationTopicDidChange(ConfigurationTopic *) override { ++changes; }
    QWidget *windowForSheet() const override { return nullptr; }
    int changes = 0;
};

namespace {

// Every signal of the model, in the order the model gave them.
class ModelSignals
{
public:
    // The connections last as long as the model, and their lambdas point to this recorder, so the
    // model must not change any more once the recorder is gone. Creating it late in a test keeps
    // the signals of the set-up out of the record.
    explicit ModelSignals(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model, [this](const QModelIndex &, int first, int last) {
            record(QStringLiteral("inserted %1-%2").arg(first).arg(last));
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [this](const QModelIndex &, int first, int last) {
            record(QStringLiteral("removed %1-%2").arg(first).arg(last));
        });
        // Qt gives the destination as the row before which the moved one is put, counted before
        // the move. Row 0 moved to the end of three rows is therefore "moved 0 to 3" and
        // afterwards stands at row 2.
        QObject::connect(model, &QAbstractItemModel::rowsMoved, model,
            [this](const QModelIndex &, int first, int, const QModelIndex &, int destination) {
                record(QStringLiteral("moved %1 to %2").arg(first).arg(destination));
            });
        QObject::connect(model, &QAbstractItemModel::dataChanged, model, [this](const QModelIndex &from, const QModelIndex &to) {
            record(QStringLiteral("changed %1-%2").arg(from.row()).arg(to.row()));
        });
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { record(QStringLiteral("reset")); });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, model, [this] { record(QStringLiteral("layout")); });
    }
    // Hands over the record and leaves it empty, so the next call returns just what came in
    // between.
    QStringList take() { return std::exchange(m_signals, {}); }

private:
    void record(const QString &signal) { m_signals.append(signal); }
    QStringList m_signals;
};

// Reads the names through the model, in the order and with the filter a view would get, and not
// from the list.
QStringList arrangedNames(const QRVArrayController &controller)
{
    QStringList names;
    for (qsizetype row = 0; row < controller.arrangedObjectCount(); ++row)
        names.append(controller.data(controller.index(int(row), 0)).toString());
    return names;
}

// Gives the first item with that name, or null if there is none. The returned pointer shares
// ownership, so the object can still be compared after it has left the list.
Item itemNamed(const ObservableList<Item> &list, const QString &name)
{
    for (const Item &item : list) {
        if (item->name() == name)
            return item;
    }
    return nullptr;
}

// The store can be set only after creation, so the topic starts empty and is then read a second
// time by hand. On return the rows follow the names as given and the topic is not edited.
std::unique_ptr<NamesTopic> topicWith(const QStringList &names)
{
    auto topic = ConfigurationTopic::create<NamesTopic>();
    topic->store = names;
    topic->readFromConfigurationStore();
    return topic;
}

// The change runs on the topic's list, not on the controller. The order counts only for sorted
// cases and comes last with a default, so most cases can leave it out.
struct ChangeCase
{
    const char *name;
    bool sorted;
    std::function<void(ObservableList<Item> &)> change;
    QStringList expectedSignals;
    QStringList expectedRows;
    Qt::SortOrder order = Qt::AscendingOrder;
};

// A failure names the row.
void PrintTo(const ChangeCase &row, std::ostream *out)
{
    *out << row.name;
}

class QRVArrayControllerChanges : public testing::TestWithParam<ChangeCase>
{
};

// The list holds "b", "a", "d": unsorted the rows are b a d, sorted a b d.
TEST_P(QRVArrayControllerChanges, GiveExactlyTheMatchingRowSignals)
{
    const ChangeCase &test = GetParam();
    auto topic = topicWith({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("d")});
    QRVArrayController &controller = *topic->controller;
    // Sorting happens before the recorder is made, so its layout signal does not appear among the
    // expected ones.
    if (test.sorted)
        controller.sort(0, test.order);
    ModelSignals recorded(&controller);
    test.change(topic->m_items);
    EXPECT_EQ(recorded.take(), test.expectedSignals);
    EXPECT_EQ(arrangedNames(controller), test.expectedRows);
    EXPECT_EQ(controller.rowCount(), topic->m_items.size());
    // Every row still leads back to its object in the list.
    for (qsizetype row = 0; row < controller.arrangedObjectCount(); ++row)
        EXPECT_EQ(controller.arrangedObjectAt(row).value<Item>(),
            topic->m_items.at(controller.contentIndexOfArrangedObject(row).value_or(-1)));
}

// Makes a new object on each call, so two items named "b" are equal in sorting yet still different
// objects.
const auto make = [](const char *name) { return std::make_shared<NamedItem>(QString::fromLatin1(name)); };

// Sorted, the rows a, b, d stand for content indexes 1, 0, 2. So removing index 0 takes away row
// 1, and renaming index 1 to "z" moves row 0 behind the last, then reports row 2 as changed. Two
// removals at once are reported from the back, so the lower number still holds. In descending
// order a second "b" appended becomes row 2, after its equal, while one inserted at the front
// becomes row 1, before it.
INSTANTIATE_TEST_SUITE_P(Cases, QRVArrayControllerChanges,
    testing::Values(
        ChangeCase{"Append", false, [](auto &list) { list.append(make("c")); }, {"inserted 3-3"}, {"b", "a", "d", "c"}},
        ChangeCase{"InsertAtFront", false, [](auto &list) { list.insert(0, make("c")); }, {"inserted 0-0"},
            {"c", "b", "a", "d"}},
        ChangeCase{"RemoveOne", false, [](auto &list) { list.removeAt(1); }, {"removed 1-1"}, {"b", "d"}},
        ChangeCase{"RemoveTwoAtOnce", false, [](auto &list) { list.removeAt(QList<qsizetype>{0, 2}); },
            {"removed 2-2", "removed 0-0"}, {"a"}},
        ChangeCase{"Replace", false, [](auto &list) { list.replace(1, make("z")); }, {"changed 1-1"}, {"b", "z", "d"}},
        ChangeCase{"EditElement", false, [](auto &list) { list.at(2)->setName(QStringLiteral("e")); }, {"changed 2-2"},
            {"b", "a", "e"}},
        ChangeCase{"SetWhole", false, [](auto &list) { list.setList({make("x")}); }, {"reset"}, {"x"}},
        ChangeCase{"SortedAppendGoesToItsPlace", true, [](auto &list) { list.append(make("c")); }, {"inserted 2-2"},
            {"a", "b", "c", "d"}},
        ChangeCase{"SortedRemove", true, [](auto &list) { list.removeAt(0); }, {"removed 1-1"}, {"a", "d"}},
        ChangeCase{"SortedEditInPlace", true, [](auto &list) { list.at(0)->setName(QStringLiteral("c")); },
            {"changed 1-1"}, {"a", "c", "d"}},
        ChangeCase{"SortedEditMovesTheRow", true, [](auto &list) { list.at(1)->setName(QStringLiteral("z")); },
            {"moved 0 to 3", "changed 2-2"}, {"b", "d", "z"}},
        ChangeCase{"SortedReplaceMovesTheRow", true, [](auto &list) { list.replace(2, make("0")); },
            {"moved 2 to 0", "changed 0-0"}, {"0", "a", "b"}},
        ChangeCase{"InsertInTheMiddle", false, [](auto &list) { list.insert(2, make("c")); }, {"inserted 2-2"},
            {"b", "a", "c", "d"}},
        // Equal values stand in the content's order, whichever way the rows are sorted.
        ChangeCase{"SortedEqualAppendedGoesAfter", true, [](auto &list) { list.append(make("a")); }, {"inserted 1-1"},
            {"a", "a", "b", "d"}},
        ChangeCase{"SortedEqualInsertedAtFrontGoesBefore", true, [](auto &list) { list.insert(0, make("b")); },
            {"inserted 1-1"}, {"a", "b", "b", "d"}},
        ChangeCase{"DescendingEqualAppendedGoesAfter", true, [](auto &list) { list.append(make("b")); },
            {"inserted 2-2"}, {"d", "b", "b", "a"}, Qt::DescendingOrder},
        ChangeCase{"DescendingEqualInsertedAtFrontGoesBefore", true, [](auto &list) { list.insert(0, make("b")); },
            {"inserted 1-1"}, {"d", "b", "b", "a"}, Qt::DescendingOrder}),
    [](const testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

// Column -1 leaves the rows in the content's order, and the sort order then has no effect. A
// filtered case hides the items named "x".
struct ArrangementCase
{
    const char *name;
    int sortColumn;
    Qt::SortOrder order;
    bool filtered;
};

void PrintTo(const ArrangementCase &row, std::ostream *out)
{
    *out << row.name;
}

class QRVArrayControllerInsertions : public testing::TestWithParam<ArrangementCase>
{
};

// Many single insertions among few distinct values, each at a spread place of the list: after
// each, the new object's row is the one it has in the content stably sorted (equal values in the
// content's order) and the table gets exactly that row's insertion.
TEST_P(QRVArrayControllerInsertions, EachGoesWhereAStableSortOfTheContentPutsIt)
{
    const ArrangementCase &test = GetParam();
    auto topic = topicWith({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")});
    QRVArrayController &controller = *topic->controller;
    // The same test serves the controller and the expected rows below, so both leave out the same
    // items.
    const auto accepted = [](const QVariant &object) { return object.value<Item>()->name() != QStringLiteral("x"); };
    if (test.filtered)
        controller.setFilterPredicate(accepted);
    controller.sort(test.sortColumn, test.order);
    // Five values with "b" twice, so over 60 steps "b" comes 24 times and the others 12 times
    // each: long runs of equals are what the test is about.
    const QStringList values{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("c"),
                             QStringLiteral("b")};
    ModelSignals recorded(&controller);
    for (int step = 0; step < 60; ++step) {
        // Runs from 0 to the list's size, so appending is included. The first three steps insert
        // at 3, 3 and 1: 11 modulo 4, 48 modulo 5 and 85 modulo 6.
        const qsizetype at = (step * 37 + 11) % (topic->m_items.size() + 1);
        const Item added = std::make_shared<NamedItem>(values.at(step % values.size()));
        topic->m_items.insert(at, added);

        // Holds content indexes rather than names, because equal names would hide a wrong order
        // among them.
        QList<qsizetype> expected;
        for (qsizetype index = 0; index < topic->m_items.size(); ++index) {
            if (!test.filtered || accepted(QVariant::fromValue(topic->m_items.at(index))))
                expected.append(index);
        }
        if (test.sortColumn == 0) {
            // Descending order turns the comparison round instead of reversing the sorted result,
            // which would also reverse equal items. After step 0 the content is b, a, c, b:
            // ascending gives 1, 0, 3, 2 and descending 2, 0, 3, 1, with index 0 before 3 in both.
            std::stable_sort(expected.begin(), expected.end(), [&](qsizetype a, qsizetype b) {
                const int order = QString::localeAwareCompare(topic->m_items.at(a)->name(), topic->m_items.at(b)->name());
                return test.order == Qt::AscendingOrder ? order < 0 : order > 0;
            });
        }
        QList<qsizetype> arranged;
        for (qsizetype row = 0; row < controller.arrangedObjectCount(); ++row)
            arranged.append(controller.contentIndexOfArrangedObject(row).value_or(-1));
        ASSERT_EQ(arranged, expected) << "after inserting " << qPrintable(added->name()) << " at " << at;
        // The new item's content index is its place of insertion, so its position here is its row.
        // For a filtered "x" the result is -1, and then no signal at all may have come, as in step
        // 2.
        const qsizetype row = expected.indexOf(at);
        ASSERT_EQ(recorded.take(), row < 0 ? QStringList() : QStringList{QStringLiteral("inserted %1-%1").arg(row)})
            << "after inserting " << qPrintable(added->name()) << " at " << at;
    }
}

// Sorting and filtering are varied separately and together, since a row number must then be found
// among the visible items and not from the content index alone.
INSTANTIATE_TEST_SUITE_P(Arrangements, QRVArrayControllerInsertions,
    testing::Values(ArrangementCase{"ContentOrder", -1, Qt::AscendingOrder, false},
        ArrangementCase{"Ascending", 0, Qt::AscendingOrder, false},
        ArrangementCase{"Descending", 0, Qt::DescendingOrder, false},
        ArrangementCase{"FilteredContentOrder", -1, Qt::AscendingOrder, true},
        ArrangementCase{"FilteredDescending", 0, Qt::DescendingOrder, true}),
    [](const testing::TestParamInfo<ArrangementCase> &info) { return std::string(info.param.name); });

TEST(QRVArrayController, EditThroughTheTableMarksTheTopicEditedAndRevertTakesItBack)
{
    auto topic = topicWith({QStringLiteral("alpha"), QStringLiteral("beta")});
    CountingDocument document;
    topic->setDelegate(&document);
    QRVArrayController &controller = *topic->controller;
    EXPECT_TRUE(controller.flags(controller.index(1, 0)).testFlag(Qt::ItemIsEditable));
    ModelSignals recorded(&controller);

    // The way of the edit is long: the column's writer calls setName, the item's marker tells the
    // topic, the topic marks itself edited and reports to its delegate, and the list tells the
    // table that row 1 changed. The checks below follow it, with exactly one report and one
    // signal.
    ASSERT_TRUE(controller.setData(controller.index(1, 0), QStringLiteral("gamma")));
    EXPECT_EQ(topic->m_items.at(1)->name(), QStringLiteral("gamma"));
    EXPECT_TRUE(topic->isEdited());
    EXPECT_EQ(document.changes, 1);
    EXPECT_EQ(recorded.take(), QStringList{QStringLiteral("changed 1-1")});

    // Revert reads the store again; the rows follow the list.
    topic->readFromConfigurationStore();
    EXPECT_FALSE(topic->isEdited());
    EXPECT_EQ(arrangedNames(controller), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
    // A reset would make a view drop its own state, such as the scroll position. Reading the store
    // again must reach the table as row changes instead.
    EXPECT_FALSE(recorded.take().contains(QStringLiteral("reset")));
}

TEST(QRVArrayController, SelectionStaysOnItsObjectThroughSortFilterAndChanges)
{
    auto topic = topicWith({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("c")});
    QRVArrayController &controller = *topic->controller;
    // Keeps the object itself, so later checks compare identity and not a row number or a name.
    const Item selected = itemNamed(topic->m_items, QStringLiteral("d"));
    const auto selectedObject = [&] {
        const QVariantList objects = controller.selectedObjects();
        // Gives null unless exactly one object is selected, so a lost or a widened selection both
        // fail the comparison.
        return objects.size() == 1 ? objects.first().value<Item>() : nullptr;
    };
    controller.setSelectionIndex(2);
    ASSERT_EQ(selectedObject(), selected);

    controller.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(arrangedNames(controller), (QStringList{"d", "c", "b", "a"}));
    // The row number changes from 2 to 0 while the object stays the same: the selection belongs to
    // the object, and the index is worked out from it.
    EXPECT_EQ(controller.selectionIndex(), std::optional<qsizetype>(0));
    EXPECT_EQ(selectedObject(), selected);

    controller.setFilterPredicate([](const QVariant &object) { return object.value<Item>()->name() != "c"; });
    EXPECT_EQ(arrangedNames(controller), (QStringList{"d", "b", "a"}));
    EXPECT_EQ(selectedObject(), selected);

    // The content goes from b, a, d, c to e, b, a, d, c and then to e, a, d, c, while "c" is still
    // hidden by the filter.
    topic->m_items.insert(0, make("e"));
    topic->m_items.removeAt(1); // "b"
    EXPECT_EQ(arrangedNames(controller), (QStringList{"e", "d", "a"}));
    EXPECT_EQ(selectedObject(), selected);
    // These are places in the list, not rows: "d" is at content index 2, although in the
    // descending rows it stands at row 1.
    EXPECT_EQ(controller.selectedContentIndexes(), QList<qsizetype>{2});

    // Back to the list's own order, without the filter.
    controller.sort(-1);
    // An empty function removes the filter, so "c" comes back without disturbing the selection.
    controller.setFilterPredicate({});
    EXPECT_EQ(arrangedNames(controller), (QStringList{"e", "a", "d", "c"}));
    EXPECT_EQ(selectedObject(), selected);

    // The selected object goes: nothing is selected, and a search starts from the front.
    topic->m_items.removeAt(2);
    EXPECT_FALSE(controller.selectionIndex());
}

TEST(QRVArrayController, FunctionContentFollowsThroughReload)
{
    QStringList names = {QStringLiteral("x"), QStringLiteral("y")};
    // This content is a count and an access function, both reading the local list by reference, so
    // the list has to outlive the controller. The objects are the texts themselves, and the column
    // has no writer.
    QRVArrayController controller([&] { return names.size(); }, [&](qsizetype index) { return QVariant(names.at(index)); },
        {{QStringLiteral("Name"), [](const QVariant &object) { return object; }}});
    controller.setSelectionIndex(1);
    names.append(QStringLiteral("z"));
    // A plain list tells nobody of its changes, so the row count stays at 2 until reload asks the
    // functions again.
    EXPECT_EQ(controller.rowCount(), 2);
    controller.reload();
    EXPECT_EQ(arrangedNames(controller), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(controller.selectionIndex(), std::optional<qsizetype>(1));
    names = {QStringLiteral("x")};
    controller.reload();
    // The selected index 1 lies beyond the one remaining item, so the selection is dropped rather
    // than moved to another row.
    EXPECT_FALSE(controller.selectionIndex());
}

} // namespace

#include "QRVArrayControllerTest.moc"
