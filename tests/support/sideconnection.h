#pragma once

#include <QSqlDatabase>
#include <QString>

// A connection to a test database beside the program's own, as another program holds one: under
// a connection name of its own, as SYSDBA. Opened at once; when it goes, what it left undone is
// rolled back and the connection closed and removed.
struct SideConnection {
    SideConnection(const QString &name, const QString &database);
    ~SideConnection();
    SideConnection(const SideConnection &) = delete;
    SideConnection &operator=(const SideConnection &) = delete;

    bool isOpen() const { return db.isOpen(); }
    // Why opening or the last statement of dropAttachment failed.
    QString error() const { return m_error; }

    // Ends an attachment of the server from its side, as a network loss or a shutdown would.
    bool dropAttachment(qint64 attachment);

    QSqlDatabase db;

private:
    QString m_name;
    QString m_error;
};
