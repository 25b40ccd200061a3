#pragma once

class ColumnGrid;
class QPrinter;

// Printing a grid. No cell is ever cut short: every column is at least as wide as its longest
// word, longer texts wrap within their cell, and when even that does not fit across the page
// the text is made smaller, down to a size still readable; past that the columns go on to
// further pages, each of which repeats the grid's fixed columns.

// Turns the page to landscape when the grid's columns at their full width do not fit across a
// portrait page. Called before printing or previewing, so the person can still turn it back.
void choosePrintOrientation(const ColumnGrid &grid, QPrinter &printer);

// Prints the grid as a table with its header row repeated on every page.
void printGrid(const ColumnGrid &grid, QPrinter &printer);
