#pragma once

#include <QStringList>

class ProgressSink;

namespace centralsync {

// What a documents refresh brought.
struct DocumentsTaken {
    QStringList added;    // documents this workstation did not have
    QStringList revised;  // documents revised on another workstation, taken with their details
};

// Copies every file of gsGlobalPath that gsPdfDir lacks, each under a temporary name renamed
// when complete; a file already here is left alone, with one exception: a procedure whose
// entry in the shared catalogue gives another version than the entry here, and whose shared
// file differs from the one here and was written after it, was revised elsewhere. It replaces
// the one here together with its shared entry, or neither does. Every other entry of the
// catalogue here stays.
DocumentsTaken copyNewDocuments(ProgressSink &progress);

}  // namespace centralsync
