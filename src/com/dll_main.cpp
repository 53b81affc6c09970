// The DLL shell: the loader's entry point. Everything else lives in the driver library.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
