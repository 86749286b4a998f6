#include "custommessagebox.h"

#include "ui_custommessagebox.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#include "libcommon/applog.h"
#include "translucency.h"

namespace {

// The widest a line of text runs before it wraps; a longer word (a folder,
// an address) widens the box up to a share of the screen's width.
constexpr int kLineWidth = 480;
constexpr double kWidestShare = 0.8;

// Ends a wait once the watched window is hidden or gone.
class HiddenWatch : public QObject {
public:
    HiddenWatch(QWidget* watched, QEventLoop* loop) : m_loop(loop) {
        watched->installEventFilter(this);
        connect(watched, &QObject::destroyed, loop, &QEventLoop::quit);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            m_loop->quit();
        return false;
    }

private:
    QEventLoop* m_loop;
};

// Notices for a window that is not shown while a modal dialog of another
// window is up: kept, in the order they came, until that window has been
// shown and drawn; then each shows over it in turn. A child of the window,
// so that they go with it.
class HeldNotices : public QObject {
public:
    struct Notice {
        QPointer<QWidget> parent;
        QString title, text;
    };

    // The holder of window's notices, made when it has none.
    static HeldNotices* Of(QWidget* window) {
        HeldNotices* held = Holding(window);
        return held ? held : new HeldNotices(window);
    }
    // Window's holder while it still waits for the window's first drawing.
    static HeldNotices* Holding(const QWidget* window) {
        for (QObject* child : window->children())
            if (auto* held = dynamic_cast<HeldNotices*>(child); held && !held->m_released)
                return held;
        return nullptr;
    }

    void Hold(Notice notice) { m_notices.push_back(std::move(notice)); }

    // Notices whose window goes before it has been shown (the lobby ends
    // first) are not lost without a word.
    ~HeldNotices() override {
        for (const Notice& n : m_notices)
            LogDropped(n);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent())
            return false;
        if (event->type() == QEvent::Show) {
            m_shown = true;
        } else if (event->type() == QEvent::Paint && m_shown) {
            // After the first paint has reached the screen, on the window's
            // own loop: no box waits inside another's.
            static_cast<QWidget*>(parent())->removeEventFilter(this);
            QTimer::singleShot(0, parent(), [notices = std::move(m_notices)] { ShowInTurn(notices); });
            m_notices.clear();
            m_released = true;
            deleteLater();
        }
        return false;
    }

private:
    explicit HeldNotices(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    static void LogDropped(const Notice& n) {
        WriteLog(L"[App]", L"[Notice]Not shown, its window went first: " + n.text.toStdWString());
    }

    static void ShowInTurn(const std::vector<Notice>& notices) {
        for (const Notice& n : notices) {
            if (!n.parent) {
                LogDropped(n);
                continue;
            }
            CustomMessageBox box(n.parent, n.title, n.text, CustomMessageBox::ConfirmOnly);
            box.exec();
        }
    }

    bool m_shown = false;
    bool m_released = false;  // the notices are on their way to the screen
    std::vector<Notice> m_notices;
};

}  // namespace

CustomMessageBox::CustomMessageBox(QWidget* parent, const QString& title, const QString& text, int mode)
    : CDialogEx(parent), ui(new Ui::CustomMessageBox), m_title(title) {
    buildForm();
    ui->lbMessage->setText(text);
    setMode(mode);
}

CustomMessageBox::CustomMessageBox(QWidget* parent) : CDialogEx(parent), ui(new Ui::CustomMessageBox) { buildForm(); }

CustomMessageBox::~CustomMessageBox() { delete ui; }

void CustomMessageBox::buildForm() {
    ui->setupUi(this);
    ui->titleWidget->setTitle(QStringLiteral("提示"), 9);
    translucency::AddDropShadow(ui->bgWidget);
}

void CustomMessageBox::setMode(int mode) {
    m_mode = mode;
    ui->btnConfirm->setText(QApplication::tr("Confirm"));
    ui->btnCancel->setText(QApplication::tr("Cancel"));
    if (mode == ConfirmOnly) {
        // Confirm alone, centred between the outer spacers.
        ui->btnCancel->hide();
        ui->horizontalSpacer_2->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    } else {
        ui->btnCancel->show();
        ui->horizontalSpacer_2->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    ui->horizontalLayout->invalidate();
    FitText();
}

void CustomMessageBox::FitText() {
    // The style sheet's font is the label's once it has been polished.
    ensurePolished();
    QLayout* top = layout();
    top->invalidate();
    top->activate();
    // What the box needs around its text, at the form's width.
    const int around = width() - ui->lbMessage->width();
    const QFontMetrics metrics(ui->lbMessage->font());
    // The longest line, and the longest run that cannot wrap (letters and
    // signs up to a blank or a Chinese character).
    static const QRegularExpression breaks(QStringLiteral("[\\s\\x{2E80}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]+"));
    int longest = 0;
    int word = 0;
    for (const QString& line : ui->lbMessage->text().split(QLatin1Char('\n'))) {
        longest = std::max(longest, metrics.horizontalAdvance(line));
        for (const QString& run : line.split(breaks, Qt::SkipEmptyParts))
            word = std::max(word, metrics.horizontalAdvance(run));
    }
    int widest = width();
    if (const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen())
        widest = std::max(widest, static_cast<int>(shown->availableGeometry().width() * kWidestShare));
    // A little more than the text: a line that only just fits stays whole.
    const int text = std::max(std::min(longest, kLineWidth), word) + metrics.averageCharWidth();
    const int w = std::max(width(), std::min(widest, text + around));
    const int h = top->hasHeightForWidth() ? top->totalHeightForWidth(w) : top->totalSizeHint().height();
    resize(w, std::max(height(), h));
}

QWidget* CustomMessageBox::OtherModalDialog(const QWidget* parent) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !parent || parent->window()->isVisible())
        return nullptr;
    for (const QWidget* w = parent; w; w = w->parentWidget())
        if (w == modal)
            return nullptr;
    return modal;
}

void CustomMessageBox::HoldNoticesOf(QWidget* window) {
    if (window && !window->isVisible())
        HeldNotices::Of(window);
}

int CustomMessageBox::exec() {
    QWidget* parent = parentWidget();
    // A window already holding notices holds the later ones too: they keep
    // their order, and none shows before the window whatever dialog has
    // just ended.
    if (m_mode == ConfirmOnly && parent && !parent->window()->isVisible() &&
        (OtherModalDialog(parent) || HeldNotices::Holding(parent->window()))) {
        HeldNotices::Of(parent->window())->Hold({parent, m_title, ui->lbMessage->text()});
        return QDialog::Accepted;
    }
    const QPointer<CustomMessageBox> alive(this);
    while (QWidget* other = OtherModalDialog(parentWidget())) {
        if (other == this)
            break;
        QEventLoop wait;
        HiddenWatch watch(other, &wait);
        wait.exec();
        if (!alive)
            return QDialog::Rejected;
    }
    return CDialogEx::exec();
}

void CustomMessageBox::on_btnConfirm_clicked() { accept(); }

void CustomMessageBox::on_btnCancel_clicked() { reject(); }
