/*
 * Fills the "About" box once, in the constructor: version from the update configuration, program
 * folder, and a home page link when the settings name one.
 */
#include "aboutdialog.h"

#include "ui_aboutdialog.h"

#include <QCoreApplication>

#include "services/global.h"
#include "services/utils.h"

AboutDialog::AboutDialog(QWidget* parent) : CDialogEx(parent), ui(new Ui::AboutDialog) {
    ui->setupUi(this);  // also joins the slots by object name
    ui->label->hide();
    ui->lbPath->hide();
    ui->lbAboutIcon->setFixedSize(111, 57);
    ui->lbPath->setText(QCoreApplication::applicationDirPath());
    ui->titleWidget->setTitle(tr("About"), 9);
    ui->lbVerison->setText(CUtils::GetClientVersion());

    // The home page the settings name, when they name one.
    const QString site = SettingText(WebUrls().OfficialSite);
    if (!site.isEmpty()) {
        // The link keeps the full address; only the visible text loses its scheme and trailing
        // slashes. Both are escaped because the label shows HTML, and one arg call fills both
        // places, so a "%20" in the address is not taken for a marker.
        QString shown = site;
        shown.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
        while (shown.endsWith(QLatin1Char('/')))
            shown.chop(1);
        ui->label_3->setText(
            QStringLiteral("官方网站：<a href=\"%1\">%2</a>").arg(site.toHtmlEscaped(), shown.toHtmlEscaped()));
    }
}

AboutDialog::~AboutDialog() { delete ui; }

void AboutDialog::paintEvent(QPaintEvent* e) { CDialogEx::paintEvent(e); }
