// The skin dialog and its previews: marking the current skin, the hover
// panel, and "立即使用" switching the application's style sheet and the
// recorded skin name.
#include <QApplication>
#include <QPushButton>
#include <QTimeLine>

#include <filesystem>

#include "widgets/selectedwidget.h"
#include "settings/settingsscreens.h"
#include "settingstest.h"
#include "settings/shadowwidget.h"
#include "settings/skinbutton.h"
#include "settings/skindialog.h"

using namespace settingstest;
using widgettest::execWith;
using widgettest::sendHover;

namespace {

class SkinTest : public SettingsTest {
protected:
    // Style sheets of our own in place of the staged ones, so that each
    // skin is told apart by its text.
    SkinTest() {
        // remove deletes a link without following it and throws on a folder that still has
        // contents, so the staged files themselves are not deleted here.
        std::filesystem::remove(sandbox.path("ui"));
        std::filesystem::create_directories(sandbox.path("ui"));
        for (const char* name : {"classic", "blue", "gray"})
            kivotest::writeFile(sandbox.path(std::string("ui/") + name + ".qss"),
                                std::string("/* ") + name + " */ QLabel { color: #123456; }");
        // The style sheet belongs to the application and outlives a single test, so it is cleared
        // both before and after.
        qApp->setStyleSheet(QString());
    }
    ~SkinTest() override { qApp->setStyleSheet(QString()); }

