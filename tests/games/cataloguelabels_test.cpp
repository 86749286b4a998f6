// Labels bound to a catalogue field by its key, over the real game service:
// a label of a game screen's form that names a text of the catalogue shows
// that field of the game without code of its own, and a key that names none
// is named, not shown as a blank.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>

#include "gamefixtures.h"
#include "gamepagetest.h"
#include "games/cataloguelabels.h"
#include "games/gamelistitem.h"
#include "games/gamemanagerwidget.h"
#include "games/serverselectiondlg.h"
#include "libcommon/gameentry.h"
#include "libcommon/libcommon.h"
#include "widgets/boundwidgets.h"

using namespace gamepagetest;

namespace {

const char kFormText[] = "form text";

std::string text(const QLabel* label) { return label->text().toStdString(); }

// Fills form's labels; what the fill names as unknown, one " | " apart.
std::string fill(QWidget* form, int gameId) {
    return cataloguelabels::Fill(form, gameId).join(QStringLiteral(" | ")).toStdString();
}

class CatalogueLabelsTest : public GamePageTest {
protected:
    void SetUp() override {
        kivotest::writeCatalogue(
            programDir,
            kivotest::catalogueXml(
                {kivotest::gameXml("82",
                                   "<Name>Vek英雄</Name><GameForumUrl>https://bbs.kivogame.com/vek</GameForumUrl>"
                                   "<ClientExeName>Vek.exe</ClientExeName>"),
                 kivotest::gameXml("1001", "<Name>星海</Name><ClientExeName>g.exe</ClientExeName>")}));
    }

    // A label of parent, as a form makes it: named, with its design text
    // and, when key is given, the key it is bound to.
    static QLabel* label(QWidget* parent, const char* name, const char* key) {
        auto* l = new QLabel(QString::fromUtf8(kFormText), parent);
        l->setObjectName(QString::fromUtf8(name));
        if (key)
            l->setProperty(cataloguelabels::kKeyProperty, QString::fromUtf8(key));
        return l;
    }
};

TEST_F(CatalogueLabelsTest, ALabelThatNamesAFieldShowsItsGamesText) {
    QWidget form;
    QLabel* name = label(&form, "lbName", "Name");
    QLabel* forum = label(new QWidget(&form), "lbForum", "GameForumUrl");  // nested
    QLabel* setup = label(&form, "lbSetup", "SetupIndex");                 // not in the catalogue: its default
    QLabel* home = label(&form, "lbHome", "MainWebUrl");
    QLabel* own = label(&form, "lbOwn", nullptr);

    EXPECT_EQ(fill(&form, 82), "");
    EXPECT_EQ(text(name), "Vek英雄");
    EXPECT_EQ(text(forum), "https://bbs.kivogame.com/vek");
    EXPECT_EQ(text(setup), "00");
    EXPECT_EQ(text(home), "") << "the catalogue names no home page";
    EXPECT_EQ(text(own), kFormText) << "a label without a key is the form's own";

    // The field as the game holds it now.
    GetGameManager()->GetGame(82)->SetMainWebUrl(L"https://vek.kivogame.com/");
    fill(&form, 82);
    EXPECT_EQ(text(home), "https://vek.kivogame.com/");

    fill(&form, 1001);
    EXPECT_EQ(text(name), "星海");
    EXPECT_EQ(text(forum), "");

    // A game the service does not hold changes nothing.
    EXPECT_EQ(fill(&form, 5000), "");
    EXPECT_EQ(text(name), "星海");
}

TEST_F(CatalogueLabelsTest, AKeyThatNamesNoTextIsNamedAndItsLabelKeepsTheFormsText) {
    QWidget form;
    QLabel* typo = label(&form, "lbTypo", "GameForumURL");
    QLabel* flag = label(&form, "lbFlag", "NeedMarkHot");  // a flag, not a text
    QLabel* good = label(&form, "lbName", "Name");

    EXPECT_EQ(fill(&form, 82), "lbTypo: GameForumURL | lbFlag: NeedMarkHot");
    EXPECT_EQ(text(typo), kFormText);
    EXPECT_EQ(text(flag), kFormText);
    EXPECT_EQ(text(good), "Vek英雄") << "the other labels are filled";
    const std::string log = kivotest::logText();
    EXPECT_NE(log.find("[82]No catalogue field for the label lbTypo: GameForumURL"), std::string::npos) << log;
    EXPECT_NE(log.find("[82]No catalogue field for the label lbFlag: NeedMarkHot"), std::string::npos) << log;
}

// What a typo in a form's key would leave blank fails here.
TEST_F(CatalogueLabelsTest, EveryBoundLabelOfTheGameScreensNamesAText) {
    GameListItem item;
    GameDetailWidget page;
    ServerSelectionDlg dialog;
    GameManagerWidget library;
    int bound = 0;
    for (QWidget* form : std::initializer_list<QWidget*>{&item, &page, &dialog, &library})
        boundwidgets::ForEach<QLabel>(form, cataloguelabels::kKeyProperty, [&](QLabel* l, const QString& key) {
            ++bound;
            EXPECT_NE(FindCatalogueText(key.toStdString()), nullptr)
                << form->objectName().toStdString() << "." << l->objectName().toStdString() << " names "
                << key.toStdString();
        });
    EXPECT_GE(bound, 1) << "the game list entry's name is bound";
}

TEST_F(CatalogueLabelsTest, TheGameListEntryShowsTheCataloguesName) {
    GameListItem item;
    item.InitItem(GetGameManager()->GetGame(1001));
    EXPECT_EQ(text(item.form().lbGameName), "星海");
}

TEST_F(CatalogueLabelsTest, TheGamePageShowsItsBoundLabelsAndShowsThemAgainAfterALanguageChange) {
    GameDetailWidget page;
    QLabel* name = label(page.form().controlWidget, "lbName", "Name");
    page.InitGameDetail(GetGameManager()->GetGame(1001));
    EXPECT_EQ(text(name), "星海");

    name->setText(QString::fromUtf8(kFormText));  // as the form's translation leaves it
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&page, &change);
    EXPECT_EQ(text(name), "星海");
}

}  // namespace
