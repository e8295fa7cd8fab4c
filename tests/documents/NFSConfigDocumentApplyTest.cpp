// Apply of one topic of an online document, step by step, over a fixture topic whose answers are
// scripted and a presenter that records what the user saw and where.

#include "DocumentTestEnvironment.h"

#include "model/QRVTarnwickError.h"

#include <cerrno>

namespace {

// The suggestion key is inserted only when a suggestion is given, so an error built without one
// carries no such entry at all rather than an empty string.
Error errorWith(const QString &domain, qint64 code, const QString &description, const QString &suggestion = {})
{
    QVariantMap info{{Error::LocalizedDescriptionKey, description}};
    if (!suggestion.isEmpty())
        info.insert(Error::LocalizedRecoverySuggestionKey, suggestion);
    return Error(domain, code, info);
}

// One row of the table: how the topic is rigged, what the user answers, and what must follow. Rows
// are built by aggregate initialisation, so the order of the fields is the order of the values in
// each row.
struct ApplyCase
{
    const char *name;
    // Runs after the topic has been edited and just before the apply, so it only has to set the
    // switch its row is about.
    std::function<void(FixtureTopic &)> script;
    // Button codes handed to the recording presenter. Rows that show nothing but an OK alert leave
    // this empty.
    QList<int> answers;
    bool expectedResult;
    // What the user saw, in order: message, informative text, buttons, and whether it was a
    // sheet on the document's window (else modal).
    struct Shown
    {
        QString message;
        QString informative;
        QStringList buttons;
        // True expects the window from windowForSheet(), false expects a null window.
        bool sheet;
    };
    QList<Shown> shown;
    // Counts attempts, not successes: a row whose write fails still expects 1 here, with 0
    // activations.
    int writes;
    int activations;
};

// A failure names the row.
void PrintTo(const ApplyCase &row, std::ostream *out)
{
    *out << row.name;
}

const QString Refused = QStringLiteral("The host name \"nowhere\" is not known.");
const QString Suggestion = QStringLiteral("Check the spelling of the host name.");
const QStringList OK = {QStringLiteral("OK")};

// Expected when authentication is refused; that row also demands that nothing is written.
const ApplyCase::Shown AccessAlert{
    QStringLiteral("The configuration could not be saved. You do not have appropriate access privileges."),
    QStringLiteral("Your changes will be lost if you don't save them. Please retry to authenticate with the computer "
                   "storing the configuration."),
    OK, true};
// "No" comes first, so FirstButtonReturn declines and SecondButtonReturn goes ahead. The message
// is put together from Refused during initialisation, which runs from top to bottom within a file,
// so this constant must stay below Refused and Suggestion.
const ApplyCase::Shown WarningQuestion{
    QStringLiteral("Do you really like to save the current configuration? A possible problem was detected: ") + Refused,
    Suggestion, {QStringLiteral("No"), QStringLiteral("Yes")}, false};

const QList<ApplyCase> &applyCases()
{
    // Rows follow the order of the steps: validation, warning, authentication, write, activation.
    // A stop at one step leaves the counters of the later ones at 0. The list is static, so the
    // returned reference stays valid.
    static const QList<ApplyCase> cases = {
        {"Invalid", [](FixtureTopic &t) { t.invalid = errorWith(QRVTarnwickError::Domain, 7, Refused, Suggestion); },
         {}, false, {{Refused, Suggestion, OK, true}}, 0, 0},
        {"WarningAnsweredNo",
         [](FixtureTopic &t) { t.warning = errorWith(QRVTarnwickError::Domain, 7, Refused, Suggestion); },
         {QRVAlert::FirstButtonReturn}, false, {WarningQuestion}, 0, 0},
        {"WarningClosedWithoutAnswer",
         [](FixtureTopic &t) { t.warning = errorWith(QRVTarnwickError::Domain, 7, Refused, Suggestion); },
         {QRVAlert::ThirdButtonReturn}, false, {WarningQuestion}, 0, 0},
        {"WarningAnsweredYes",
         [](FixtureTopic &t) { t.warning = errorWith(QRVTarnwickError::Domain, 7, Refused, Suggestion); },
         {QRVAlert::SecondButtonReturn}, true, {WarningQuestion}, 1, 1},
        {"AuthenticationRefused", [](FixtureTopic &t) { t.authenticates = false; }, {}, false, {AccessAlert}, 0, 0},
        {"WriteErrorOfTheSystemsDomain",
         [](FixtureTopic &t) {
             // The domain decides the wording. An error from this domain is shown with its own
             // description and suggestion, while the POSIX error in the next row gets a general
             // message with its description appended to the informative text.
             t.writeError = errorWith(QRVTarnwickError::Domain, 13, QStringLiteral("The exports file is locked."),
                                      QStringLiteral("Try again later."));
         },
         {}, false, {{QStringLiteral("The exports file is locked."), QStringLiteral("Try again later."), OK, true}}, 1, 0},
        {"WriteErrorOfAnotherDomain",
         [](FixtureTopic &t) { t.writeError = errorWith(Error::POSIXDomain, ENOTSUP, QStringLiteral("Operation not supported")); },
         {}, false,
         {{QStringLiteral("The data could not be saved. The operating system did not allow this operation."),
           QStringLiteral("If you cannot solve the problem now, you may want to save the document to file. The "
                          "following error occurred:\n\nOperation not supported"),
           OK, true}},
         1, 0},
        {"ErrorWithCodeZeroIsSuccess",
         [](FixtureTopic &t) { t.writeError = errorWith(Error::POSIXDomain, 0, QStringLiteral("Undefined error: 0")); },
         {}, true, {}, 1, 1},
        {"ActivationFailing", [](FixtureTopic &t) { t.activates = false; }, {}, true,
         {{QStringLiteral("The data has been saved successfully. The operating system returned an error when "
                          "activating the new entries, however."),
           QStringLiteral("Please review your configuration changes. The console log of the operating system may "
                          "contain further information why activation of the modified entries could not be "
                          "completed."),
           OK, true}},
         1, 1},
        {"Success", [](FixtureTopic &) {}, {}, true, {}, 1, 1},
    };
    return cases;
}

class NFSConfigDocumentApplyTest : public ConfigurationDocumentTest, public testing::WithParamInterface<ApplyCase>
{
};

TEST_P(NFSConfigDocumentApplyTest, ShowsWhatEachStepAnswersAndWritesOnlyWhenAllowed)
{
    const ApplyCase &row = GetParam();
    NFSConfigDocument *document = openLocal();
    ASSERT_TRUE(document);
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    ASSERT_TRUE(shares);
    // Store and edit get different values, so the store's content afterwards tells whether the
    // write went through: "/Users" means untouched, "/Volumes" means written.
    shares->storeContent = QVariantList{QStringLiteral("/Users")};
    shares->edit(QVariantList{QStringLiteral("/Volumes")});
    row.script(*shares);
    m_alerts.answers = row.answers;

    EXPECT_EQ(document->runSaveOperationForOnlineTopic(shares), row.expectedResult);

    // Has to be an assertion that ends the test, because the loop below indexes the recorded
    // alerts by the number of expected ones.
    ASSERT_EQ(m_alerts.shown.size(), row.shown.size());
    for (qsizetype index = 0; index < row.shown.size(); ++index) {
        const QRVAlert &alert = m_alerts.shown.at(index);
        EXPECT_EQ(alert.messageText, row.shown.at(index).message);
        EXPECT_EQ(alert.informativeText, row.shown.at(index).informative);
        EXPECT_EQ(alert.buttons, row.shown.at(index).buttons);
        EXPECT_EQ(m_alerts.windows.at(index), row.shown.at(index).sheet ? document->windowForSheet() : nullptr);
        // Only the warning question has two buttons; index 0 is its "No".
        if (alert.buttons.size() == 2) {
            EXPECT_EQ(alert.cancelButtonIndex, 0) << "Escape answers No";
        }
    }
    EXPECT_EQ(shares->writes, row.writes);
    EXPECT_EQ(shares->activations, row.activations);
    // An attempt alone is not enough. With the locked exports file writes is 1 but an error is
    // set, so written is false and the store must still hold "/Users".
    const bool written = row.writes == 1 && shares->writeError.isNull();
    EXPECT_EQ(shares->storeContent, written ? QVariantList{QStringLiteral("/Volumes")} : QVariantList{QStringLiteral("/Users")});
    EXPECT_EQ(shares->content, QVariantList{QStringLiteral("/Volumes")}) << "Apply never drops the edits";
    // A failing activation does not come through here, since its row expects true: the data was
    // saved by then.
    if (!row.expectedResult) {
        EXPECT_TRUE(document->isDocumentEdited());
    }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, NFSConfigDocumentApplyTest, testing::ValuesIn(applyCases()),
                         [](const testing::TestParamInfo<ApplyCase> &info) { return std::string(info.param.name); });

// Needs no row, so it stays apart from the parameterised class, whose tests run once for each row.
class NFSConfigDocumentApplyEdgeTest : public ConfigurationDocumentTest
{
};

// A null topic gives false without an alert, unlike the failing rows above, which each tell the
// user something.
TEST_F(NFSConfigDocumentApplyEdgeTest, ApplyWithoutATopicDoesNothing)
{
    NFSConfigDocument *document = openLocal();
    EXPECT_FALSE(document->runSaveOperationForOnlineTopic(nullptr));
    EXPECT_TRUE(m_alerts.shown.isEmpty());
}

} // namespace
