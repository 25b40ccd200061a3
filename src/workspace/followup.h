#pragma once

#include <QString>

// The course type of a follow-up: "Refresher" after exactly "First", else "Training".
QString followupCourseType(const QString &previousType);
