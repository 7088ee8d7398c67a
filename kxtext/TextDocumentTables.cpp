// Table cells of a document, built row by row while RTF is read. RTF comes from outside, so
// every cell is addressed through a bounds test: a gap or offset before any row exists is
// ignored, and a missing cell reads as a default cell.
#include "kxtext/TextDocument.h"

namespace kxtext {

// The pointer goes into the cell vector, so it holds only until the next cell is appended.
// Negative values give null, which covers both "no current cell" and "not merged".
TableCell* TextDocument::CellAt(int32_t index) {
    if (index < 0 || index >= GetTableCellCount())
        return nullptr;
    return &tableCells_[static_cast<size_t>(index)];
}

void TextDocument::BeginTableRow() {
    // Read before the call below appends: with 4 cells stored it becomes 4, the index of the row's
    // first cell.
    currentCell_ = GetTableCellCount();
    ++currentRow_;
    CurrentTableCell();
}

TableCell& TextDocument::CurrentTableCell() {
    if (!cellOpen_) {
        TableCell cell;
        cell.row = currentRow_;
        // Cells of one row chain: left 100 and width 50 put the next at 150.
        if (!tableCells_.empty() && tableCells_.back().row == cell.row)
            cell.left = tableCells_.back().left + tableCells_.back().width;
        tableCells_.push_back(cell);
        cellOpen_ = true;
    }
    return tableCells_.back();
}

void TextDocument::MergeTableCell() {
    TableCell& cell = CurrentTableCell();
    const int32_t count = GetTableCellCount();
    if (count <= 0 || currentCell_ >= count)
        return;
    // Walks back from the open cell. With first cell 4 and cell 5 open, 5 joins the group of 4 if
    // it has one, otherwise 4 itself; a row's first cell merges into itself.
    for (int32_t i = count - 1; i >= 0; --i) {
        const int32_t merged = tableCells_[static_cast<size_t>(i)].mergedInto;
        if (merged >= 0) {
            cell.mergedInto = merged;
            break;
        }
        cell.mergedInto = i;
        if (i == currentCell_)
            break;
    }
}

void TextDocument::SetTableCellRightEdge(double edge) {
    TableCell& cell = CurrentTableCell();
    // The edge is a position, not a width, so gap and row offset must be added to the left side
    // before this call.
    cell.width = edge - cell.left;
    // Stretches the group's cell to the new edge: left 0 and edge 200 make it 200 wide.
    if (TableCell* group = CellAt(cell.mergedInto))
        group->width = edge - group->left;
    cellOpen_ = false;
}

void TextDocument::AddTableRowGap(double gap) {
    if (TableCell* cell = CellAt(currentCell_))
        cell->left += gap * 0.5;
}

void TextDocument::AddTableRowLeft(double offset) {
    if (TableCell* cell = CellAt(currentCell_))
        cell->left += offset;
}

void TextDocument::NextTableCell() {
    ++currentCell_;
    // -2 means the cells ran out, distinct from the -1 that EndTableRow sets.
    if (currentCell_ >= GetTableCellCount())
        currentCell_ = -2;
}

void TextDocument::EndTableRow() {
    currentCell_ = -1;
}

int32_t TextDocument::CurrentTableCellIndex() const {
    if (currentCell_ >= 0 && currentCell_ < GetTableCellCount()) {
        const int32_t merged = tableCells_[static_cast<size_t>(currentCell_)].mergedInto;
        if (merged >= 0)
            return merged;
    }
    return currentCell_;
}

bool TextDocument::IsInMergedTableCell() const {
    return currentCell_ >= 0 && currentCell_ < GetTableCellCount() &&
           tableCells_[static_cast<size_t>(currentCell_)].mergedInto >= 0;
}

bool TextDocument::IsPastLastTableCell() const {
    return currentCell_ == -2;
}

const TableCell& TextDocument::GetTableCell(int32_t index) const {
    static const TableCell kMissing;
    if (index < 0 || index >= GetTableCellCount())
        return kMissing;
    return tableCells_[static_cast<size_t>(index)];
}

}  // namespace kxtext