    // Collects the marks of the three previews in index order and checks on the way that the badge
    // agrees with the selected state. isHidden makes this work for a dialog that was not shown.
    static std::vector<bool> marked(CSkinDialog& dialog) {
        std::vector<bool> out;
        for (int i = 0; i < 3; ++i) {
            SkinButton* p = dialog.preview(i);
            EXPECT_EQ(p->isSelected(), !p->badge()->isHidden()) << i;
            out.push_back(p->isSelected());
        }
        return out;
    }
    // Presses the button inside the panel directly; the panel need not have been slid in by a
    // hover first.
    static void pressUse(SkinButton* preview) { child<QPushButton>(preview->shadowWidget(), "btnUse")->click(); }
};

TEST_F(SkinTest, PreviewsCarryTheirSkinIndex) {
    CSkinDialog dialog(nullptr);
    const char* names[] = {"btnSkin1", "btnSkin2", "btnSkin3"};
    for (int i = 0; i < 3; ++i) {
        // The object names count from 1 and the skin index from 0, so btnSkin2 has to carry 1. A
        // mismatch would make a preview apply its neighbour's skin.
        EXPECT_EQ(dialog.preview(i), child<SkinButton>(&dialog, names[i]));
        EXPECT_EQ(dialog.preview(i)->property("skin").toInt(), i);
        EXPECT_TRUE(dialog.preview(i)->shadowWidget()->isHidden());
    }
}

struct MarkCase {
    const char* name;
    const wchar_t* skin;
    std::vector<bool> marked;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class SkinMark : public SkinTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(SkinMark, CurrentSkinIsMarkedAndUnknownNamesMarkNone) {
    // The name goes straight into the store before the dialog looks at it. Names are compared
    // exactly, so "Blue" marks nothing although "blue" is a skin.
    store().m_general.Skin = GetParam().skin;
    CSkinDialog dialog(nullptr);
    dialog.CurrentSkinIndex();
    EXPECT_EQ(marked(dialog), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(Skins, SkinMark,
                         ::testing::Values(MarkCase{"Classic", L"classic", {true, false, false}},
                                           MarkCase{"Blue", L"blue", {false, true, false}},
                                           MarkCase{"Gray", L"gray", {false, false, true}},
                                           MarkCase{"Unknown", L"purple", {false, false, false}},
                                           MarkCase{"WrongCase", L"Blue", {false, false, false}}),
                         [](const ::testing::TestParamInfo<MarkCase>& row) { return std::string(row.param.name); });

TEST_F(SkinTest, HoverSlidesThePanelOnlyOverUnmarkedPreviews) {
    store().m_general.Skin = L"blue";
    CSkinDialog dialog(nullptr);
    dialog.CurrentSkinIndex();
    dialog.show();

    SkinButton* current = dialog.preview(1);
    // The preview of the skin in use offers nothing to apply: neither entering nor leaving may
    // start an animation or show the panel.
    sendHover(current, QEvent::Enter);
    EXPECT_TRUE(current->shadowWidget()->isHidden());
    EXPECT_NE(current->enterTimeLine()->state(), QTimeLine::Running);
    sendHover(current, QEvent::Leave);
    EXPECT_NE(current->leaveTimeLine()->state(), QTimeLine::Running);

    SkinButton* other = dialog.preview(2);
    sendHover(other, QEvent::Enter);
    EXPECT_FALSE(other->shadowWidget()->isHidden());
    EXPECT_EQ(other->enterTimeLine()->state(), QTimeLine::Running);
    EXPECT_EQ(other->shadowWidget()->size(), other->size());
    // The panel is as large as the preview and starts one full width to its left, just outside the
    // visible area.
    EXPECT_EQ(other->shadowWidget()->pos(), QPoint(-other->width(), 0));
    // The panel slides in to cover the preview, then out to the left.
    other->moveShadow(other->width());
    // Handing over the full width jumps straight to the end of the slide, so the test need not
    // wait for the time line.
    EXPECT_EQ(other->shadowWidget()->pos(), QPoint(0, 0));
    sendHover(other, QEvent::Leave);
    EXPECT_EQ(other->leaveTimeLine()->state(), QTimeLine::Running);
    other->leaveWindow(other->width());
    EXPECT_EQ(other->shadowWidget()->pos(), QPoint(-other->width(), 0));
    // After sliding out the panel is just out of sight, not hidden, so its position is what tells
    // the two states apart.
    EXPECT_FALSE(other->shadowWidget()->isHidden());
}

TEST_F(SkinTest, BadgeSitsAtTheBottomCentre) {
    CSkinDialog dialog(nullptr);
    dialog.show();
    SkinButton* p = dialog.preview(0);
    EXPECT_EQ(p->size(), QSize(141, 121));
    // Integer division gives 141 / 2 = 70, so the badge's top left corner is at (55, 81).
    EXPECT_EQ(p->badge()->pos(), QPoint(141 / 2 - 15, 121 - 40));
}

TEST_F(SkinTest, UseSwitchesTheApplicationStyleSheetAndKeepsTheDialogOpen) {
    store().m_general.Skin = L"blue";
    const std::string before = snapshot(settingsFile());
    CSkinDialog dialog(nullptr);
    dialog.CurrentSkinIndex();
    bool stayedOpen = false;
    std::vector<bool> marks;
    QString sheet;
    execWith(dialog, [&] {
        // The hover brings the panel up first; otherwise the later check that it is hidden would
        // hold from the start.
        sendHover(dialog.preview(2), QEvent::Enter);
        pressUse(dialog.preview(2));
        stayedOpen = dialog.isVisible();
        marks = marked(dialog);
        // Marks and style sheet are copied while the dialog still runs, to show that the switch
        // takes effect at once and not on closing.
        sheet = qApp->styleSheet();
        dialog.reject();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(sheet, "/* gray */ QLabel { color: #123456; }");
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(dialog.preview(2)->shadowWidget()->isHidden());
    EXPECT_EQ(store().m_general.Skin, L"gray");
    // The name reaches "settings.cfg" with the store's next save.
    EXPECT_EQ(snapshot(settingsFile()), before);
    // Saving by hand shows that the new name was merely waiting in the store.
    store().Save();
    EXPECT_EQ(iniValue(settingsFile(), L"General", L"Skin"), "gray");
}

TEST_F(SkinTest, EachPreviewAppliesItsOwnSkin) {
    CSkinDialog dialog(nullptr);
    const wchar_t* names[] = {L"classic", L"blue", L"gray"};
    // The order is not the index order, so code that simply steps to the next skin would fail.
    for (int i : {0, 2, 1}) {
        pressUse(dialog.preview(i));
        EXPECT_EQ(store().m_general.Skin, names[i]);
        EXPECT_TRUE(qApp->styleSheet().startsWith(QStringLiteral("/* %1 */").arg(QString::fromWCharArray(names[i]))));
    }
}

TEST_F(SkinTest, MissingStyleSheetClearsTheLookButRecordsTheName) {
    // A sheet is set first, so that the empty one afterwards shows it was really cleared.
    qApp->setStyleSheet("QLabel { color: red; }");
    std::filesystem::remove(sandbox.path("ui/classic.qss"));
    CSkinDialog dialog(nullptr);
    dialog.UseSkin(0);
    EXPECT_EQ(qApp->styleSheet(), QString());
    EXPECT_EQ(store().m_general.Skin, L"classic");
}

TEST_F(SkinTest, IndexOutsideTheThreeDoesNothing) {
    store().m_general.Skin = L"blue";
    qApp->setStyleSheet("QLabel { color: red; }");
    CSkinDialog dialog(nullptr);
    dialog.CurrentSkinIndex();
    // The values lie just below the valid range of 0 to 2, just above it and far beyond. Sheet,
    // stored name and marks all have to stay as they were.
    for (int index : {-1, 3, 99})
        dialog.UseSkin(index);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: red; }");
    EXPECT_EQ(store().m_general.Skin, L"blue");
    EXPECT_EQ(marked(dialog), (std::vector<bool>{false, true, false}));
}

TEST_F(SkinTest, RunSkinDialogMarksTheCurrentSkinFirst) {
    store().m_general.Skin = L"gray";
    std::vector<bool> marks;
    // Queued before the blocking call below and run once its dialog is open. The test does not
    // call CurrentSkinIndex itself, so the marks read here must come from RunSkinDialog; reject
    // then lets that call return.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CSkinDialog*>(w); dialog && dialog->isVisible()) {
                marks = marked(*dialog);
                dialog->reject();
            }
    });
    RunSkinDialog(nullptr);
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true}));
}

}  // namespace
