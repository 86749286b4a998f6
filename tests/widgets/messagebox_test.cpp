// The message box: its modes, its result codes and its fixed title.
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include <memory>

#include "gamefixtures.h"
#include "widgets/custommessagebox.h"
#include "widgets/titlebarex.h"
#include "widgettest.h"

using namespace widgettest;

namespace {

QPushButton* button(QWidget& box, const char* name) { return box.findChild<QPushButton*>(name); }

enum class Act { ClickConfirm, ClickCancel, ClickClose, Enter, Escape };

// Meant to run while the box is in exec. The keys go to the box itself and not to a button, so
// they test how the box handles them.
void act(CustomMessageBox& box, Act a) {
    switch (a) {
    case Act::ClickConfirm: button(box, "btnConfirm")->click(); break;
    case Act::ClickCancel: button(box, "btnCancel")->click(); break;
    case Act::ClickClose: button(box, "btnTitleExit")->click(); break;
    case Act::Enter: clickKey(&box, Qt::Key_Return); break;
    case Act::Escape: clickKey(&box, Qt::Key_Escape); break;
    }
}

struct ResultCase {
    const char* name;
    int mode;
    Act action;
    int result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResultCase; without it a failing row would print as raw bytes.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxResult : public WidgetTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(MessageBoxResult, EndsExecWithItsResult) {
    const ResultCase& c = GetParam();
    CustomMessageBox box(nullptr, QApplication::tr("Hint"), "要继续吗？", c.mode);
    box.setResult(-1);
    EXPECT_EQ(execWith(box, [&] { act(box, c.action); }), c.result);
}

// Notices have no ClickCancel row because mode 0 hides that button. The last argument makes the
// row names part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, MessageBoxResult,
                         ::testing::Values(ResultCase{"NoticeConfirm", 0, Act::ClickConfirm, QDialog::Accepted},
                                           ResultCase{"NoticeEnter", 0, Act::Enter, QDialog::Accepted},
                                           ResultCase{"NoticeTitleClose", 0, Act::ClickClose, QDialog::Rejected},
                                           ResultCase{"NoticeEscape", 0, Act::Escape, QDialog::Rejected},
                                           ResultCase{"QuestionConfirm", 1, Act::ClickConfirm, QDialog::Accepted},
                                           ResultCase{"QuestionEnter", 1, Act::Enter, QDialog::Accepted},
                                           ResultCase{"QuestionCancel", 1, Act::ClickCancel, QDialog::Rejected},
                                           ResultCase{"QuestionEscape", 1, Act::Escape, QDialog::Rejected},
                                           ResultCase{"QuestionTitleClose", 1, Act::ClickClose, QDialog::Rejected}),
                         [](const ::testing::TestParamInfo<ResultCase>& row) { return std::string(row.param.name); });

// A notice of a window that is not shown while a dialog of another window
// is up is held for that window; when the window goes unshown (the lobby
// ends at its login), the notice is not lost without a word: the log has
// its text.
TEST_F(WidgetTest, AHeldNoticeWhoseWindowGoesUnshownIsLoggedWithItsText) {
    auto window = std::make_unique<QWidget>();  // hidden, as the main window during the login
    auto* page = new QWidget(window.get());
    QDialog login;
    const QString text = QStringLiteral("磁盘空间不足，游戏安装包无法下载。");
    BoxAnswerer boxes;
    int result = -1;
    EXPECT_EQ(execWith(login,
                       [&] {
                           CustomMessageBox box(page, QStringLiteral("提示"), text, CustomMessageBox::ConfirmOnly);
                           // For a held notice exec returns Accepted without anyone having
                           // answered; a result of -1 would mean that this callback did not run.
                           // The box is gone when the callback ends, so the notice has to be kept
                           // apart from it.
                           result = box.exec();
                           login.done(QDialog::Rejected);
                       }),
              QDialog::Rejected);
    EXPECT_EQ(result, QDialog::Accepted) << "the notice was not held";
    EXPECT_TRUE(boxes.texts.empty()) << "the notice showed over the dialog";
    // Destroying the window is what gives the held notice up, so the log is read only after it.
    window.reset();
    EXPECT_NE(kivotest::logText().find(text.toStdString()), std::string::npos) << kivotest::logText();
}

// The main window's notices wait for it from the login on: one that comes
// in the login dialog's last turn, when the dialog has gone but its loop
// still runs, shows over the window once it is shown, after the one held
// before it, not at once over nothing.
TEST_F(WidgetTest, ANoticeAsTheLoginEndsWaitsForItsWindow) {
    QWidget window;  // hidden, as the main window during the login
    auto* page = new QWidget(&window);
    // Marks the window as one whose notices wait until it is shown, whether or not a dialog is
    // still up.
    CustomMessageBox::HoldNoticesOf(&window);
    QDialog login;
    const QStringList texts = {QStringLiteral("《Vek英雄》下载失败"), QStringLiteral("磁盘空间不足")};
    BoxAnswerer boxes;
    std::vector<int> results;
    EXPECT_EQ(execWith(login,
                       [&] {
                           for (const QString& text : texts) {
                               CustomMessageBox box(page, QStringLiteral("提示"), text, CustomMessageBox::ConfirmOnly);
                               results.push_back(box.exec());
                               // The first pass ends the login, so the second box runs after
                               // done() has hidden the dialog but before its loop returns; the
                               // second done() repeats the same result.
                               login.done(QDialog::Accepted);
                           }
                       }),
              QDialog::Accepted);
    EXPECT_EQ(results, std::vector<int>(2, QDialog::Accepted));
    EXPECT_TRUE(boxes.texts.empty()) << "a notice showed before its window";
    window.show();
    // Showing the window need not bring both notices up at once, so the case waits until both are
    // recorded; joining the texts then checks their order as well.
    EXPECT_TRUE(kivotest::waitUntil([&] { return boxes.texts.size() == 2; }));
    EXPECT_EQ(QStringList(boxes.texts.begin(), boxes.texts.end()).join('|').toStdString(),
              texts.join('|').toStdString());
}

TEST_F(WidgetTest, NoticeShowsOneCentredConfirm) {
    useRuntimeUi();
    CustomMessageBox box(nullptr, "提示", "安装完成", 0);
    box.show();
    QPushButton* confirm = button(box, "btnConfirm");
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_FALSE(button(box, "btnCancel")->isVisible());
    EXPECT_EQ(confirm->size(), QSize(130, 33));
    QWidget* body = box.findChild<QWidget*>("bodyWidget");
    // The button's own x is relative to its parent, so the centre is mapped into the body before
    // the two are compared; 2 pixels allow for rounding.
    const int centre = confirm->mapTo(body, confirm->rect().center()).x();
    EXPECT_NEAR(centre, body->width() / 2, 2);
}

TEST_F(WidgetTest, QuestionShowsBothButtonsAndOtherModesToo) {
    // The values 2 and -5 must give the same two buttons as the question mode 1.
    for (int mode : {1, 2, -5}) {
        CustomMessageBox box(nullptr, "提示", "确定要退出Vek大厅吗？", mode);
        box.show();
        EXPECT_TRUE(button(box, "btnConfirm")->isVisible()) << mode;
        EXPECT_TRUE(button(box, "btnCancel")->isVisible()) << mode;
        EXPECT_LT(button(box, "btnConfirm")->x(), button(box, "btnCancel")->x()) << mode;
    }
}

TEST_F(WidgetTest, SetModeSwitchesAnExistingBox) {
    CustomMessageBox box;
    box.show();
    // The button starts with the text 确认; setMode then writes its own texts, which read Confirm
    // and Cancel here because no translator supplies others.
    EXPECT_EQ(button(box, "btnConfirm")->text(), "确认");
    EXPECT_TRUE(button(box, "btnCancel")->isVisible());
    box.setMode(0);
    EXPECT_FALSE(button(box, "btnCancel")->isVisible());
    EXPECT_EQ(button(box, "btnConfirm")->text(), "Confirm");
    box.setMode(1);
    EXPECT_TRUE(button(box, "btnCancel")->isVisible());
    EXPECT_EQ(button(box, "btnCancel")->text(), "Cancel");
}

// The title argument has no effect: a box made with Error still reads 提示, both in the title bar's
// property and in its label.
TEST_F(WidgetTest, TitleAlwaysReadsHint) {
    CustomMessageBox box(nullptr, QApplication::tr("Error"), "网络错误", 0);
    auto* title = box.findChild<TitleBarEx*>("titleWidget");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->title(), "提示");
    EXPECT_EQ(title->findChild<QLabel*>("lbTitle")->text(), "提示");
    EXPECT_EQ(box.findChild<QLabel*>("lbMessage")->text(), "网络错误");
}

