/*
 * Sends key presses to a widget inside the player's window and checks which ones the player acts
 * on and which still reach the widget. Each row of the key table holds a press, the state it
 * finds, whether it is consumed and a function that checks its effect. The KeyTable fixture brings
 * a launched player into that state; the parameterized test then takes a snapshot, sends the press
 * and hands both snapshot and model to the row's function. Two separate tests build a KeyMonitor
 * directly, for a model that has been destroyed and for an open modal dialog.
 */
#include "apptestsupport.h"
#include "eventwait.h"
#include "openandwait.h"

#include "keymonitor.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>

namespace {

// A focused widget of the window that records the key presses that reach it.
class KeyRecorder : public QWidget {
public:
    explicit KeyRecorder(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        // An ignored key press would travel on to the parent widget; accepting it ends its way
        // here.
        event->accept();
    }
};

// A copy of the model's state, needed because the model changes in place. The defaulted comparison
// covers every field and compares the doubles exactly, which works because the setup leaves the
// model paused.
struct Snapshot {
    bool repeatOn;
    bool keepPosition;
    bool showFolder;
    QUrl url;
    double current;
    bool isPlaying;
    double regionStart;
    double regionEnd;
    bool levelMatch;
    bool showSpectrogram;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const PlayerModel& model)
{
    // The values are matched to the fields of Snapshot by position, so a new field has to be added
    // in the same place in both.
    return {model.repeatOn(),   model.keepPosition(),   model.showFolder(),  model.url(),
            model.current(),    model.isPlaying(),      model.regionStart(), model.regionEnd(),
            model.levelMatch(), model.showSpectrogram()};
}

// One row of the table. The rows are filled by position too, and the last two fields can be left
// out.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    // Whether the setup turns the folder list on, which decides if Up and Down are taken or passed
    // on.
    bool showFolder;
    // True if the player keeps the press for itself, so that the focused widget must not see it.
    bool consumed;
    // What the press must have done, given the state before it.
    std::function<void(const Snapshot& before, const PlayerModel& after)> effect;
    // Marks the press as one that a held key repeats.
    bool autoRepeat = false;
    // The loop region the press finds, as fractions; -1: not set.
    std::pair<double, double> region{-1, -1};
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

// The effect of a press that is passed on: no field of the snapshot may differ, so a side effect
// on another setting is caught too.
void unchanged(const Snapshot& before, const PlayerModel& after)
{
    EXPECT_EQ(snapshot(after), before);
}

// Every row of the key table, and the presses it passes on.
const KeyCase keyCases[] = {
    {"RFlipsRepeat", Qt::Key_R, Qt::NoModifier, "r", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.repeatOn(), !b.repeatOn); }},
    {"ShiftRFlipsRepeat", Qt::Key_R, Qt::ShiftModifier, "R", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.repeatOn(), !b.repeatOn); }},
    {"KFlipsKeepPosition", Qt::Key_K, Qt::NoModifier, "k", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.keepPosition(), !b.keepPosition); }},
    {"FFlipsShowFolder", Qt::Key_F, Qt::NoModifier, "f", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.showFolder(), !b.showFolder); }},
    {"LFlipsLevelMatch", Qt::Key_L, Qt::NoModifier, "l", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.levelMatch(), !b.levelMatch); }},
    {"SFlipsTheSpectrogram", Qt::Key_S, Qt::NoModifier, "s", false, true,
     [](const Snapshot& b, const PlayerModel& a) {
         EXPECT_EQ(a.showSpectrogram(), !b.showSpectrogram);
     }},
    {"CtrlSIsPassedOn", Qt::Key_S, Qt::ControlModifier, "\x13", false, false, unchanged},
    // Letters go by the character the layout produces, not by the key.
    {"CharacterRFromAnotherKeyFlipsRepeat", Qt::Key_P, Qt::NoModifier, "r", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.repeatOn(), !b.repeatOn); }},
    {"CyrillicLetterOnTheRKeyIsPassedOn",
     0x041a /* Cyrillic KA: Qt keys letters by their capital */, Qt::NoModifier,
     QStringLiteral("\u043a"), false, false, unchanged},
    {"ReturnRestarts", Qt::Key_Return, Qt::NoModifier, "\r", false, true,
     [](const Snapshot&, const PlayerModel& a) {
         // The setup leaves the model paused at 30 s, so the position and the playing state both
         // have to change.
         EXPECT_EQ(a.current(), 0);
         EXPECT_TRUE(a.isPlaying());
     }},
    {"KeypadEnterRestarts", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, true,
     [](const Snapshot&, const PlayerModel& a) {
         // Enter on the keypad carries the keypad modifier, which must not make the player pass
         // the press on as Ctrl or Alt do.
         EXPECT_EQ(a.current(), 0);
         EXPECT_TRUE(a.isPlaying());
     }},
    {"SpaceToggles", Qt::Key_Space, Qt::NoModifier, " ", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_EQ(a.isPlaying(), !b.isPlaying); }},
    {"LeftSkipsBackFive", Qt::Key_Left, Qt::NoModifier, "", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_DOUBLE_EQ(a.current(), b.current - 5); }},
    {"ShiftLeftSkipsBackFifteen", Qt::Key_Left, Qt::ShiftModifier, "", false, true,
     [](const Snapshot& b, const PlayerModel& a) {
         // From 30 s this lands at 15 s, clear of the start, so no clamping hides a wrong step.
         EXPECT_DOUBLE_EQ(a.current(), b.current - 15);
     }},
    {"RightSkipsFive", Qt::Key_Right, Qt::NoModifier, "", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_DOUBLE_EQ(a.current(), b.current + 5); }},
    {"ShiftRightSkipsFifteen", Qt::Key_Right, Qt::ShiftModifier, "", false, true,
     [](const Snapshot& b, const PlayerModel& a) {
         // From 30 s this lands at 45 s, still inside the file.
         EXPECT_DOUBLE_EQ(a.current(), b.current + 15);
     }},
    {"HeldRightRepeatsTheSkip", Qt::Key_Right, Qt::NoModifier, "", false, true,
     [](const Snapshot& b, const PlayerModel& a) { EXPECT_DOUBLE_EQ(a.current(), b.current + 5); },
     true},
    {"DownStepsToTheNextFileWithTheFolderOn", Qt::Key_Down, Qt::NoModifier, "", true, true,
     [](const Snapshot&, const PlayerModel& a) { EXPECT_TRUE(a.url().path().endsWith("c.wav")); }},
    {"UpStepsToThePreviousFileWithTheFolderOn", Qt::Key_Up, Qt::NoModifier, "", true, true,
     [](const Snapshot&, const PlayerModel& a) { EXPECT_TRUE(a.url().path().endsWith("a.wav")); }},
    {"DownIsPassedOnWithTheFolderOff", Qt::Key_Down, Qt::NoModifier, "", false, false, unchanged},
    {"UpIsPassedOnWithTheFolderOff", Qt::Key_Up, Qt::NoModifier, "", false, false, unchanged},
    {"CtrlRIsPassedOn", Qt::Key_R, Qt::ControlModifier, "\x12", false, false, unchanged},
    {"AltSpaceIsPassedOn", Qt::Key_Space, Qt::AltModifier, " ", false, false, unchanged},
    {"MetaLeftIsPassedOn", Qt::Key_Left, Qt::MetaModifier, "", false, false, unchanged},
    {"CtrlDownIsPassedOnWithTheFolderOn", Qt::Key_Down, Qt::ControlModifier, "", true, false,
     unchanged},
    {"CtrlShiftFIsPassedOn", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "\x06", false,
     false, unchanged},
    // The setup rests at 30 s of 60.
    {"OpenBracketMarksTheLoopStart", Qt::Key_BracketLeft, Qt::NoModifier, "[", false, true,
     [](const Snapshot& b, const PlayerModel& a) {
         // 30 s of 60 is the fraction 0.5. The other end stays at -1, not set, and marking doesn't
         // move the position.
         EXPECT_NEAR(a.regionStart(), 0.5, 1e-6);
         EXPECT_EQ(a.regionEnd(), -1);
         EXPECT_EQ(a.current(), b.current);
     }},
    {"CloseBracketMarksTheLoopEnd", Qt::Key_BracketRight, Qt::NoModifier, "]", false, true,
     [](const Snapshot& b, const PlayerModel& a) {
         // The mirror case: an end can be marked while no start is set.
         EXPECT_EQ(a.regionStart(), -1);
         EXPECT_NEAR(a.regionEnd(), 0.5, 1e-6);
         EXPECT_EQ(a.current(), b.current);
     }},
    {"BackslashClearsTheLoop",
     Qt::Key_Backslash,
     Qt::NoModifier,
     "\\",
     false,
     true,
     [](const Snapshot&, const PlayerModel& a) {
         // The row's region of 0.2 to 0.7 was set before the press, so -1 at both ends shows that
         // it was cleared.
         EXPECT_EQ(a.regionStart(), -1);
         EXPECT_EQ(a.regionEnd(), -1);
     },
     false,
     {0.2, 0.7}},
    {"OtherLetterIsPassedOn", Qt::Key_X, Qt::NoModifier, "x", false, false, unchanged},
    {"EscapeIsPassedOn", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, false, unchanged},
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {
protected:
    // Runs once for the whole table, so the three tones are not written again for each row. The
    // player opens b.wav, the middle one, which gives Up and Down a neighbour on either side.
    static void SetUpTestSuite()
    {
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("keys"));
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            AppTest::writeTone(folder, QString::fromLatin1(name));
        s_folder = folder;
    }

    void SetUp() override
    {
        // Rows flip settings such as repeat, so they are reset before the launch and one row's
        // change can't reach the next.
        AppTest::resetSettings();
        const KeyCase& c = GetParam();
        m_delegate = AppTest::launch({QUrl::fromLocalFile(s_folder + "/b.wav")});
        PlayerModel& model = *m_delegate->model();
        ASSERT_TRUE(model.url().path().endsWith("b.wav"));
        // Paused, so the position stays at exactly 30 s and the rows can compare skips without a
        // tolerance.
        model.pause();
        model.seek(30);
        if (c.showFolder) {
            model.setShowFolder(true);
            // The folder is listed in the background, and Up and Down have nowhere to go until its
            // files are known.
            ASSERT_TRUE(waitFor([&] { return model.folderFiles().size() == 3; }))
                << "the folder's three files were not listed";
        }
        if (c.region.first >= 0 || c.region.second >= 0) {
            // The region's ends are marked at the current position, so each needs a seek first. In
            // the 60 s file, 0.2 and 0.7 are 12 s and 42 s.
            model.seekFraction(c.region.first);
            model.markRegionStart();
            model.seekFraction(c.region.second);
            model.markRegionEnd();
            // Back to the position that the other rows start from.
            model.seek(30);
            ASSERT_NEAR(model.regionStart(), c.region.first, 1e-6);
        }
        m_recorder = new KeyRecorder(m_delegate->window());
        m_recorder->setFocus();
    }

    std::unique_ptr<AppDelegate> m_delegate;
    // Owned by the window, its parent, so the test neither deletes it nor uses it once the
    // delegate has gone.
    KeyRecorder* m_recorder = nullptr;
    static inline QString s_folder;
};

