#pragma once

#include <QObject>
#include <QPointer>

class ColumnGrid;
class QAction;
class QMenu;
class QWidget;

// The grid tools menu of the dialog frame: save to Excel or CSV, print, and tick or clear a
// check-box first column. Each item acts on the grid the menu was opened on.
class GridTools : public QObject {
    Q_OBJECT
public:
    explicit GridTools(QWidget *owner);

    // Gives the grid this menu, unless it brings its own.
    void attach(ColumnGrid *grid);
    QMenu *menu() const { return m_menu; }

    // Opens the menu for this grid (also what a right click does).
    void popupFor(ColumnGrid *grid, const QPoint &globalPos);
    // Makes the grid the one the items act on and sets which items show, without showing.
    void prepareFor(ColumnGrid *grid);

    void SavetoExcel1Click();
    void Savetocsv1Click();
    void mnubasPrintPreviewClick();
    void MnuBasPGridClick();
    void SelectAll1Click();
    void DeselectAll1Click();

    QAction *SavetoExcel1 = nullptr;
    QAction *Savetocsv1 = nullptr;
    QMenu *mnuBasPrint = nullptr;
    QAction *mnubasPrintPreview = nullptr;
    QAction *MnuBasPGrid = nullptr;
    QAction *SelectAll1 = nullptr;
    QAction *DeselectAll1 = nullptr;

private:
    void setFirstColumn(const QString &text);

    QWidget *m_owner;
    QMenu *m_menu;
    QPointer<ColumnGrid> m_grid;
};
