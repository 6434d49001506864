// The user-visible texts of the main window and the grabber wrapper, by number.
#pragma once

constexpr int kTextCount = 73;

// Text `index` (0..72); "Index out of bounds" for any other index.
const char* GetText(int index);
