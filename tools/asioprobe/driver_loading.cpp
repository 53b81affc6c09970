/*
 * Turns the driver name or number a user gave into a live, initialised ASIO driver.
 * LoadedDriver::open lists the registered drivers, lets chooseDriver pick one, creates its COM
 * object and calls init with a hidden window. The first step that fails prints its reason through
 * complain and decides the exit code. COM has to be initialised on the thread beforehand, which
 * ComApartment does for its own lifetime, so it must outlive the LoadedDriver.
 */
#include "driver_loading.h"

#include <objbase.h>

#include <cstdlib>
#include <cstring>

#include "console.h"
#include "exit_codes.h"
#include "file_version.h"

namespace {

// Ignores case by fixed rules rather than the user's locale. A failed comparison returns 0, which
// counts as different.
bool sameName(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

std::string registeredNames(const DriverListing& listing) {
  std::string names;
  for (const RegisteredDriver& driver : listing.drivers) {
    if (!names.empty()) names += ", ";
    names += "'" + driver.name + "'";
  }
  return names;
}

// A hidden window of the probe's thread, for init's system handle: some drivers post
// messages to it or own their dialogs by it. The stream loop pumps its messages.
HWND createHostWindow() {
  static const char kClassName[] = "asioprobe host window";
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);  // fails harmlessly when already registered
  return CreateWindowExA(0, kClassName, "asioprobe", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

}  // namespace

ComApartment::ComApartment() : result_(CoInitialize(nullptr)) {}

// S_FALSE, for COM already initialised on this thread, is a success as well and needs its own
// CoUninitialize. A failed CoInitialize must not be balanced.
ComApartment::~ComApartment() {
  if (SUCCEEDED(result_)) CoUninitialize();
}

std::string systemMessage(HRESULT result) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(result), 0, text, sizeof(text), nullptr);
  // Cuts the line end and full stop that system messages close with, so the text fits inside
  // parentheses. A code without a message has length 0 and gives an empty string.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  return text;
}

// The result points into listing, which must outlive it. An empty wanted takes the first driver,
// and error is written only when null is returned.
const RegisteredDriver* chooseDriver(const DriverListing& listing,
                                     const std::string& wanted,
                                     std::string* error) {
  if (listing.drivers.empty()) {
    *error = listing.asioKeyPresent
                 ? "no ASIO driver is registered (HKLM\\SOFTWARE\\ASIO is empty)"
                 : "no ASIO driver is registered (HKLM\\SOFTWARE\\ASIO is absent)";
    return nullptr;
  }
  if (wanted.empty()) return &listing.drivers.front();
  // Names are tried before numbers, so a driver registered as "2" wins over the second in the
  // list.
  for (const RegisteredDriver& driver : listing.drivers) {
    if (sameName(driver.name, wanted)) return &driver;
  }
  char* end = nullptr;
  unsigned long number = strtoul(wanted.c_str(), &end, 10);
  // The whole text has to be a number within the list: "2" picks drivers[1], while "2x" and "0"
  // are refused. The minus sign is checked because strtoul accepts it and wraps the value around.
  if (!wanted.empty() && *end == '\0' && wanted[0] != '-' && number >= 1 &&
      number <= listing.drivers.size()) {
    return &listing.drivers[number - 1];
  }
  *error = "no ASIO driver '" + wanted + "' is registered; registered: " + registeredNames(listing);
  return nullptr;
}

std::string otherViewNote(const DriverListing& other,
                          const std::string& wanted,
                          const char* otherViewName) {
  std::string unused;
  // chooseDriver also accepts a number, hence the name check that follows: "2" may find a driver
  // here, but its name differs from "2" and the note stays empty.
  const RegisteredDriver* found = chooseDriver(other, wanted, &unused);
  // A number names a driver of this view's list only.
  if (!found || (!wanted.empty() && !sameName(found->name, wanted))) return std::string();
  const std::string names = wanted.empty() ? registeredNames(other) : "'" + found->name + "'";
  return std::string("the ") + otherViewName + " registry view has " + names + ": the " +
         otherViewName + " asioprobe loads " +
         (other.drivers.size() > 1 && wanted.empty() ? "them" : "it");
}

std::string otherViewNote(const std::string& wanted) {
  if (!otherViewExists()) return std::string();
  return otherViewNote(listRegisteredDrivers(RegistryView::Other), wanted,
                       viewName(RegistryView::Other));
}

LoadedDriver::~LoadedDriver() {
  // The driver goes before the window, whose handle it was given in init and may use until its
  // release.
  if (driver_) driver_->Release();
  if (window_) DestroyWindow(window_);
}

int LoadedDriver::open(const std::string& wanted) {
  DriverListing listing = listRegisteredDrivers();
  std::string error;
  const RegisteredDriver* chosen = chooseDriver(listing, wanted, &error);
  if (!chosen) {
    const std::string note = otherViewNote(wanted);
    complain("asioprobe: %s%s%s\n", error.c_str(), note.empty() ? "" : "; ", note.c_str());
    return kExitDriverNotFound;
  }
  // Copies the entry, since chosen points into the local listing and create and initialize still
  // need it.
  registration_ = *chosen;
  int created = create();
  return created != kExitOk ? created : initialize();
}

int LoadedDriver::create() {
  const RegisteredDriver& r = registration_;
  CLSID classId;
  // Widens character by character, which is enough for the plain ASCII of a class id.
  std::wstring classIdText(r.classId.begin(), r.classId.end());
  if (r.classId.empty() || FAILED(CLSIDFromString(classIdText.c_str(), &classId))) {
    complain("asioprobe: driver '%s' has no valid class id (CLSID value '%s')\n", r.name.c_str(),
             r.classId.c_str());
    return kExitDriverNotCreated;
  }
  void* object = nullptr;
  // ASIO defines no interface id of its own: by convention the class id is passed for both, and
  // the object returned is used as an IASIO.
  HRESULT result = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &object);
  if (FAILED(result) || !object) {
    complain("asioprobe: cannot create driver '%s': CoCreateInstance answered 0x%08lx (%s)\n",
             r.name.c_str(), static_cast<unsigned long>(result), systemMessage(result).c_str());
    complain("  class id %s, DLL %s (%s)\n", r.classId.c_str(),
             r.dllPath.empty() ? "not registered" : r.dllPath.c_str(),
             r.dllExists ? "present" : "missing");
    return kExitDriverNotCreated;
  }
  driver_ = static_cast<IASIO*>(object);
  return kExitOk;
}

// On failure the driver and window stay in place for the destructor to release, and the driver is
// still there to be asked for its message.
int LoadedDriver::initialize() {
  window_ = createHostWindow();
  if (driver_->init(window_) != ASIOFalse) return kExitOk;
  char message[256] = {};  // drivers write up to 124 characters
  driver_->getErrorMessage(message);
  // Ends the text within the buffer whatever the driver wrote there; an untouched buffer is all
  // zeros and selects the substitute text below.
  message[sizeof(message) - 1] = '\0';
  complain("asioprobe: init of driver '%s' failed: %s\n", registration_.name.c_str(),
           message[0] ? message : "(the driver gave no error message)");
  complain("  DLL %s, file version %s\n", registration_.dllPath.c_str(),
           fileVersionText(registration_.dllPath).c_str());
  return kExitInitFailed;
}
