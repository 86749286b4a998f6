#pragma once
// Title bar of the frameless dialogs and pop-up windows: an icon, a title
// text and the minimise, maximise and close buttons (close only, unless a
// window asks for more). Host style sheets select the parts by object name.
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Ui {
class TitleBarEx;
}

class TitleBarEx : public QWidget {
    Q_OBJECT
public:
    // Which of the three buttons show.
    enum ButtonType {
        AllButtons = 0,    // minimise, maximise, close
        MiniAndClose = 1,  // minimise, close
        CloseOnly = 256,   // close
    };

    explicit TitleBarEx(QWidget* parent = nullptr);
    ~TitleBarEx() override;

    void setTitle(const QString& text, int pointSize = 9);
    QString title() const { return m_title; }
    // Loads the image and shows it scaled to exactly size.
    void setIcon(const QString& path, QSize size);
    // Lets the icon start at the left margin.
    void hideLeftSpacer();
    // Any value other than the three types hides all buttons.
    void setButtonType(int type);
    int buttonType() const { return m_buttonType; }

protected:
    void changeEvent(QEvent* e) override;

private:
    Ui::TitleBarEx* ui;
    QTimer m_rollTimer;  // for a rolling title; nothing starts it yet
    QString m_title;
    int m_buttonType = CloseOnly;
};
