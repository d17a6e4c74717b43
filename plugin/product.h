// Product constants shared by every subsystem.
#pragma once

#include <cstdint>

constexpr const char* kPluginName = "FenrowDesigner";
constexpr const char* kVendorName = "Fenrow Audio LLC";
constexpr const char* kVersionText = "3.0.0";
constexpr int32_t kVstVersion = 3000;
constexpr uint32_t kBuildNumber = 20261121;
