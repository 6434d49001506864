// Built-in pictures of the tool bar (16 x 15) and the program icon, drawn for this
// program as character grids (one character per pixel).
#include "toolbar_art.h"

namespace {
// Each picture is XPM data, so its first string must agree with the rest: width, height, number of
// colours, characters per pixel. Here "16 15 3 1" announces three colour lines and then 15 rows of
// 16 characters, 19 strings in all. A colour or row added without changing these numbers makes the
// data misread. The colour None is transparent and lets the tool bar show through, which is why
// the white sheet has its own letter w instead of blanks.
const char* const kNew[] = {
    "16 15 3 1",
    "  c None",
    ". c #000000",
    "w c #FFFFFF",
    "    ........    ",
    "    .wwwwww..   ",
    "    .wwwwww.w.  ",
    "    .wwwwww.... ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    .wwwwwwwww. ",
    "    ........... ",
    "                ",
};
// Letters have a meaning only inside their own array, so a new letter in the rows needs a colour
// line here and a higher colour count. The lighter y is the back of the folder, the darker o its
// open front.
const char* const kOpen[] = {
    "16 15 4 1",
    "  c None",
    ". c #000000",
    "o c #C09020",
    "y c #E8D060",
    "                ",
    "         ...    ",
    "        .   . . ",
    "             .. ",
    " ...        ... ",
    ".yyy.......     ",
    ".yyyyyyyyy.     ",
    ".yyyy...........",
    ".yyy.ooooooooo. ",
    ".yy.ooooooooo.  ",
    ".y.ooooooooo.   ",
    "..ooooooooo.    ",
    "...........     ",
    "                ",
    "                ",
};
// Five colours make 1 + 5 + 15 = 21 strings.
const char* const kSave[] = {
    "16 15 5 1",
    "  c None",
    ". c #000000",
    "b c #2050C0",
    "g c #808080",
    "w c #FFFFFF",
    "                ",
    " .............. ",
    " .b.wwwwwwww.b. ",
    " .b.wwwwwwww.b. ",
    " .b.wwwwwwww.b. ",
    " .b.wwwwwwww.b. ",
    " .bb........bb. ",
    " .bbbbbbbbbbbb. ",
    " .bbb.......bb. ",
    " .bbb.gg..g.bb. ",
    " .bbb.gg..g.bb. ",
    " .bbb.gg..g.bb. ",
    "  ............. ",
    "                ",
    "                ",
};
const char* const kHardware[] = {
    "16 15 5 1",
    "  c None",
    ". c #000000",
    "g c #808080",
    "k c #404040",
    "y c #E8D060",
    "                ",
    "  . . . . . .   ",
    "  . . . . . .   ",
    " ............   ",
    " .ggggggggggg.  ",
    " .g.....ggggg.  ",
    " .g.kkk.gyyyg.  ",
    " .g.kkk.gyyyg.  ",
    " .g.....ggggg.  ",
    " .ggggggggggg.  ",
    " ............   ",
    "  . . . . . .   ",
    "  . . . . . .   ",
    "                ",
    "                ",
};
// The pencil drawn in o overlaps the sheet's lower right edge, so its outline replaces the border
// in those rows.
const char* const kSettings[] = {
    "16 15 4 1",
    "  c None",
    ". c #000000",
    "o c #C09020",
    "w c #FFFFFF",
    "                ",
    "  ..........    ",
    "  .wwwwwwww.    ",
    "  .w.wwwwww.    ",
    "  .wwwwwwww.    ",
    "  .w...www.     ",
    "  .wwwwwww. .   ",
    "  .w....w. .o.  ",
    "  .wwwww. .o.   ",
    "  .w...w..o.    ",
    "  .wwwww.o.     ",
    "  ........      ",
    "                ",
    "                ",
    "                ",
};
const char* const kLive[] = {
    "16 15 5 1",
    "  c None",
    ". c #000000",
    "g c #808080",
    "k c #404040",
    "r c #D02020",
    "                ",
    "                ",
    " .........      ",
    " .kkkkkkk.   .  ",
    " .kgggggk.  ..  ",
    " .kgggggk. .r.  ",
    " .kgggggk..rr.  ",
    " .kgggggk.rrr.  ",
    " .kgggggk..rr.  ",
    " .kgggggk. .r.  ",
    " .kkkkkkk.  ..  ",
    " .........   .  ",
    "                ",
    "                ",
    "                ",
};
// ProgramIcon() uses this picture too, so a change here alters the window's icon as well as the
// tool bar.
const char* const kSnap[] = {
    "16 15 6 1",
    "  c None",
    ". c #000000",
    "b c #2050C0",
    "k c #404040",
    "r c #D02020",
    "w c #FFFFFF",
    "                ",
    "                ",
    "     .....      ",
    " ....kkkkk....  ",
    " .wwwwwwwwwww.  ",
    " .ww..www..ww.  ",
    " .w.kkk.w.rrw.  ",
    " .w.kbk.w...w.  ",
    " .w.kkk.wwwww.  ",
    " .ww...wwwwww.  ",
    " .wwwwwwwwwww.  ",
    " .............  ",
    "                ",
    "                ",
    "                ",
};
const char* const kAbout[] = {
    "16 15 3 1",
    "  c None",
    ". c #000000",
    "b c #2050C0",
    "                ",
    "      ...       ",
    "     .bbb.      ",
    "     .bbb.      ",
    "      ...       ",
    "                ",
    "    .....       ",
    "     .bb.       ",
    "     .bb.       ",
    "     .bb.       ",
    "     .bb.       ",
    "     .bb.       ",
    "    ......      ",
    "                ",
    "                ",
};
}  // namespace

// Builds a new bitmap from the static data on each call and keeps no cache. wxWidgets must already
// be started, since bitmaps need the toolkit.
wxBitmap ToolPicture(ToolArt art) {
    switch (art) {
        case ToolArt::New:
            return wxBitmap(kNew);
        case ToolArt::Open:
            return wxBitmap(kOpen);
        case ToolArt::Save:
            return wxBitmap(kSave);
        case ToolArt::Hardware:
            return wxBitmap(kHardware);
        case ToolArt::Settings:
            return wxBitmap(kSettings);
        case ToolArt::Live:
            return wxBitmap(kLive);
        case ToolArt::Snap:
            return wxBitmap(kSnap);
        case ToolArt::About:
            return wxBitmap(kAbout);
    }
    // The switch has no default, so compiler warnings can point out a ToolArt value added without
    // a picture. Only a value outside the enumerators gets here, and the empty bitmap it receives
    // fails IsOk().
    return wxBitmap();
}

wxIcon ProgramIcon() {
    wxIcon icon;
    // Pixels of colour None stay transparent in the icon, which keeps the 16 x 15 size of the
    // picture.
    icon.CopyFromBitmap(ToolPicture(ToolArt::Snap));
    return icon;
}
