/*
 * Builds insert statements as plain text for test databases; nothing is run here.
 */
#include "samplerows.h"

QString sampleEmployee() {
    return QStringLiteral(
        "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', 'Op');");
}

QString sampleTrainer() {
    return QStringLiteral(
        "insert into USERS values ('trainer', 'QEVWORK', 'x', 'Alex', 'Morgan', '', '', '1');");
}

QString sampleTraining(const char *staffNo, int key, const char *subject, const char *date,
                       const char *expiry, const char *stage, const char *assessment) {
    // Quotes a value for SQL and doubles inner quotes, so O'Brien becomes 'O''Brien'; nullptr
    // becomes a bare null.
    const auto text = [](const char *value) {
        return value ? QStringLiteral("'%1'").arg(QString::fromUtf8(value).replace("'", "''"))
                     : QStringLiteral("null");
    };
    // The last arg call fills %3 to %7 in one pass, so a "%4" inside a subject stays as it is.
    return QStringLiteral(
               "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, DDATE, EXPIRYDATE, "
               "ACOURSETYPE, ASSESSMENT) values (%1, %2, %3, %4, %5, %6, %7);")
        .arg(text(staffNo))
        .arg(key)
        .arg(text(subject), text(date), text(expiry), text(stage), text(assessment));
}
