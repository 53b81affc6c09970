// A console program that loads a driver DLL as a host does (LoadLibrary, DllGetClassObject,
// CreateInstance), runs init and releases the object, with a line of its own before and after.
// The driver's trace lines go to the standard error, marked "[trace] ". What the driver prints
// reaches the standard output only where that is a console (driver_output_end_to_end.sh).
//
// usage: console_host DLL
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/asio.h"
#include "support/expected_identity.h"

namespace {

LONG CALLBACK printTrace(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (text) {
    size_t length = strlen(text);
    fprintf(stderr, "[trace] %s%s", text, length && text[length - 1] == '\n' ? "" : "\n");
    fflush(stderr);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: console_host DLL\n");
    return 2;
  }
  AddVectoredExceptionHandler(1, printTrace);
  printf("host line before the driver\n");
  fflush(stdout);
  HMODULE library = LoadLibraryA(argv[1]);
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = library ? reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(
                                      GetProcAddress(library, "DllGetClassObject")))
                                : nullptr;
  IClassFactory* factory = nullptr;
  if (!getClassObject || FAILED(getClassObject(kExpectedDriverClass, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory)))) {
    fprintf(stderr, "console_host: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  IASIO* driver = nullptr;
  HRESULT created =
      factory->CreateInstance(nullptr, kExpectedDriverClass, reinterpret_cast<void**>(&driver));
  factory->Release();
  if (FAILED(created) || !driver) {
    fprintf(stderr, "console_host: CreateInstance failed (0x%lx)\n", created);
    return 1;
  }
  const ASIOBool initialised = driver->init(nullptr);
  char message[128] = {};
  driver->getErrorMessage(message);
  driver->Release();
  printf("host line after the driver\n");
  fflush(stdout);
  fprintf(stderr, "init %s%s%s\n", initialised ? "succeeded" : "failed", message[0] ? ": " : "",
          message);
  return 0;
}
