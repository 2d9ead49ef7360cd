#pragma once
// The end of a search for the fiscal device ("Nadji IP adresu"): what is
// stored and what the user is told.
#include <string>

#include "core/device/Discovery.h"

namespace kv {

class AppSettings;

// A device found goes into `BaseURL` and the settings file is written.
// Returns the message for the user: the address found, or why there is none;
// empty after a cancel, and empty when the file could not be written (the
// user has just been told so, and the address is not in the file).
std::string FinishDeviceSearch(AppSettings& settings, const device::ScanResult& result);

}  // namespace kv
