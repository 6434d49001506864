// kvgrab's commands on an open board: the supported cameras and context files.
#pragma once

// `kvgrab cameras <board>`: the cameras the board supports, with geometry, pixel size and
// pixel clock range. Gives the exit status.
int CamerasCommand(int argc, char** args);

// `kvgrab context save <board> <file> [camera]` and `kvgrab context show <board> <file>`.
int ContextCommand(int argc, char** args);
