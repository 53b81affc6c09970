// asioprobe: a command-line ASIO host. Each command is a function that returns the exit code.
#include <windows.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "console.h"
#include "driver_loading.h"
#include "exit_codes.h"
#include "file_version.h"
#include "help_text.h"
#include "info_table.h"
#include "registry_listing.h"
#include "stream_command.h"
#include "trace_echo.h"

namespace {

// The drivers of one view; numbered when this probe can load them, marked "-" when not.
void printDrivers(const DriverListing& listing, bool numbered) {
  for (size_t i = 0; i < listing.drivers.size(); ++i) {
    const RegisteredDriver& driver = listing.drivers[i];
    if (numbered) {
      // Numbered from 1 in listing order, the same numbering that chooseDriver accepts in place of
      // a name; sorting or filtering only here would make the printed numbers select other
      // drivers.
      say("%zu  %s\n", i + 1, driver.name.c_str());
    } else {
      say("-  %s\n", driver.name.c_str());
    }
    // The description is optional and often just repeats the name, so it is shown only when it
    // adds something.
    if (!driver.description.empty() && driver.description != driver.name) {
      say("   description  %s\n", driver.description.c_str());
    }
    say("   class id     %s\n",
        driver.classId.empty() ? "(no CLSID value)" : driver.classId.c_str());
    if (driver.dllPath.empty()) {
      say("   DLL          (not registered with COM)\n");
    } else {
      say("   DLL          %s (%s)\n", driver.dllPath.c_str(),
          driver.dllExists ? "present" : "missing");
      // Asked only for a file that exists; for a missing one, "(no version resource)" would
      // mislead.
      if (driver.dllExists) say("   file version %s\n", fileVersionText(driver.dllPath).c_str());
    }
  }
}

// Exit code 3 when this probe's own view has no driver, whatever the other view holds.
int listCommand(bool allViews) {
  DriverListing listing = listRegisteredDrivers();
  if (!allViews) {
    if (listing.drivers.empty()) {
      std::string error;
      // Called only for its message: the listing is empty, so there is nothing to choose and the
      // returned pointer is dropped. This way list and info word the same situation alike.
      chooseDriver(listing, "", &error);
      const std::string note = otherViewNote("");
      // The separator is printed only with a note behind it, so the line reads either "reason" or
      // "reason; note".
      complain("asioprobe: %s%s%s\n", error.c_str(), note.empty() ? "" : "; ", note.c_str());
      return kExitDriverNotFound;
    }
    printDrivers(listing, true);
    return kExitOk;
  }
  const char* own = viewName(RegistryView::Own);
  // With --all-views an empty own view is no reason to stop, because the other view may still hold
  // drivers worth showing.
  if (listing.drivers.empty()) {
    say("No ASIO driver in the %s registry view (this probe's).\n", own);
  } else {
    say("In the %s registry view (this probe's):\n", own);
    printDrivers(listing, true);
  }
  // Has to be asked before the other view is read, since 32-bit Windows has just one.
  if (!otherViewExists()) {
    say("\nThis is 32-bit Windows: there is no 64-bit registry view.\n");
  } else {
    const char* other = viewName(RegistryView::Other);
    DriverListing others = listRegisteredDrivers(RegistryView::Other);
    if (others.drivers.empty()) {
      say("\nNo ASIO driver in the %s registry view.\n", other);
    } else {
      say("\nIn the %s registry view, not loadable by this %s probe (the %s asioprobe loads "
          "them):\n",
          other, own, other);
      // Marked "-" and not numbered, because a number here could be mistaken for one that selects
      // a driver.
      printDrivers(others, false);
    }
  }
  return listing.drivers.empty() ? kExitDriverNotFound : kExitOk;
}

int infoCommand(const ProbeArguments& arguments) {
  // Declared before the driver on purpose: locals are destroyed in reverse order, so the driver
  // object is released while COM is still initialised, on each return path.
  ComApartment com;
  if (FAILED(com.result())) {
    complain("asioprobe: CoInitialize failed with 0x%08lx\n",
             static_cast<unsigned long>(com.result()));
    return kExitSystem;
  }
  LoadedDriver driver;
  int opened = driver.open(arguments.driver);
  // open has already told what failed, so only its exit code is passed on.
  if (opened != kExitOk) return opened;
  return printDriverInfo(driver);
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0], the program's name; without arguments the vector is empty and parseArguments
  // decides what that means.
  ParsedArguments parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    // The command's own help when the command was understood, else the overview.
    complain("asioprobe: %s\n\n%s", parsed.error.c_str(), helpText(parsed.arguments.command));
    return kExitUsage;
  }
  const ProbeArguments& arguments = parsed.arguments;
  // Answered before any output is redirected or COM is touched, so help works without a driver.
  if (arguments.help || arguments.command == Command::Help) {
    say("%s", helpText(arguments.command));
    return kExitOk;
  }
  // Only these two commands load a driver into the process, so only they need its output kept
  // apart. It has to happen before the driver's DLL is loaded, as that code may print right away.
  if (arguments.command == Command::Info || arguments.command == Command::Stream) {
    // The trace echo is set up only with --trace, and only after the separation succeeded; failure
    // of either ends the run before a driver is created.
    if (!separateDriverOutput(arguments.trace) || (arguments.trace && !echoDriverTrace())) {
      complain("asioprobe: cannot take the driver's output apart from the probe's (error %lu)\n",
               static_cast<unsigned long>(GetLastError()));
      return kExitSystem;
    }
  }
  int result = kExitUsage;
  switch (arguments.command) {
    case Command::List:
      result = listCommand(arguments.allViews);
      break;
    case Command::Info:
      result = infoCommand(arguments);
      break;
    case Command::Stream:
      result = runStreamCommand(arguments);
      break;
    case Command::Help:
      break;
  }
  // Runs after the command function has returned, when its local objects, the driver among them,
  // are already destroyed.
  showDriverOutput();  // what the driver printed while it was released
  return result;
}
