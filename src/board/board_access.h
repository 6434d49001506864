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
// kv_OpenHWEx: the board handle. A null firmware name counts as empty. Raises -41 without
// driver, -4 without boards, -1 when no board has the number (0: the board numbered 0, else
// the first), and whatever opening the board raises.
int OpenBoard(int boardNumber, const char* firmwareName, int arg3, int arg4);
// kv_CloseHW: -1 for a handle outside 0..15, -13 when no board is open at it, -41 without
// driver; then the grabber is deleted under "KV_GRABBER_LIST_MUTEX".
void CloseBoard(int handle);
// kv_FreeMemBuffer through the frame manager.
void FreeBuffer(int bufferNumber);
