// The main window's size rule and its resize borders.
#include <gtest/gtest.h>

#include <ostream>

#include "mainwindow/windowgeometry.h"

namespace {

// Checks the main window's geometry arithmetic as pure functions, with no window created. Tables
// of named cases feed the start-up rectangle and the border hit test, while plain tests cover the
// size for a given screen and the edges belonging to a hit. Expected values are literals, so a
// changed ratio, minimum or band width fails here and its rows must be recomputed by hand.
struct GeometryCase {
    const char* name;
    double width, height, scale;
    bool customLoginPage;
    QRect expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure prints the case as raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, FirstGeometry) {
    const GeometryCase& c = GetParam();
    EXPECT_EQ(MainWindowGeometry(c.width, c.height, c.scale, c.customLoginPage), c.expected);
}

// The area is divided by the scale, and the window is centred in it. FullHd takes 3/4 of 1920 and
// 85% of 1040, giving 1440 by 884 at x = (1920 - 1440) / 2 = 240. The login program page takes 80%
// and 90% instead, with a minimum width of 1200 rather than 1100: 80% of 1400 is 1120, so 1200 is
// used.
INSTANTIATE_TEST_SUITE_P(
    Desktops, GeometryTest,
    ::testing::Values(GeometryCase{"FullHd", 1920, 1040, 1, false, QRect(240, 78, 1440, 884)},
                      // 1100 is still narrow: the window fills the area.
                      GeometryCase{"Narrow", 1100, 700, 1, false, QRect(0, 0, 1100, 700)},
                      GeometryCase{"NarrowScaled", 1000, 600, 2, false, QRect(0, 0, 500, 300)},
                      // Three quarters of 1300 is below the minimum width.
                      GeometryCase{"MinimumWidth", 1300, 800, 1, false, QRect(100, 60, 1100, 680)},
                      GeometryCase{"LoginProgramPage", 1920, 1040, 1, true, QRect(192, 52, 1536, 936)},
                      GeometryCase{"LoginProgramMinimum", 1400, 800, 1, true, QRect(100, 40, 1200, 720)},
                      GeometryCase{"Doubled", 3840, 2080, 2, false, QRect(240, 78, 1440, 884)}),
    [](const ::testing::TestParamInfo<GeometryCase>& row) { return row.param.name; });

TEST(ScreenSizeTest, WideScreensTakeTheStartUpRuleNarrowOnesTheirWholeSize) {
    // The wide screen's size comes from the second pair, 1920 by 1040: 85% of 1040 is 884.
    EXPECT_EQ(MainWindowSizeForScreen(2560, 1440, 1920, 1040, 1, false), QSize(1440, 884));
    EXPECT_EQ(MainWindowSizeForScreen(1024, 768, 1920, 1040, 1, false), QSize(1024, 768));
    EXPECT_EQ(MainWindowSizeForScreen(1024, 768, 1920, 1040, 2, false), QSize(512, 384));
}

struct HitCase {
    int x, y;
    int hit;
};

void PrintTo(const HitCase& c, std::ostream* os) { *os << "(" << c.x << "," << c.y << ")"; }

class HitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTest, OnAWindowOf1000By600) {
    EXPECT_EQ(HitTestBorder(GetParam().x, GetParam().y, 1000, 600), GetParam().hit);
}

// The bands include x = 6 on the left and x = 994 (1000 - 6) on the right; 7 and 993 are already
// client.
INSTANTIATE_TEST_SUITE_P(Points, HitTest,
                         ::testing::Values(HitCase{6, 300, HitLeft}, HitCase{7, 300, HitClient},
                                           HitCase{1000, 300, HitRight}, HitCase{994, 300, HitRight},
                                           HitCase{993, 300, HitClient}, HitCase{3, 3, HitTopLeft},
                                           HitCase{3, 598, HitBottomLeft}, HitCase{999, 2, HitTopRight},
                                           HitCase{999, 599, HitBottomRight}, HitCase{500, 4, HitTop},
                                           HitCase{500, 595, HitBottom}, HitCase{500, 300, HitClient},
                                           // Outside, left of or above the window: no band.
                                           HitCase{-2, 300, HitClient}, HitCase{500, -1, HitClient}),
                         [](const ::testing::TestParamInfo<HitCase>& row) {
                             // Test names may hold only letters, digits and underscores, so -2
                             // becomes "minus2".
                             auto at = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
                             return "x" + at(row.param.x) + "_y" + at(row.param.y);
                         });

TEST(EdgesTest, EveryBorderHasItsEdges) {
    EXPECT_EQ(EdgesOfHit(HitClient), Qt::Edges());
    EXPECT_EQ(EdgesOfHit(HitLeft), Qt::LeftEdge);
    // A corner hit combines the flags of both sides it touches.
    EXPECT_EQ(EdgesOfHit(HitTopRight), Qt::TopEdge | Qt::RightEdge);
    EXPECT_EQ(EdgesOfHit(HitBottomLeft), Qt::BottomEdge | Qt::LeftEdge);
    EXPECT_EQ(EdgesOfHit(HitBottomRight), Qt::BottomEdge | Qt::RightEdge);
}

}  // namespace
