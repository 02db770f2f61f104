#include "apptestsupport.h"

#include "infoview.h"
#include "titlebarcontrols.h"

#include "eventwait.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every interface under root, depth first, as a screen reader walks the window.
void collect(QAccessibleInterface* root, QList<QAccessibleInterface*>& all)
{
    // Covers a window without an interface as well as a child that comes back null, so neither has
    // to be checked before the call.
    if (!root)
        return;
    all.append(root);
    for (int i = 0; i < root->childCount(); ++i)
        collect(root->child(i), all);
}

// Returns the first match in the order collect() gives, so a parent wins over its descendants and
// an earlier sibling over a later one; the window itself is a candidate too. Null when nothing
// matches.
QAccessibleInterface* find(QWidget* window, const std::function<bool(QAccessibleInterface*)>& match)
{
    QList<QAccessibleInterface*> all;
    collect(QAccessible::queryAccessibleInterface(window), all);
    for (QAccessibleInterface* interface : all) {
        if (match(interface))
            return interface;
    }
    return nullptr;
}

QAccessibleInterface* named(QWidget* window, const QString& name)
{
    return find(window,
                [&](QAccessibleInterface* i) { return i->text(QAccessible::Name) == name; });
}

QAccessibleInterface* withRole(QWidget* window, QAccessible::Role role)
{
    return find(window, [&](QAccessibleInterface* i) { return i->role() == role; });
}

// Takes the result of named() unchecked: a null, or an element without actions, fails the test
// here. A failed assertion leaves only this function, so the test body still runs on after it.
void press(QAccessibleInterface* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

TEST(Accessibility, AScreenReaderReadsAndDrivesTheWholeWindow)
{
    AppTest::resetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("accessibility"));
    auto delegate = AppTest::launch({AppTest::writeTone(folder, QStringLiteral("field take.wav"))});
    PlayerModel* model = delegate->model();
    PlayerWindow* window = delegate->window();
    ASSERT_TRUE(waitFor([&] { return model->isPlaying(); }));
    model->pause();
    runPostedEvents();

    EXPECT_EQ(QAccessible::queryAccessibleInterface(qApp)->text(QAccessible::Name),
              QStringLiteral("tolvane player"));
    for (const char* name : {"info", "close", "minimize", "menu", "show folder (f)"}) {
        QAccessibleInterface* button = named(window, QString::fromUtf8(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->role(), QAccessible::Button) << name;
    }
    // The toggles are checkable, checked while on.
    for (const char* name : {"repeat (r)", "keep playback position (k)"}) {
        QAccessibleInterface* toggle = named(window, QString::fromUtf8(name));
        ASSERT_NE(toggle, nullptr) << name;
        EXPECT_EQ(toggle->role(), QAccessible::CheckBox) << name;
        EXPECT_TRUE(toggle->state().checkable) << name;
        EXPECT_FALSE(toggle->state().checked) << name;
    }

    // The title reads the file's title; the time label its text.
    QAccessibleInterface* title = find(window, [](QAccessibleInterface* i) {
        return i->role() == QAccessible::StaticText &&
               i->text(QAccessible::Name) == QLatin1String("field take");
    });
    EXPECT_NE(title, nullptr);
    QAccessibleInterface* time = find(window, [](QAccessibleInterface* i) {
        return i->role() == QAccessible::StaticText &&
               i->text(QAccessible::Name).contains(QStringLiteral(" / 1:00"));
    });
    ASSERT_NE(time, nullptr);

    // The waveform is a slider in seconds: setting its value seeks.
    QAccessibleInterface* waveform = withRole(window, QAccessible::Slider);
    ASSERT_NE(waveform, nullptr);
    QAccessibleValueInterface* value = waveform->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0);
    EXPECT_NEAR(value->maximumValue().toDouble(), 60, 0.01);
    value->setCurrentValue(30.0);
    EXPECT_NEAR(model->current(), 30, 0.05);
    EXPECT_NEAR(value->currentValue().toDouble(), 30, 0.05);
    EXPECT_TRUE(waitFor([&] { return time->text(QAccessible::Name) == "0:30 / 1:00"; }))
        << "the time label reads " << time->text(QAccessible::Name).toStdString();
    // Which view the slider shows is in its description while it is not the waveform.
    EXPECT_TRUE(waveform->text(QAccessible::Description).isEmpty());
    QTest::keyClick(window, Qt::Key_S);
    EXPECT_EQ(waveform->text(QAccessible::Description), QStringLiteral("spectrogram"));
    QTest::keyClick(window, Qt::Key_S);
    EXPECT_TRUE(waveform->text(QAccessible::Description).isEmpty());

    // The buttons work when pressed by the reader, and the toggles read checked after.
    // (A pressed button clicks a moment later, as a pressed key would.)
    for (const char* name : {"repeat (r)", "keep playback position (k)"}) {
        QAccessibleInterface* toggle = named(window, QString::fromUtf8(name));
        ASSERT_NE(toggle, nullptr);
        toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(waitFor([&] { return toggle->state().checked; })) << name;
    }
    EXPECT_TRUE(model->repeatOn());
    EXPECT_TRUE(model->keepPosition());
    press(named(window, QStringLiteral("show folder (f)")));
    EXPECT_TRUE(waitFor([&] { return model->showFolder(); }));
    EXPECT_NE(named(window, QStringLiteral("hide folder (f)")), nullptr);

    // The info popup's button, link and rows read as the user sees them.
    press(named(window, QStringLiteral("info")));
    InfoView* info = delegate->controls()->infoView();
    ASSERT_TRUE(waitFor([&] { return info->isVisible(); }));
    for (const char* name :
         {"tolvane player", "pellamoor.com", "space: play / pause", "ctrl+w  ctrl+q: quit",
          "click / drag: seek on the waveform", "s: spectrogram / waveform"})
        EXPECT_NE(named(info, QString::fromUtf8(name)), nullptr) << name;
    // A row reads once: its keys and what they do together, not its parts again after it.
    EXPECT_EQ(named(info, QStringLiteral("play / pause")), nullptr);
    QAccessibleInterface* defaultButton = find(info, [](QAccessibleInterface* i) {
        return i->role() == QAccessible::Button &&
               i->text(QAccessible::Name).endsWith(QStringLiteral("default audio player"));
    });
    EXPECT_NE(defaultButton, nullptr);
    info->close();

    press(named(window, QStringLiteral("close")));
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
}

} // namespace
