#pragma once

#include <QStringList>

class ProgressSink;

namespace offline {

// What a documents refresh brought.
struct DocumentsTaken {
    QStringList added;    // documents this workstation did not have
    QStringList revised;  // documents revised on another workstation, taken with their details
};

// Copies every file of gsGlobalPath that gsPdfDir lacks, each under a temporary name renamed
// when complete; a file already here is left alone, with one exception: a procedure whose
// entry in the shared catalogue differs from the entry here (another version, say), and whose
// shared file differs from the one here, was revised elsewhere. It replaces the one here, and
// its shared entry replaces the entry here. Every other entry of the catalogue here stays.
DocumentsTaken copyNewDocuments(ProgressSink &progress);

}  // namespace offline
