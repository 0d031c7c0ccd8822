#pragma once

// Symbols of libstreamlens.so that the station and the tools link against.
#define STREAMLENS_API __attribute__((visibility("default")))
