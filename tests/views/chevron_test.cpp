/*
 * Checks the button that shows and hides the folder list, and the path of its glyph. The fixture
 * cases start with the list hidden, send clicks and events to the widget, and read back the model,
 * the tip or a rendered image. The setting lives in the model, so a click and a direct change must
 * both leave the chevron in step with it.
 */
#include "folderchevron.h"
#include "icons.h"
#include "palette.h"

#include "viewtestsupport.h"

namespace {

class ChevronTest : public ::testing::Test {
protected:
    // Runs after both members are built, so the chevron already exists when the setting is made.
    void SetUp() override { model.setShowFolder(false); }

    PlayerModel model;
    // Declared after model, whose address it takes, so it is destroyed first.
    FolderChevron chevron{&model};
};

// The alpha of the most opaque pixel of the button as drawn.
int inkAlpha(FolderChevron& chevron)
{
    const QImage image = renderOf(chevron);
    int alpha = 0;
    // The maximum passes over background and partly covered edge pixels, which would pull an
    // average down.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha = std::max(alpha, image.pixelColor(x, y).alpha());
    return alpha;
}

} // namespace

TEST_F(ChevronTest, PointsDownWithShowTipWhileTheListIsHidden)
{
    EXPECT_FALSE(chevron.pointsUp());
    EXPECT_EQ(chevron.toolTip(), QStringLiteral("show folder (f)"));
}

TEST_F(ChevronTest, AClickShowsTheListAndTurnsTheChevronUp)
{
    QTest::mouseClick(&chevron, Qt::LeftButton, Qt::NoModifier, QPoint(18, 7));
    EXPECT_TRUE(model.showFolder());
    EXPECT_TRUE(chevron.pointsUp());
    EXPECT_EQ(chevron.toolTip(), QStringLiteral("hide folder (f)"));

    QTest::mouseClick(&chevron, Qt::LeftButton, Qt::NoModifier, QPoint(18, 7));
    EXPECT_FALSE(model.showFolder());
    EXPECT_FALSE(chevron.pointsUp());
    EXPECT_EQ(chevron.toolTip(), QStringLiteral("show folder (f)"));
}

TEST_F(ChevronTest, FollowsTheSettingHoweverItChanged)
{
    model.setShowFolder(true);
    EXPECT_TRUE(chevron.pointsUp());
    EXPECT_EQ(chevron.toolTip(), QStringLiteral("hide folder (f)"));
}

TEST_F(ChevronTest, TheWholeBoxClicksAndHovers)
{
    EXPECT_EQ(chevron.size(), QSize(36, 14));
    // A corner of the box, well away from the drawn glyph.
    QTest::mouseClick(&chevron, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_TRUE(model.showFolder());
    // The last pixel inside: a 36 by 14 box ends at (35, 13).
    QTest::mouseClick(&chevron, Qt::LeftButton, Qt::NoModifier, QPoint(35, 13));
    EXPECT_FALSE(model.showFolder());
}

TEST_F(ChevronTest, BrightensWhileThePointerIsOver)
{
    // An opacity of 0.6 is an alpha of 153 out of 255; the 0.88 below is about 224.
    EXPECT_TRUE(alphaNear(inkAlpha(chevron), 0.6, 4));
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&chevron, &enter);
    EXPECT_TRUE(chevron.isHovering());
    EXPECT_TRUE(alphaNear(inkAlpha(chevron), 0.88, 4));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chevron, &leave);
    EXPECT_FALSE(chevron.isHovering());
}

TEST_F(ChevronTest, TakesKeyboardFocusFromTabOnly)
{
    // A click leaves the keys where they were (the folder list keeps them).
    EXPECT_EQ(chevron.focusPolicy(), Qt::TabFocus);
}

TEST(Icons, ChevronTipPointsTheWayAsked)
{
    const QRectF box(0, 0, 36, 14);
    const QPainterPath up = Icons::chevron(box, 10, true);
    const QPainterPath down = Icons::chevron(box, 10, false);
    // Stops the test here on failure, since the checks below index these elements.
    ASSERT_EQ(up.elementCount(), 3);
    // The middle point is the tip: above the arms when up, below them when down.
    EXPECT_LT(up.elementAt(1).y, up.elementAt(0).y);
    // y grows downwards, so the lower point has the larger y.
    EXPECT_GT(down.elementAt(1).y, down.elementAt(0).y);
    EXPECT_EQ(up.boundingRect().center(), box.center());
}