TEST_P(KeyTable, PressActsAsTheTableSays)
{
    const KeyCase& c = GetParam();
    PlayerModel& model = *m_delegate->model();
    // Taken before the press is sent, as the effects compare against the old values.
    const Snapshot before = snapshot(model);
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text, c.autoRepeat);
    // The press is handled before sendEvent returns, so its effect can be checked right after it.
    QApplication::sendEvent(m_recorder, &press);
    // Up and Down start an open that can end later, so the URL is looked at only after that.
    ASSERT_TRUE(openEnded(model));
    c.effect(before, model);
    // Exactly one of the two must have the press: a consumed one leaves the count at 0, and one
    // passed on arrives once.
    EXPECT_EQ(m_recorder->presses, c.consumed ? 0 : 1)
        << (c.consumed ? "should be consumed" : "should reach the focused widget");
}

// The row's name becomes part of the test's name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(keyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyMonitor, DoesNothingOnceTheModelIsGone)
{
    auto model = std::make_unique<PlayerModel>();
    KeyMonitor monitor(model.get());
    KeyRecorder target(nullptr);
    // Destroys the model while the monitor still holds on to it. The press that follows must go
    // through to the widget without touching the model.
    model.reset();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    QApplication::sendEvent(&target, &press);
    EXPECT_EQ(target.presses, 1);
}

TEST(KeyMonitor, LeavesKeysToAModalDialog)
{
    // Repeat has to start off, since a value that is still false is the proof that the press did
    // nothing.
    AppTest::resetSettings();
    PlayerModel model;
    KeyMonitor monitor(&model);
    QDialog dialog;
    dialog.setModal(true);
    // Shown with show, as exec would block the test in the dialog's loop.
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    KeyRecorder field(&dialog);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    QApplication::sendEvent(&field, &press);
    // The same R flips repeat when no dialog is open, as the table checks.
    EXPECT_FALSE(model.repeatOn());
    EXPECT_EQ(field.presses, 1);
}

} // namespace
