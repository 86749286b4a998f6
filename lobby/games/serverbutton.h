#pragma once
// One game server as a button: its name, its latency as text, the name of
// the player's role on it, and a round status dot coloured by the latency.
// The server dialog shows its servers and its legend with it; the game page
// uses one as its server button.
#include <QColor>
#include <QPushButton>
#include <QString>

class QHBoxLayout;
class QLabel;

class ServerButton : public QPushButton {
    Q_OBJECT
public:
    // Layouts: one row (name, latency) or two rows (name and latency above
    // the role name).
    enum { OneRow = 0, TwoRows = 1 };
    // A latency that marks a server under maintenance (grey dot).
    static constexpr int kMaintenance = 9999;

    explicit ServerButton(QWidget* parent = nullptr, int layout = OneRow);

    // A name too long for a one-row button ends in an ellipsis there, the
    // whole name its tool tip.
    void setServerName(const QString& name);
    QString serverName() const { return m_strName; }
    // The name's look: "#NameLabel{color:<colour>; font:<size> "Microsoft yahei";}".
    void setNameStyle(const QString& colour, const QString& size);
    // The measured latency in ms. 0 means "not measured": the text goes and
    // the dot keeps its colour. A negative value is a server that did not
    // answer: it shows as unreachable, never as a fast one.
    void setStatus(int latency);
    int ping() const { return m_nPing; }
    void setRoleInfo(const QString& roleName);
    void setGuid(const QString& guid) { m_strGuid = guid; }
    QString guid() const { return m_strGuid; }

    QLabel* statusLabel() const { return m_pStatusLabel; }
    QLabel* nameLabel() const { return m_pNameLabel; }
    QLabel* roleLabel() const { return m_pRoleLabel; }

    // The dot's colour for a latency, and where the dot sits in a button of
    // the given size and layout.
    static QColor DotColour(int latency);
    static QPoint DotPosition(const QSize& size, int layout);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* m_pNameLabel;
    QLabel* m_pStatusLabel;
    QLabel* m_pRoleLabel;
    // The name's text for the width: whole in two rows, cut to fit in one.
    void ShowName();

    QHBoxLayout* m_pTopRow = nullptr;  // the name's row of a two-row tile
    QHBoxLayout* m_oneRow = nullptr;   // the one row of a one-row button
    int m_nPing = 0;
    QString m_strName;
    QString m_strGuid;
    int m_nLayout;
};
