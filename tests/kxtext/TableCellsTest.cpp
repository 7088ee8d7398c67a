#include <gtest/gtest.h>

#include "kxtext/TextDocument.h"

namespace kxtext {
namespace {

struct Cell {
    int32_t row;
    double left;
    double width;
    int32_t mergedInto;
};

void ExpectCells(const TextDocument& document, const std::vector<Cell>& expected) {
    ASSERT_EQ(static_cast<int32_t>(expected.size()), document.GetTableCellCount());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TableCell& cell = document.GetTableCell(static_cast<int32_t>(i));
        EXPECT_EQ(expected[i].row, cell.row) << i;
        EXPECT_DOUBLE_EQ(expected[i].left, cell.left) << i;
        EXPECT_DOUBLE_EQ(expected[i].width, cell.width) << i;
        EXPECT_EQ(expected[i].mergedInto, cell.mergedInto) << i;
    }
}

TEST(TableCellsTest, RowsOfCells) {
    TextDocument document;
    document.BeginTableRow();
    for (double edge : {100.0, 250.0, 400.0})
        document.SetTableCellRightEdge(edge);
    ExpectCells(document, {{0, 0, 100, -1}, {0, 100, 150, -1}, {0, 250, 150, -1}});

    // A second row starts again from the left and gets the next row number.
    document.BeginTableRow();
    document.AddTableRowGap(20);
    document.AddTableRowLeft(10);
    document.SetTableCellRightEdge(100);
    document.SetTableCellRightEdge(250);
    EXPECT_EQ(3, document.CurrentTableCellIndex());
    const TableCell& first = document.GetTableCell(3);
    EXPECT_EQ(1, first.row);
    EXPECT_DOUBLE_EQ(20.0, first.left);
    EXPECT_DOUBLE_EQ(80.0, first.width);
    EXPECT_DOUBLE_EQ(100.0, document.GetTableCell(4).left);
}

TEST(TableCellsTest, MergedCells) {
    TextDocument both;
    both.BeginTableRow();
    both.SetTableCellRightEdge(100);
    both.MergeTableCell();
    both.SetTableCellRightEdge(250);
    both.MergeTableCell();
    both.SetTableCellRightEdge(400);
    ExpectCells(both, {{0, 0, 400, -1}, {0, 100, 150, 0}, {0, 250, 150, 0}});

    TextDocument third;
    third.BeginTableRow();
    third.SetTableCellRightEdge(100);
    third.SetTableCellRightEdge(250);
    third.MergeTableCell();
    third.SetTableCellRightEdge(400);
    EXPECT_EQ(0, third.GetTableCell(2).mergedInto);
    EXPECT_EQ(-1, third.GetTableCell(1).mergedInto);

    // Reading the content of a merged cell answers with the cell it is merged into.
    both.NextTableCell();
    EXPECT_TRUE(both.IsInMergedTableCell());
    EXPECT_EQ(0, both.CurrentTableCellIndex());
}

TEST(TableCellsTest, CursorThroughARow) {
    TextDocument document;
    EXPECT_EQ(-1, document.CurrentTableCellIndex());
    document.BeginTableRow();
    document.SetTableCellRightEdge(100);
    document.SetTableCellRightEdge(200);
    EXPECT_EQ(0, document.CurrentTableCellIndex());
    document.NextTableCell();
    EXPECT_EQ(1, document.CurrentTableCellIndex());
    document.NextTableCell();
    EXPECT_TRUE(document.IsPastLastTableCell());
    EXPECT_EQ(-2, document.CurrentTableCellIndex());
    document.EndTableRow();
    EXPECT_EQ(-1, document.CurrentTableCellIndex());
    EXPECT_FALSE(document.IsPastLastTableCell());
}

TEST(TableCellsTest, OutsideRtfCannotAddressMissingCells) {
    // \trgaph and \trleft before any \trowd: nothing to move, nothing written out of bounds.
    TextDocument document;
    document.AddTableRowGap(20);
    document.AddTableRowLeft(10);
    EXPECT_EQ(0, document.GetTableCellCount());
    document.NextTableCell();
    document.AddTableRowGap(20);
    EXPECT_EQ(0, document.GetTableCellCount());

    // Missing cells read as defaults rather than throwing.
    for (int32_t index : {-1, 0, 5}) {
        const TableCell& cell = document.GetTableCell(index);
        EXPECT_EQ(-1, cell.mergedInto);
        EXPECT_EQ(0.0, cell.width);
    }

    // A merge recorded in a cell that names a cell out of range is left alone by the edge.
    document.BeginTableRow();
    document.CurrentTableCell().mergedInto = 7;
    document.SetTableCellRightEdge(100);
    EXPECT_DOUBLE_EQ(100.0, document.GetTableCell(0).width);
}

}  // namespace
}  // namespace kxtext
