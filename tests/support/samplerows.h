#pragma once

#include <QString>

// Rows that the tests of several subsystems put into their databases, as statements for
// dbtools::runSql.

// Employee 1001, Aoife Dunmore: current, in Boning, an operator.
QString sampleEmployee();

// User "trainer" (password "x") on the program's system, Alex Morgan, with no view restriction.
QString sampleTrainer();

// One training row: staff number, key, subject, date, expiry, stage and assessment; dates as
// 'yyyy-mm-dd hh:mm:ss', any text null when given nullptr.
QString sampleTraining(const char *staffNo, int key, const char *subject, const char *date,
                       const char *expiry, const char *stage, const char *assessment);
