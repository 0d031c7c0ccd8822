#pragma once

// Symbols of libqvapi.so that the station and the tools link against.
#define QVAPI_API __attribute__((visibility("default")))
