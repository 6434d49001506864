// Bodies of the exported functions that work without an open grabber: discovery,
// open and close, and freeing a buffer by number.
#pragma once

#include "board/discovery.h"
#include "kvvix716.h"

// kv_GetNumOfBoards: the number of boards; 0 when discovery fails, -45 raised for two
// boards with the same number.
int CountBoards();
// kv_GetBoardIdentifiers: bytes written per entry.
int ListBoardIdentifiers(void* entries, int stride, int maxEntries, int* count);
// kv_OpenHWEx: the board handle.
int OpenBoard(int boardNumber, const char* firmwareName, int arg3, int arg4);
void CloseBoard(int handle);
// kv_FreeMemBuffer through the frame manager.
void FreeBuffer(int bufferNumber);
