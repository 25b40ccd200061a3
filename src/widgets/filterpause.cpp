/*
 * Puts off a list's rebuild: changed() marks the list stale and restarts the timer, fire()
 * rebuilds or, while held, waits another interval.
 */
#include "widgets/filterpause.h"

#include <QCoreApplication>
#include <QTimer>

#include "core/errors.h"
#include "widgets/columngrid.h"
#include "widgets/rebuildhold.h"

FilterPause::FilterPause(ColumnGrid *list, QTimer *timer, const RebuildHold &hold,
                         std::function<void()> rebuild)
    : m_list(list), m_timer(timer), m_hold(hold), m_rebuild(std::move(rebuild)) {}

void FilterPause::changed() {
    m_list->setStale(true);
    // Stopped first, so a timeout already due cannot run inside processEvents.
    m_timer->stop();
    QCoreApplication::processEvents();
    m_timer->start();
}

void FilterPause::fire() {
    m_timer->stop();
    if (m_hold.held()) {  // a dialog of a click is open: rebuild after it
        m_timer->start();
        return;
    }
    runGuarded(m_rebuild);
}
