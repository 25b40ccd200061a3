#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <exception>

#include "data/signedtraining.h"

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

// The header labels of the acknowledgement page for a document (element, text).
QList<QPair<QString, QString>> headerTexts(const DocumentDetails &document);

// The details of the document ("section", "title", ...) that its record's page could not show
// whole at a size a reader can read.
QStringList detailsThePageCannotShow(const DocumentDetails &document);

// Whether a signer's name (tsType as wfaddSign takes it) shows whole on the page.
bool nameFitsThePage(const QString &tsType, const QString &name);
