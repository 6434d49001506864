/* context_check FILE: opens board 0, loads the context file FILE as an application does
 * and prints the selected camera and the window (x y width height). Exit 1 on failure. */
#include <kvvix716.h>
#include <stdio.h>

int main(int argc, char** argv) {
    char name[255] = {0};
    char error[255] = {0};
    if (argc != 2) return 2;
    int board = kv_OpenHWEx(0, 0, "", 0, 0);
    if (board < 0 || kv_InitContext(board, argv[1]) < 0 ||
        kv_GetSelectedCamera(board, name, sizeof name) < 0) {
        kv_GetErrorCodeEx(error, sizeof error);
        printf("failed: %s\n", error);
        return 1;
    }
    printf("%s\n%d %d %d %d\n", name, kv_GetSetting(board, KV_ACQORGX, 0),
           kv_GetSetting(board, KV_ACQORGY, 0), kv_GetSetting(board, KV_ACQSIZEX, 0),
           kv_GetSetting(board, KV_ACQSIZEY, 0));
    kv_CloseHW(board);
    return 0;
}
