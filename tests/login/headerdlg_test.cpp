// The avatar chooser: its twenty pictures in a five-column grid, the
// number each click announces to the parent, and what it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "widgets/headbutton.h"
#include "login/headerdlg.h"
#include "widgets/titlebarex.h"
#include "waituntil.h"
#include "widgettest.h"

namespace {

// A parent with the slot the chooser looks for.
class AvatarParent : public QWidget {
    Q_OBJECT
public:
    std::vector<QString> numbers;
public slots:
    void on_slot_HeadChanged(QString No) { numbers.push_back(No); }
};

HeadButton* avatar(CHeaderDlg& d, const char* name) { return d.findChild<HeadButton*>(QString::fromLatin1(name)); }

class HeaderDlgTest : public widgettest::WidgetTest {};

TEST_F(HeaderDlgTest, TwentyPicturesInFiveColumns) {
    CHeaderDlg dialog;
    EXPECT_EQ(dialog.objectName(), "HeaderDlg");
    EXPECT_EQ(dialog.findChild<TitleBarEx*>("title")->title(), "头像设置");
    ASSERT_EQ(dialog.buttons().size(), 20u);
    for (int i = 0; i < 20; ++i) {
        HeadButton* b = dialog.buttons()[size_t(i)];
        const QString number = QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        SCOPED_TRACE(number.toStdString());
        EXPECT_EQ(b->objectName(), "btn" + number);
        EXPECT_EQ(b->name(), number);
        EXPECT_EQ(b->geometry(), QRect(10 + 80 * (i % 5), 10 + 80 * (i / 5), 70, 70));
        EXPECT_TRUE(b->isCheckable());
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(QPixmap(CHeaderDlg::PicturePath(number)).isNull()) << "embedded picture";
        EXPECT_FALSE(b->isSelected()) << "nothing marked when it opens";
    }
    EXPECT_EQ(avatar(dialog, "btn06")->pos(), QPoint(10, 90));
    EXPECT_EQ(avatar(dialog, "btn20")->pos(), QPoint(330, 250));
    dialog.show();
    kivotest::serveEventsFor(100);
    const QByteArray dir = qgetenv("KIVO_TEST_SCREENSHOTS");
    if (!dir.isEmpty())
        dialog.grab().save(QString::fromLocal8Bit(dir) + "/avatar-chooser.png");
}

// Four rows of pictures scroll: the scroll bar's handle stands out from its
// groove (it was white on white). Read down the middle of the bar as drawn,
// between the places of arrow buttons (a square at each end, where a style
// draws them).
TEST_F(HeaderDlgTest, TheScrollBarHandleStandsOut) {
    CHeaderDlg dialog;
    dialog.show();
    ASSERT_TRUE(kivotest::waitExposed(dialog.windowHandle()));
    QScrollBar* bar = dialog.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage drawn = bar->grab().toImage();
    std::map<int, int> greys;  // grey -> pixels
    const int ends = drawn.width();
    for (int y = ends; y < drawn.height() - ends; ++y)
        ++greys[qGray(drawn.pixel(drawn.width() / 2, y))];
    // The two greys most of the bar is drawn in: the handle's and the groove's.
    std::vector<std::pair<int, int>> common;
    for (const auto& [grey, pixels] : greys)
        common.emplace_back(pixels, grey);
    std::sort(common.rbegin(), common.rend());
    ASSERT_GE(common.size(), 2u);
    EXPECT_GE(std::abs(common[0].second - common[1].second), 60)
        << "greys " << common[0].second << " and " << common[1].second;
}

TEST_F(HeaderDlgTest, EachClickMarksThePictureAndTellsTheParent) {
    AvatarParent parent;
    CHeaderDlg dialog(&parent);
    const int result = widgettest::execWith(dialog, [&] {
        QTest::mouseClick(avatar(dialog, "btn06"), Qt::LeftButton);
        EXPECT_TRUE(avatar(dialog, "btn06")->isSelected());
        QTest::mouseClick(avatar(dialog, "btn06"), Qt::LeftButton);
        QTest::mouseClick(avatar(dialog, "btn17"), Qt::LeftButton);
        for (HeadButton* b : dialog.buttons())
            EXPECT_EQ(b->isSelected(), b->name() == "17") << b->name().toStdString();
        EXPECT_TRUE(dialog.isVisible()) << "a choice does not close it";
        dialog.findChild<QPushButton*>("btnTitleExit")->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(parent.numbers, (std::vector<QString>{"06", "06", "17"}));
}

TEST_F(HeaderDlgTest, ClosingWithoutAClickTellsNothing) {
    AvatarParent parent;
    CHeaderDlg dialog(&parent);
    widgettest::execWith(dialog, [&] { dialog.findChild<QPushButton*>("btnTitleExit")->click(); });
    EXPECT_TRUE(parent.numbers.empty());
}

std::vector<QString> g_messages;

TEST_F(HeaderDlgTest, ParentWithoutTheSlotIsNotJoined) {
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { g_messages.push_back(text); });
    QWidget parent;
    CHeaderDlg dialog(&parent);
    qInstallMessageHandler(previous);
    for (const QString& m : g_messages)
        EXPECT_FALSE(m.contains("on_slot_HeadChanged")) << m.toStdString();
    QSignalSpy spy(&dialog, &CHeaderDlg::HeaderChanged);
    dialog.UseHead("03");
    EXPECT_EQ(spy.count(), 1) << "it announces all the same";
    EXPECT_TRUE(avatar(dialog, "btn03")->isSelected());
}

}  // namespace

#include "headerdlg_test.moc"
