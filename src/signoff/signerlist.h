#pragma once

#include <QList>
#include <QString>
#include <algorithm>

#include "data/signedtraining.h"

// One employee of a sign-off's signer list: who, and whether they have signed ("Signed" reads
// "Yes" in the group dialog). The trainer and the translator are not in the list.
struct Signer {
    QString staffNo;
    QString name;
    bool hasSigned = false;

    Participant participant() const { return {staffNo, name}; }
    bool operator==(const Signer &other) const {
        return staffNo == other.staffNo && name == other.name && hasSigned == other.hasSigned;
    }
};

using SignerList = QList<Signer>;

// Every signer has signed; true for an empty list.
inline bool everyoneSigned(const SignerList &signers) {
    return std::all_of(signers.begin(), signers.end(), [](const Signer &s) { return s.hasSigned; });
}

// Somebody in the list has signed.
inline bool anyoneSigned(const SignerList &signers) {
    return std::any_of(signers.begin(), signers.end(), [](const Signer &s) { return s.hasSigned; });
}

// Where the list holds that staff number, blanks around it aside; -1 when it does not.
inline qsizetype indexOfStaffNo(const SignerList &signers, const QString &staffNo) {
    const auto found = std::find_if(signers.begin(), signers.end(), [&](const Signer &s) {
        return s.staffNo.trimmed() == staffNo.trimmed();
    });
    return found == signers.end() ? -1 : found - signers.begin();
}
