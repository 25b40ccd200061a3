#pragma once

// The document list is rebuilt a second after each change of its filter, and each rebuild reads
// the catalogue into buffers of a few hundred kilobytes and frees them again. The C library
// would give every such buffer fresh pages from the system and take them back at once, which
// costs more than reading the catalogue; this keeps buffers up to 32 MB in the heap for reuse.
// Called once at the start of the program.
void keepLargeBuffersInHeap();
