/*
 * Sends made-up wheel events to a table view and follows its vertical scroll bar. Wheel steps
 * without a phase only move a target, which a timer then approaches in shrinking steps; events
 * with a gesture phase end that glide and leave the scrolling to Qt. The tests check the target
 * right after an event, then let the event loop run until the glide has ended and check where the
 * bar came to rest.
 */
#include "smoothscrollview.h"

#include "eventwait.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// 200 rows of 24 pixels in a 240-pixel viewport: 4560 pixels to scroll.
class SmoothScroll : public ::testing::Test {
protected:
    void SetUp() override
    {
        rows.setRowCount(200);
        rows.setColumnCount(1);
        for (int row = 0; row < 200; ++row)
            rows.setItem(row, 0, new QStandardItem(QString::number(row)));
        view.setModel(&rows);
        // Without a frame and headers the viewport is as high as the view, which the scroll range
        // worked out above relies on.
        view.setFrameShape(QFrame::NoFrame);
        view.horizontalHeader()->hide();
        view.verticalHeader()->hide();
        // The style's own minimum could be more than 24 pixels and make the rows higher; zero
        // rules that out.
        view.verticalHeader()->setMinimumSectionSize(0);
        view.verticalHeader()->setDefaultSectionSize(24);
        view.resize(300, 240);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Also proves that the bar counts pixels: scrolling by rows would give a maximum of about
        // 190.
        ASSERT_EQ(bar()->maximum(), 200 * 24 - view.viewport()->height());
    }

    QScrollBar* bar() { return view.verticalScrollBar(); }

    // A wheel event at the middle of the view; positive deltas scroll up, as Qt's do.
    void wheel(QPoint angle, QPoint pixels = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase)
    {
        const QPointF at(150, 120);
        QWheelEvent event(at, view.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          phase, false);
        // sendEvent delivers before it returns, so the glide's state can be checked on the next
        // line, before the timer has had a turn.
        QApplication::sendEvent(view.viewport(), &event);
    }

    bool settled() { return !view.isGliding(); }

    // Declared before the view, so it is destroyed after the view that shows it.
    QStandardItemModel rows;
    SmoothScrollView view;
};

TEST_F(SmoothScroll, OneWheelStepGlides36PixelsEased)
{
    QList<int> seen;
    QObject::connect(bar(), &QScrollBar::valueChanged, [&](int value) { seen.append(value); });
    wheel({0, -120});
    // Nothing moves at once: the timer moves it.
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_TRUE(view.isGliding());
    // One step of 120 angle units is worth 36 pixels; the negative delta scrolls down, so the
    // target grows.
    EXPECT_EQ(view.targetY(), 36.0);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), 36);
    EXPECT_FALSE(view.targetY());
    // 18 % of the way per tick: first 6.48, then 11.8...; the last half pixel in one step.
    ASSERT_GE(seen.size(), 8);
    // 18 % of 36 is 6.48, and the bar holds whole pixels.
    EXPECT_EQ(seen.first(), 6);
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1]);
}

TEST_F(SmoothScroll, QuickStepsAddUpIntoOneGlide)
{
    wheel({0, -120});
    wheel({0, -120});
    wheel({0, -120});
    // Each step adds to the target and not to the bar's position, which is still 0 here: 3 times
    // 36 is 108.
    EXPECT_EQ(view.targetY(), 108.0);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), 108);

    // Starts from the settled 108 and goes one step up, to 72.
    wheel({0, 120});
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), 72);
}

TEST_F(SmoothScroll, PreciseDeltasWithoutAPhaseGlideByThemselves)
{
    wheel({0, -120}, {0, -50});
    // The pixel delta wins over the angle, which alone would have given 36.
    EXPECT_EQ(view.targetY(), 50.0);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), 50);
}

TEST_F(SmoothScroll, StopsAtTheEnds)
{
    wheel({0, 120});
    // The target itself is held at the end; it does not become -36 and wait for the bar to refuse.
    EXPECT_EQ(view.targetY(), 0.0);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), 0);

    // Two steps ask for 72 pixels where only 40 are left, so the target has to stop at the
    // maximum.
    bar()->setValue(bar()->maximum() - 40);
    wheel({0, -120});
    wheel({0, -120});
    EXPECT_EQ(view.targetY(), double(bar()->maximum()));
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(SmoothScroll, AListShorterThanTheViewDoesNotMove)
{
    rows.setRowCount(3);
    // Three rows take 72 of the 240 pixels. The view may lay itself out later, so the range is
    // awaited before the wheel turns.
    ASSERT_TRUE(waitFor([&] { return bar()->maximum() == 0; }));
    wheel({0, -120});
    ASSERT_TRUE(waitFor([&] { return settled(); }, 2000));
    EXPECT_EQ(bar()->value(), 0);
}

TEST_F(SmoothScroll, GesturePhasesAndMomentumScrollNativelyAndEndAGlide)
{
    for (const Qt::ScrollPhase phase :
         {Qt::ScrollBegin, Qt::ScrollUpdate, Qt::ScrollMomentum, Qt::ScrollEnd}) {
        SCOPED_TRACE(phase);
        // Puts each phase back to the same start, far from both ends, so that no limit can stop
        // the movement.
        bar()->setValue(500);
        wheel({0, -120});
        wheel({0, -120});
        ASSERT_TRUE(view.isGliding());
        // The glide must be under way, short of its target of 572, or there would be nothing to
        // interrupt.
        ASSERT_TRUE(waitFor([&] { return bar()->value() != 500; }, 2000))
            << "the glide did not move";
        const int reached = bar()->value();
        wheel({0, -30}, {0, -30}, phase);
        EXPECT_FALSE(view.isGliding());
        EXPECT_FALSE(view.targetY());
        // Qt's own scrolling moves at once, from where the glide had got to, and no further.
        const int after = bar()->value();
        // Movement is only required of these two phases; for begin and end it is enough that the
        // glide stops.
        if (phase == Qt::ScrollUpdate || phase == Qt::ScrollMomentum) {
            EXPECT_GT(after, reached);
        }
        // That the glide does not go on shows only over time: a few of its frames.
        QTest::qWait(30);
        EXPECT_EQ(bar()->value(), after);
    }
}

TEST_F(SmoothScroll, AHorizontalOnlyEventIsNotAGlide)
{
    // The vertical delta is 0, so no vertical target may be set, not even one at the current
    // position.
    wheel({-120, 0});
    EXPECT_FALSE(view.isGliding());
    EXPECT_EQ(bar()->value(), 0);
}

} // namespace
