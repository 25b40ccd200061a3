#include "selection/fselDrop.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/uiseam.h"
#include "data/employeequeries.h"

TfrmSelDrop::TfrmSelDrop(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("New Training Sector"));
    resize(420, 200);
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(16, 16, 16, 4);
    lblEmployee = new QLabel(body());
    layout->addWidget(lblEmployee);
    ComboBox1 = new QComboBox(body());
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(ComboBox1);
    layout->addStretch();
    FormCreate();
}

QString TfrmSelDrop::sectorText() const {
    return ComboBox1->currentText();
}

void TfrmSelDrop::loadChoices() {
    const QString typed = ComboBox1->currentText();
    ComboBox1->clear();
    ComboBox1->addItems(distinctSectors(gsDept));
    // Whom it is about, and where they are now: the current sector is chosen.
    lblEmployee->setText(
        QStringLiteral("%1 %2, now in %3")
            .arg(gsemp, empName,
                 currentSector.isEmpty() ? QStringLiteral("no sector") : currentSector));
    if (typed.isEmpty()) ComboBox1->setCurrentIndex(ComboBox1->findText(currentSector));
    ComboBox1->setEditText(typed.isEmpty() ? currentSector : typed);
}

void TfrmSelDrop::FormShow() {
    TfrmBasDialog::FormShow();
    runGuarded([this] { loadChoices(); });
}

void TfrmSelDrop::cmdOKClick() {
    // An employee always keeps a sector: an empty choice changes nothing.
    if (sectorText().trimmed().isEmpty()) {
        uiseam::showMessage(QStringLiteral("Please choose or type a training sector."));
        return;
    }
    // A failed update keeps the dialog open; the database is unchanged.
    runGuarded([this] {
        setEmployeeSector(gsDept, gsemp, sectorText());
        accept();
    });
}
