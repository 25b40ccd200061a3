#pragma once

#include "widgets/fBasDialog.h"

class QComboBox;
class QLabel;

// "New Training Sector": picks or types the sector an employee moves to.
class TfrmSelDrop : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmSelDrop(QWidget *parent = nullptr);

    QString gsDept;         // master column of the sector
    QString gsemp;          // staff number of the employee to move
    QString empName;        // shown, with the staff number, above the choice
    QString currentSector;  // chosen when the dialog opens
    QLabel *lblEmployee = nullptr;

    QComboBox *ComboBox1 = nullptr;
    QString sectorText() const;

    // Offers the sectors of every employee.
    void loadChoices();

public slots:
    void cmdOKClick() override;

protected:
    void FormShow() override;
};