TEST_F(WidgetTest, LongMessageWrapsCentred) {
    const QString text = QString("这是一条很长的提示信息，").repeated(12);
    CustomMessageBox box(nullptr, "提示", text, 0);
    box.show();
    auto* message = box.findChild<QLabel*>("lbMessage");
    EXPECT_TRUE(message->wordWrap());
    EXPECT_EQ(message->alignment(), Qt::AlignCenter);
    EXPECT_LE(message->width(), box.width());
    // Twelve repeats of 12 characters make 144; needing more than two line heights at the label's
    // width proves that the text really wraps.
    EXPECT_GT(message->heightForWidth(message->width()), 2 * message->fontMetrics().height());
}

// Button texts pass through the application's translation.
class ChineseButtons : public QTranslator {
public:
    // A null string means that nothing was found, and the lookup then falls back to the source
    // text. The context test makes the case fail if the box asks in a context of its own class.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "QApplication")
            return QString();
        if (QByteArray(source) == "Confirm")
            return QStringLiteral("确定");
        if (QByteArray(source) == "Cancel")
            return QStringLiteral("取消");
        return QString();
    }
    // A QTranslator without loaded data counts as empty by default, and installTranslator reports
    // failure for an empty one.
    bool isEmpty() const override { return false; }
};

TEST_F(WidgetTest, ButtonTextsAreTranslatedInApplicationContext) {
    ChineseButtons translator;
    QApplication::installTranslator(&translator);
    CustomMessageBox box(nullptr, "提示", "text", 1);
    // The texts are fetched while the box is being built, so taking the translator out here does
    // not change them.
    QApplication::removeTranslator(&translator);
    EXPECT_EQ(button(box, "btnConfirm")->text(), "确定");
    EXPECT_EQ(button(box, "btnCancel")->text(), "取消");
}

}  // namespace
