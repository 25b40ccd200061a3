/*
 * Holds a second, separately named database connection for tests, from opening to removal. A
 * failed open does not throw, so callers check isOpen().
 */
#include "sideconnection.h"

#include <QSqlError>
#include <QSqlQuery>

SideConnection::SideConnection(const QString &name, const QString &database) : m_name(name) {
    db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
    db.setDatabaseName(database);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.setPassword(QStringLiteral("masterkey"));
    if (!db.open()) m_error = db.lastError().text();
}

SideConnection::~SideConnection() {
    db.rollback();
    db.close();
    // Lets go of the handle first, as Qt warns when a connection is removed while still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// Deleting its row from Firebird's monitoring table makes the server end that attachment.
bool SideConnection::dropAttachment(qint64 attachment) {
    QSqlQuery kill(db);
    if (!kill.prepare(QStringLiteral("delete from mon$attachments where mon$attachment_id = ?"))) {
        m_error = kill.lastError().text();
        return false;
    }
    kill.addBindValue(attachment);
    if (!kill.exec()) {
        m_error = kill.lastError().text();
        return false;
    }
    return true;
}
