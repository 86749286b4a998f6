#pragma once
// What a player reads on a screen: the texts of the visible labels, buttons,
// line edits' placeholders, drawn window titles and tool tips below a widget, and
// which of them are not Chinese (a run of Latin letters that is not one of
// the few names and units the screens show as they are).
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace kivotest {

// Visible to the player: shown, not hidden by an ancestor up to root.
inline bool visibleIn(const QWidget* w, const QWidget* root) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p->isHidden())
            return false;
        if (p == root)
            return true;
    }
    return true;
}

inline QStringList screenTexts(const QWidget* root) {
    QStringList out;
    auto add = [&out](QString text) {
        if (Qt::mightBeRichText(text)) {
            QTextDocument doc;
            doc.setHtml(text);
            text = doc.toPlainText();
        }
        text = text.trimmed();
        if (!text.isEmpty())
            out << text;
    };
    // A frameless window draws no title: its title is not on the screen.
    if (root->isWindow() && !(root->windowFlags() & Qt::FramelessWindowHint))
        add(root->windowTitle());
    add(root->toolTip());
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!visibleIn(w, root))
            continue;
        if (w->isWindow())
            continue;  // a window of its own is looked at on its own
        add(w->toolTip());
        if (auto* label = qobject_cast<const QLabel*>(w))
            add(label->text());
        else if (auto* button = qobject_cast<const QAbstractButton*>(w))
            add(button->text());
        else if (auto* edit = qobject_cast<const QLineEdit*>(w))
            add(edit->placeholderText());
    }
    return out;
}

// Texts with English in them. Allowed as they are: the platform's and the
// sample game's names, units of size, speed and time, and addresses.
inline QStringList englishTexts(const QStringList& texts) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    static const QStringList allowed = {QStringLiteral("Kivo"),     QStringLiteral("net"),      QStringLiteral("Vek"),
                                        QStringLiteral("bytes"),    QStringLiteral("KB"),       QStringLiteral("MB"),
                                        QStringLiteral("GB"),       QStringLiteral("ms"),       QStringLiteral("QQ"),
                                        QStringLiteral("www"),      QStringLiteral("kivogame"), QStringLiteral("com"),
                                        QStringLiteral("Copyright")};
    // A web address (a page's origin shown above it) is no English text.
    static const QRegularExpression address(QStringLiteral("\\b[a-z]+://\\S*"));
    QStringList out;
    for (const QString& text : texts) {
        const QString words = QString(text).remove(address);
        auto it = word.globalMatch(words);
        while (it.hasNext()) {
            if (!allowed.contains(it.next().captured(0))) {
                out << text;
                break;
            }
        }
    }
    return out;
}

}  // namespace kivotest
