#include "core/app/DeviceSearch.h"

#include "core/app/Settings.h"

namespace kv {

std::string FinishDeviceSearch(AppSettings& settings, const device::ScanResult& result) {
    if (result.kind == device::ScanResult::Kind::Found) {
        SettingsRecord& bafer = settings.Bafer;
        if (!bafer.isEditing()) bafer.edit();
        bafer.setText("BaseURL", result.baseUrl());
        bafer.post();  // writes the settings file, telling the user when it cannot
        if (settings.lastWriteFailed()) return {};
    }
    return result.message();
}

}  // namespace kv
