#pragma once

#include <QLineEdit>

// The filter box above a list. Enter applies the filter at once (returnPressed) and goes no
// further: in a dialog it would otherwise press whichever button is the default.
class FilterEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FilterEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
