// The program's entry point hands over to the framework. Compiled into the program itself, since
// an entry point in a library would not be pulled in by the link.
#include <windows.h>

#include "ui/afx/app.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
