#pragma once

#include <QDateTime>
#include <QString>
#include <exception>

// Pieces of the signed record that are plain rules.

// The stage heading the page gets for a course type ("First", "Refresher", any other), or for
// "No Further Training".
QString stageText(const QString &courseType, bool noFurther);

// Whole minutes between start and end, halves going to the even neighbour.
int durationMinutes(const QDateTime &start, const QDateTime &end);

// "dd/mm/yyyy hh:nn:ss", the form of the signing times on the page.
QString signingTime(const QDateTime &when);

// "hh:nn:ss" of the time elapsed between start and end (the sign-off form's clock).
QString elapsedClock(const QDateTime &start, const QDateTime &end);

// "hh:nn" of the time elapsed between start and end.
QString elapsedHoursMinutes(const QDateTime &start, const QDateTime &end);

// The duration text of the page: "Training took hh:nn  to complete" (two blanks before "to").
QString trainingTookText(const QDateTime &start, const QDateTime &end);

// Why a record was not made, in plain words for the person; a database's own text only as the
// detail after them.
QString recordFailureText(const std::exception &error);
