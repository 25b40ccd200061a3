#pragma once

// Counts the clicks whose dialogs are open on a list. While one is, the list's filter timer must
// not rebuild it: the click acts on the row it was given, and a rebuilt list may hold another
// document or employee in that row.
class RebuildHold {
public:
    bool held() const { return m_depth > 0; }

    class Scope {
    public:
        explicit Scope(RebuildHold &hold) : m_hold(hold) { ++m_hold.m_depth; }
        ~Scope() { --m_hold.m_depth; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        RebuildHold &m_hold;
    };

private:
    int m_depth = 0;
};
