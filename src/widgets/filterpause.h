#pragma once

#include <functional>

class ColumnGrid;
class QTimer;
class RebuildHold;

// A list's filter with a pause: the list is rebuilt a while after the last keystroke (the
// timer's interval), or at once when asked. Until then the rows on show do not match the filter
// typed, so the list is stale and none of its rows can be picked. While a click's dialog is
// open on the list (the hold), the rebuild waits for it.
class FilterPause {
public:
    FilterPause(ColumnGrid *list, QTimer *timer, const RebuildHold &hold,
                std::function<void()> rebuild);

    // The filter text changed: the pause starts again.
    void changed();
    // The pause is over (or Enter was pressed): the list is rebuilt, unless a dialog holds it.
    void fire();

private:
    ColumnGrid *m_list;
    QTimer *m_timer;
    const RebuildHold &m_hold;
    std::function<void()> m_rebuild;
};
