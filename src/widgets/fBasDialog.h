#pragma once

#include <QDialog>
#include <QSet>

class GridTools;
class QFrame;
class QLabel;
class QToolButton;

// The common dialog frame: a frameless window with a picture title bar that drags the window, a
// caption label, thin frame lines, an exit image, accept and cancel buttons, and the grid tools
// menu on every grid that has none of its own. Derived dialogs put their controls on body() and
// end their constructor by calling FormCreate().
class TfrmBasDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBasDialog(QWidget *parent = nullptr);

    // The window's caption: its title in the task bar, and the caption label.
    void setCaption(const QString &caption);
    QWidget *body() const { return m_body; }
    GridTools *popBasSaveGrid() const { return m_gridTools; }

    QLabel *imgBack = nullptr;
    QLabel *lblCaption = nullptr;
    QFrame *Shape1 = nullptr;
    QFrame *shpLeft = nullptr;
    QFrame *shpRight = nullptr;
    QFrame *shpBottom = nullptr;
    QToolButton *cmdExit = nullptr;
    QToolButton *cmdOK = nullptr;
    QToolButton *cmdCancel = nullptr;

public slots:
    virtual void cmdOKClick();
    virtual void cmdCancelClick();
    virtual void cmdExitClick();

protected:
    // The frame's creation step: work-area limit, caption, back.jpg, tool tips, grid tools.
    virtual void FormCreate();
    // The frame's show step.
    virtual void FormShow() {}
    // Pressing the left mouse button on this widget drags the window. Only widgets made so
    // drag it: an edit that the dialog also watches keeps its clicks.
    void makeDragHandle(QWidget *widget);
    // Whether Esc acts as the Cancel button: only where that button is shown and can be
    // pressed. A dialog whose closing ends more than itself says no.
    virtual bool escapeCancels() const;
    // Whether Enter, when no field takes it, acts as the Accept button: where that button is
    // shown and can be pressed.
    virtual bool enterAccepts() const;

    void keyPressEvent(QKeyEvent *event) override;

    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutFrame();
    void frameButtonsLastInTabOrder();

    QSet<QObject *> m_dragHandles;
    QWidget *m_body = nullptr;
    GridTools *m_gridTools = nullptr;
    bool m_created = false;
    bool m_placeOnActivation = false;
};
