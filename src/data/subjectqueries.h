#pragma once

#include <QString>
#include <QStringList>

// The HR database's subjects (TCMPTSUB), on the connection "extglobalHR".

// Every subject, in subject order. Throws DbError when the HR database cannot be read.
QStringList listSubjects();

// Days until a training on the subject expires: its IEXPIRYPERIOD, found ignoring letter case;
// 365 when the subject is unknown or has no period (0 or empty).
int subjectExpiryPeriod(const QString &subject);
