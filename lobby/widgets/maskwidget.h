#pragma once
// A translucent black window laid over a window of the lobby while one of
// the listed dialogs is open; on a desktop without a compositor, an opaque
// window showing what it covers, darkened. One instance serves the whole
// process: it watches every Show and Hide event of the application and
// toggles itself when the receiver's object name is on its list.
#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class MaskWidget : public QWidget {
    Q_OBJECT
public:
    // Created on first use; lives until the process ends.
    static MaskWidget* instance();

    QWidget* mainWidget() const { return m_mainWidget; }
    QStringList dialogNames() const { return m_dialogNames; }
    int toolbarH() const { return m_toolbarH; }
    int controlbarH() const { return m_controlbarH; }
    int listW() const { return m_listW; }

public slots:
    void setMainWidget(QWidget* mainWidget);
    void setDialogNames(QStringList dialogNames);
    void setBgColor(QColor bgColor);
    void setOpacity(double opacity);
    // Margins left uncovered; they apply from the next time the mask shows.
    void setToolbarH(int h);
    void setControlbarH(int h);
    void setListW(int w);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit MaskWidget(QWidget* parent = nullptr);

    QWidget* m_mainWidget = nullptr;  // not owned
    QStringList m_dialogNames;
    int m_toolbarH = 0;
    int m_controlbarH = 0;
    int m_listW = 0;
    // What the mask covers, as the screen showed it when the mask came up;
    // null where a compositor draws the mask see-through.
    QPixmap m_beneath;
};
