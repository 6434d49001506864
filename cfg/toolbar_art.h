// The program's own small pictures: tool bar (16 x 15) and icon.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

enum class ToolArt { New, Open, Save, Hardware, Settings, Live, Snap, About };

wxBitmap ToolPicture(ToolArt art);
// The main window's icon ("cfg_icon").
wxIcon ProgramIcon();
