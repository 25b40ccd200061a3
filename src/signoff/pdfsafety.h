#pragma once

#include <QString>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

// Procedures come from folders that a whole group can write: a file there may be built to stop
// a reader or to act when opened. These checks and the clean-up are bounded by the size of the
// file, whatever its shape.

// Far beyond what real documents need.
inline constexpr int kMaxPageTreeDepth = 64;
inline constexpr int kMaxObjectNesting = 256;
inline constexpr int kMaxPages = 100000;
inline constexpr double kMaxDrawingOperations = 5e6;  // per page, forms drawn counted each time
inline constexpr int kMaxFormNesting = 32;

// False, with the reason in words for the person, when the page tree of pdf is deeper than
// kMaxPageTreeDepth, refers back to itself or holds more than kMaxPages pages, when what a page
// needs is missing (a media box of four numbers, contents that are streams), when an object a
// page draws on is nested more than kMaxObjectNesting levels deep, or when a page would take
// more than kMaxDrawingOperations drawing steps (forms that draw forms, many times each). Walks
// without deep recursion, so that no file can exhaust the stack; run it before anything else
// walks the pages.
bool structureWithinLimits(QPDF &pdf, QString *why);

// Takes out of pdf what would act when the record is opened or used: the catalogue's open action
// and additional actions, its named JavaScript, the pages' additional actions, and the actions
// of annotations that run JavaScript or launch programs. Returns the objects it changed, to be
// written anew in an update; none when there was nothing to take out.
std::vector<QPDFObjectHandle> removeActiveContent(QPDF &pdf);

// Whether pdf has any of that.
bool hasActiveContent(QPDF &pdf);
