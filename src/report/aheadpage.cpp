/*
 * Draws a stacked bar chart of expiries per week, above a grid that lists the people behind a
 * clicked bar. setExpiries keeps the data and rebuilds series and axes from nothing; the
 * constructor already calls it once with no data, so listWeek finds a series to work on. A click
 * hands the bar's index to listWeek as the week, and that filters the stored list, not the chart's
 * counts, so m_from and m_expiries must stay those the chart was drawn from. savePng captures the
 * view as it looks at that moment.
 */
#include "report/aheadpage.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "core/errors.h"
#include "core/uiseam.h"
#include "widgets/columngrid.h"

namespace {
constexpr char kDateFormat[] = "dd/MM/yyyy";
}

AheadPage::AheadPage(QWidget *parent) : QWidget(parent) {
    chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignRight);
    // The view takes ownership of the chart, and the splitter and layouts below take their
    // widgets, so nothing here is deleted by hand.
    view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(260);

    lblWeek = new QLabel(QStringLiteral("Click a bar to list who expires that week."));
    grdWeek = new ColumnGrid;
    grdWeek->setEditable(false);
    grdWeek->setHeaders({"Emp. Num.", "Forenames", "Surname", "Department", "Subject", "Expiry"});
    cmdSavePng = new QPushButton(QStringLiteral("Save as PNG"));

    auto *lower = new QWidget;
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout;
    head->addWidget(lblWeek, 1);
    head->addWidget(cmdSavePng);
    lowerLayout->addLayout(head);
    lowerLayout->addWidget(grdWeek);
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(view);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(split);

    connect(cmdSavePng, &QPushButton::clicked, this,
            [this] { runGuarded([this] { cmdSavePngClick(); }); });
    // Must come last: it uses the chart, the label and the grid created above.
    setExpiries(QDateTime(), {});
}

void AheadPage::setExpiries(const QDateTime &from, const QList<ComingExpiry> &expiries) {
    m_from = from;
    m_expiries = expiries;
    // removeAllSeries deletes the old series with its bar sets and its click connection.
    // removeAxis only hands the axis back to the caller, hence the delete; without removing them,
    // each run would add another pair of axes.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    series = new QStackedBarSeries;
    // Counts per sector and week; sectors in order, so that colours stay put from run to run.
    QMap<QString, QList<int>> counts;
    for (const ComingExpiry &coming : expiries) {
        // A week outside 0 to 11 would index past the twelve counters below.
        if (coming.week < 0 || coming.week >= kWeeks) continue;
        const QString sector =
            coming.sector.trimmed().isEmpty() ? QStringLiteral("(none)") : coming.sector;
        QList<int> &weeks = counts[sector];
        // The lookup above inserts an empty list for a new sector; it gets its twelve zeros here,
        // before the first count. Two expiries in week 0 and one in week 2 give 2, 0, 1, 0 and so
        // on.
        if (weeks.isEmpty()) weeks = QList<int>(kWeeks, 0);
        ++weeks[coming.week];
    }
    int highest = 0;
    QList<int> totals(kWeeks, 0);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        auto *set = new QBarSet(it.key());
        for (int week = 0; week < kWeeks; ++week) {
            *set << it.value()[week];
            totals[week] += it.value()[week];
        }
        series->append(set);
    }
    // The axis must reach the tallest stack, so the week totals over the sectors count, not the
    // largest single sector.
    for (int total : totals) highest = std::max(highest, total);
    chart->addSeries(series);

    QStringList weeks;
    // The label is the week's first date: from 25/03, week 1 reads 01/04. Without a report date
    // the weeks are numbered from 1.
    for (int week = 0; week < kWeeks; ++week)
        weeks.append(from.isValid()
                         ? from.date().addDays(7 * week).toString(QStringLiteral("dd/MM"))
                         : QString::number(week + 1));
    auto *x = new QBarCategoryAxis;
    x->append(weeks);
    x->setTitleText(QStringLiteral("Week from"));
    auto *y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    // At least 1, so that an empty chart still has a range. Up to 10 each whole number gets a
    // tick: a highest of 7 gives 8 ticks, 0 to 7. Beyond that it stays at 11 ticks.
    y->setRange(0, std::max(highest, 1));
    y->setTickCount(std::min(std::max(highest, 1), 10) + 1);
    y->setTitleText(QStringLiteral("Trainings expiring"));
    // Both axes, like the series, have to belong to the chart before they can be attached to each
    // other.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    chart->setTitle(from.isValid() ? QStringLiteral("Trainings expiring in the %1 weeks after %2")
                                         .arg(kWeeks)
                                         .arg(from.toString(QLatin1String(kDateFormat)))
                                   : QString());
    // Connected anew on each rebuild, because the earlier connection went with the deleted series.
    connect(series, &QStackedBarSeries::clicked, this,
            [this](int week, QBarSet *) { listWeek(week); });
    grdWeek->clearRows();
    lblWeek->setText(QStringLiteral("Click a bar to list who expires that week."));
}

void AheadPage::listWeek(int week) {
    // The week listed stands out in every sector's colour.
    for (QBarSet *set : series->barSets()) {
        // Clears the bar of the week listed before, so that a single week stays marked.
        set->deselectAllBars();
        set->setSelectedColor(set->color().darker(160));
        set->selectBar(week);
    }
    QList<ComingExpiry> those;
    for (const ComingExpiry &coming : m_expiries)
        if (coming.week == week) those.append(coming);
    // Sorted by the number, since dd/MM/yyyy text would order by day first. People with the same
    // expiry and surname keep the order they were given in.
    std::stable_sort(those.begin(), those.end(), [](const ComingExpiry &a, const ComingExpiry &b) {
        if (a.expiryMs != b.expiryMs) return a.expiryMs < b.expiryMs;
        return a.surname.compare(b.surname, Qt::CaseInsensitive) < 0;
    });
    grdWeek->beginUpdate();
    grdWeek->clearRows();
    for (const ComingExpiry &coming : those) {
        const int row = grdWeek->addRow();
        // The order must match the headers set in the constructor; the sector stands under
        // Department.
        const QStringList cells = {coming.staffNo, coming.forenames, coming.surname,
                                   coming.sector,  coming.subject,   coming.expiry};
        for (int c = 0; c < cells.size(); ++c) grdWeek->setCell(c, row, cells[c]);
    }
    grdWeek->endUpdate();
    grdWeek->autoSizeColumns();
    const QDate start = m_from.date().addDays(7 * week);
    lblWeek->setText(QStringLiteral("Expiring in the week from %1: %2")
                         .arg(start.toString(QLatin1String(kDateFormat)))
                         .arg(those.size()));
}

bool AheadPage::savePng(const QString &path) {
    // A page never shown has no size of its own yet: the picture gets a readable one.
    if (!view->isVisible()) view->resize(1200, 700);
    // The format is given explicitly, so the content is PNG whatever extension the path has.
    return view->grab().save(path, "PNG");
}

void AheadPage::cmdSavePngClick() {
    const QString file = uiseam::saveFileName(
        this, {QStringLiteral("Save as PNG"), QString(),
               QStringLiteral("PNG picture (*.png);;All files (*.*)"), QStringLiteral("png")});
    // With no name chosen, nothing is written and no message appears.
    if (file.isEmpty()) return;
    const QString where = QDir::toNativeSeparators(file);
    if (!savePng(file))
        uiseam::showMessage(QStringLiteral("The chart could not be saved as %1.").arg(where));
    else
        uiseam::showMessage(QStringLiteral("The chart was saved as %1.").arg(where));
}
