// The cell-style package: the style users describe cells with, and the
// colour type its colour setters take.
#pragma once

#include "recorder/style/cell_style.h"
#include "recorder/xlsx/styles.h"

namespace recorder {

using xlsx::Color;
// CellStyle comes from cell_style.h.

}  // namespace recorder
