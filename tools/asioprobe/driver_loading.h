// Choosing a registered driver and creating it as every host does: COM in a single-threaded
// apartment, CoCreateInstance with the driver's class id as both class and interface id (ASIO
// drivers hand out IASIO under their own class id), then init with a window of the host.
#pragma once

#include <windows.h>

#include <string>

#include "common/asio.h"
#include "registry_listing.h"

// COM for the probe's main thread, for the life of the object.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// The registered driver named wanted (case-insensitive) or numbered so in "list" (from 1);
// the first one when wanted is empty. Null, with the reason in error, when there is none.
const RegisteredDriver* chooseDriver(const DriverListing& listing,
                                     const std::string& wanted,
                                     std::string* error);

// When this view has no driver `wanted` (any, when empty) and the other view does: the
// sentence that says so and which probe loads it ("the 32-bit registry view has 'Quorvex
// Audio': the 32-bit asioprobe loads it"); empty otherwise.
std::string otherViewNote(const DriverListing& other,
                          const std::string& wanted,
                          const char* otherViewName);

// The same, reading the other view; empty on 32-bit Windows.
std::string otherViewNote(const std::string& wanted);

// A driver object of the host, released (before COM goes) when this goes.
class LoadedDriver {
 public:
  LoadedDriver() = default;
  ~LoadedDriver();
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  // Lists, chooses, creates and initialises, telling on stderr what failed. Returns an exit
  // code: kExitOk, kExitDriverNotFound, kExitDriverNotCreated or kExitInitFailed.
  int open(const std::string& wanted);

  IASIO* operator->() const { return driver_; }
  IASIO* get() const { return driver_; }
  const RegisteredDriver& registration() const { return registration_; }

 private:
  int create();
  int initialize();

  RegisteredDriver registration_;
  IASIO* driver_ = nullptr;
  HWND window_ = nullptr;
};

// The Windows text of an HRESULT, without its line end; empty when Windows has none.
std::string systemMessage(HRESULT result);
