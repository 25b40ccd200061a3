#pragma once

#include <QLineEdit>

// The filter box above a list. Enter applies the filter at once (returnPressed) and goes no
// further: in a dialog it would otherwise press whichever button is the default.
class FilterEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FilterEdit(QWidget *parent = nullptr);

signals:
    // The down arrow: the person goes on from the filter to the list below it.
    void downPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
