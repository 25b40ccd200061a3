#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

class ColumnGrid;
class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QStackedBarSeries;

// A training the matrix shows that expires within the weeks ahead of the report date.
struct ComingExpiry {
    int week = 0;  // 0: within seven days after the report date, 1: the seven days after, ...
    QString staffNo, forenames, surname, sector, subject;
    qint64 expiryMs = 0;  // wall-clock milliseconds since 30/12/1899, for the order
    QString expiry;       // dd/MM/yyyy
};

// The report's "Ahead" page: trainings expiring per week over the next weeks after the report
// date, stacked by training sector; a click on a bar lists who expires that week; the chart
// saves as a PNG picture.
class AheadPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWeeks = 12;

    explicit AheadPage(QWidget *parent = nullptr);

    // Shows the expiries of a run whose report date is from.
    void setExpiries(const QDateTime &from, const QList<ComingExpiry> &expiries);
    // Lists who expires in that week (0 to kWeeks - 1), by expiry then surname.
    void listWeek(int week);
    // Writes the chart as a PNG picture; false when it cannot be written.
    bool savePng(const QString &path);
    void cmdSavePngClick();

    QChart *chart = nullptr;
    QChartView *view = nullptr;
    QStackedBarSeries *series = nullptr;
    QLabel *lblWeek = nullptr;
    ColumnGrid *grdWeek = nullptr;
    QPushButton *cmdSavePng = nullptr;

private:
    QDateTime m_from;
    QList<ComingExpiry> m_expiries;
};
