#pragma once

class ColumnGrid;
class QIODevice;
class QString;

// What the grid tools write. Each writer takes a device, so tests compare bytes in a buffer.

// The grid's CSV form: UTF-8 with byte order mark, CR LF line ends, the header row first, cells
// separated by commas. An empty cell is written as two double quotes; a cell with a double quote
// has it doubled and is enclosed in double quotes; a cell with a comma or line break is enclosed,
// each CR LF pair inside it replaced by character 11.
void writeGridCsv(const ColumnGrid &grid, QIODevice &device);
// A cell beginning with "=", "+", "-", "@", a tab or a carriage return that is not a plain
// number is written with a "'" before it, so that no spreadsheet runs it as a formula.
QString csvCell(const QString &text);

// An Excel workbook (xlsx) with one sheet: every cell's text, and the fill colour of coloured
// cells. Throws QuilletError when the workbook cannot be made.
void writeGridXlsx(const ColumnGrid &grid, QIODevice &device);

// Saves to a file through a temporary, so a failed save leaves no half file; throws QuilletError.
void saveGridCsv(const ColumnGrid &grid, const QString &fileName);
void saveGridXlsx(const ColumnGrid &grid, const QString &fileName);
